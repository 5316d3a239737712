/*
 * Turns JSON text into Discord records and records back into JSON. A general read parses the text
 * strictly, has record_fields line the values up with a field table, and then reads them one by
 * one, returning the first failure. A friends list first tries a streaming reader that accepts a
 * single exact layout, and falls back to the general route for anything else. Enum texts come from
 * constant tables indexed by the enum's value, which both directions share.
 */
#include "discord/records.h"

#include <array>
#include <charconv>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "discord/discord_errors.h"

namespace kestrum {
namespace {

// The position of a text is the value of its enumerator, for reading and for writing, so these
// three tables must keep the order of their enums. "game" at index 1, for instance, is
// relationship kind 1.
constexpr std::array<std::string_view, 3> kRelationshipKinds = {"discord", "game", "discordAndGame"};
constexpr std::array<std::string_view, 5> kPresences = {"online", "idle", "doNotDisturb", "offline", "unknown"};
constexpr std::array<std::string_view, 7> kConnectionStates = {
    "sdkUnavailable", "disconnected", "authorizing", "connected", "refreshing", "rateLimited", "error"};

// The match is exact and case-sensitive, and the index found becomes the enum value: "offline"
// gives presence 3. A text outside the table is an error and is not mapped to a default, though
// "unknown" is itself a valid presence.
template <class E, std::size_t N>
Result<E> enum_from_json(const Json& value, std::string_view key, const std::array<std::string_view, N>& texts) {
  auto text = KESTRUM_TRY(json_get<std::string>(value, key));
  for (std::size_t i = 0; i < N; ++i) {
    if (texts[i] == text) return static_cast<E>(i);
  }
  return fail(serialization_error(fmt::format("unknown variant `{}` at `{}`", text, key)));
}

Result<std::int32_t> get_i32(const Json& value, std::string_view key) {
  // Reading 64 bits first lets a number such as 3000000000 be reported as out of range instead of
  // wrapping in the narrowing cast.
  auto wide = KESTRUM_TRY(json_get<std::int64_t>(value, key));
  if (wide < std::numeric_limits<std::int32_t>::min() || wide > std::numeric_limits<std::int32_t>::max()) {
    return fail(serialization_error(fmt::format("invalid value: integer `{}` at `{}`, expected i32", wide, key)));
  }
  return static_cast<std::int32_t>(wide);
}

// Any JSON number, kept in single precision.
Result<float> get_f32(const Json& value, std::string_view key) {
  if (!value.is_number()) {
    return fail(serialization_error(fmt::format("invalid type: {} at `{}`, expected f32", json_kind(value), key)));
  }
  return static_cast<float>(value.get<double>());
}

// A null pointer stands for an absent key and counts the same as a JSON null: both give an empty
// optional. A value that is present must still read correctly, so a wrong type fails and does not
// become empty.
template <class T, class Read>
Result<std::optional<T>> optional_field(const Json* value, std::string_view key, Read read) {
  if (value == nullptr || value->is_null()) return std::optional<T>{};
  auto inner = KESTRUM_TRY(read(*value, key));
  return std::optional<T>(std::move(inner));
}

// Reads one bridge text as a record of type T.
template <class T, class Read>
Result<T> read_text(std::string_view text, Read read) {
  auto value = KESTRUM_TRY(parse_json_strict(text));
  return read(value);
}

// In these tables the position of a key is its index in the `f` of the matching reader, so
// inserting or moving a key means renumbering the reads. `false` marks a key that may be absent;
// its entry is passed on as a pointer, while the others are dereferenced without a check.
constexpr std::array<JsonField, 5> kUserFields = {
    {{"id"}, {"username"}, {"displayName"}, {"avatarUrl", false}, {"isBot"}}};
constexpr std::array<JsonField, 4> kFriendFields = {{{"user"}, {"relationshipKind"}, {"presence"}, {"isFavorite"}}};
constexpr std::array<JsonField, 5> kCapabilityFields = {
    {{"friendsList"}, {"directTextMessages"}, {"directAttachments"}, {"messageHistory"}, {"presence"}}};
constexpr std::array<JsonField, 2> kBuildInfoFields = {{{"mode"}, {"sdkVersion", false}}};
constexpr std::array<JsonField, 7> kMessageEventFields = {{{"requestId"},
                                                           {"messageId", false},
                                                           {"message", false},
                                                           {"errorCode", false},
                                                           {"httpStatus", false},
                                                           {"retryable", false},
                                                           {"retryAfterSeconds", false}}};
constexpr std::array<JsonField, 2> kFavoriteFields = {{{"userId"}, {"favorite"}}};
constexpr std::array<JsonField, 3> kDirectMessageFields = {{{"recipientId"}, {"content"}, {"userConfirmed"}}};

Result<DiscordCapabilities> capabilities_from_json(const Json& value) {
  auto f = KESTRUM_TRY(record_fields(value, "DiscordCapabilities", kCapabilityFields, ArrayForm::kAllowed));
  DiscordCapabilities out;
  out.friends_list = KESTRUM_TRY(json_get<bool>(*f[0], "friendsList"));
  out.direct_text_messages = KESTRUM_TRY(json_get<bool>(*f[1], "directTextMessages"));
  out.direct_attachments = KESTRUM_TRY(json_get<bool>(*f[2], "directAttachments"));
  out.message_history = KESTRUM_TRY(json_get<bool>(*f[3], "messageHistory"));
  out.presence = KESTRUM_TRY(json_get<bool>(*f[4], "presence"));
  return out;
}

Result<DiscordBuildInfo> build_info_from_json(const Json& value) {
  auto f = KESTRUM_TRY(record_fields(value, "DiscordBuildInfo", kBuildInfoFields, ArrayForm::kAllowed));
  DiscordBuildInfo out;
  out.mode = KESTRUM_TRY(json_get<std::string>(*f[0], "mode"));
  out.sdk_version = KESTRUM_TRY(json_get_optional<std::string>(f[1], "sdkVersion"));
  return out;
}

Result<NativeMessageEvent> message_event_from_json(const Json& value) {
  // Only requestId is required. f[1] to f[6] may be null, which is why they are handed over
  // without being dereferenced.
  auto f = KESTRUM_TRY(record_fields(value, "NativeMessageEvent", kMessageEventFields, ArrayForm::kAllowed));
  NativeMessageEvent out;
  out.request_id = KESTRUM_TRY(json_get<std::string>(*f[0], "requestId"));
  out.message_id = KESTRUM_TRY(json_get_optional<std::string>(f[1], "messageId"));
  out.message = KESTRUM_TRY(json_get_optional<std::string>(f[2], "message"));
  out.error_code = KESTRUM_TRY(optional_field<std::int32_t>(f[3], "errorCode", get_i32));
  out.http_status = KESTRUM_TRY(optional_field<std::int32_t>(f[4], "httpStatus", get_i32));
  out.retryable = KESTRUM_TRY(json_get_optional<bool>(f[5], "retryable"));
  out.retry_after_seconds = KESTRUM_TRY(optional_field<float>(f[6], "retryAfterSeconds", get_f32));
  return out;
}

}  // namespace

// The index is not range-checked here or in the two functions below, so the argument must be one
// of the declared enumerators.
std::string_view relationship_kind_text(DiscordRelationshipKind kind) {
  return kRelationshipKinds[static_cast<std::size_t>(kind)];
}
std::string_view presence_text(DiscordPresence presence) { return kPresences[static_cast<std::size_t>(presence)]; }
std::string_view connection_state_text(DiscordConnectionState state) {
  return kConnectionStates[static_cast<std::size_t>(state)];
}

DiscordConnectionState connection_state_from_bridge_status(std::int32_t status) {
  // Status 1 to 6 matches the enum value directly, so 3 is "connected". 0, negative numbers and 7
  // or more all give kSdkUnavailable, which keeps connection_state_text within its table.
  if (status < 1 || status > 6) return DiscordConnectionState::kSdkUnavailable;
  return static_cast<DiscordConnectionState>(status);
}

Result<DiscordUser> discord_user_from_json(const Json& value) {
  auto f = KESTRUM_TRY(record_fields(value, "DiscordUser", kUserFields, ArrayForm::kAllowed));
  DiscordUser out;
  out.id = KESTRUM_TRY(json_get<std::string>(*f[0], "id"));
  out.username = KESTRUM_TRY(json_get<std::string>(*f[1], "username"));
  out.display_name = KESTRUM_TRY(json_get<std::string>(*f[2], "displayName"));
  out.avatar_url = KESTRUM_TRY(json_get_optional<std::string>(f[3], "avatarUrl"));
  out.is_bot = KESTRUM_TRY(json_get<bool>(*f[4], "isBot"));
  return out;
}

Result<DiscordFriend> discord_friend_from_json(const Json& value) {
  auto f = KESTRUM_TRY(record_fields(value, "DiscordFriend", kFriendFields, ArrayForm::kAllowed));
  DiscordFriend out;
  // A fault in the nested user fails the whole friend, so no half-filled record is returned.
  out.user = KESTRUM_TRY(discord_user_from_json(*f[0]));
  out.relationship_kind =
      KESTRUM_TRY(enum_from_json<DiscordRelationshipKind>(*f[1], "relationshipKind", kRelationshipKinds));
  out.presence = KESTRUM_TRY(enum_from_json<DiscordPresence>(*f[2], "presence", kPresences));
  out.is_favorite = KESTRUM_TRY(json_get<bool>(*f[3], "isFavorite"));
  return out;
}

Result<DiscordFavoriteInput> discord_favorite_input_from_json(const Json& value) {
  auto f = KESTRUM_TRY(record_fields(value, "DiscordFavoriteInput", kFavoriteFields, ArrayForm::kAllowed));
  DiscordFavoriteInput out;
  out.user_id = KESTRUM_TRY(json_get<std::string>(*f[0], "userId"));
  out.favorite = KESTRUM_TRY(json_get<bool>(*f[1], "favorite"));
  return out;
}

Result<DiscordDirectMessageInput> discord_direct_message_input_from_json(const Json& value) {
  auto f = KESTRUM_TRY(record_fields(value, "DiscordDirectMessageInput", kDirectMessageFields, ArrayForm::kAllowed));
  DiscordDirectMessageInput out;
  out.recipient_id = KESTRUM_TRY(json_get<std::string>(*f[0], "recipientId"));
  out.content = KESTRUM_TRY(json_get<std::string>(*f[1], "content"));
  // The flag must be present as a boolean, but false is accepted: its value is only carried along
  // here, as is the content, whose length is not examined.
  out.user_confirmed = KESTRUM_TRY(json_get<bool>(*f[2], "userConfirmed"));
  return out;
}

Result<std::optional<DiscordUser>> read_current_user_text(std::string_view text) {
  return read_text<std::optional<DiscordUser>>(text, [](const Json& value) -> Result<std::optional<DiscordUser>> {
    // A JSON null is a valid answer that means there is no user. It succeeds with an empty
    // optional, unlike text that cannot be read.
    if (value.is_null()) return std::optional<DiscordUser>{};
    return discord_user_from_json(value);
  });
}

namespace {

// Reads the friends text in the one form the bridge writes (objects with their keys in the
// bridge's order, nothing else) straight into records, without a JSON value in between: a
// long list is read in one pass. Anything else stops it, and the general reader decides.
class BridgeFriendsReader {
 public:
  using string_t = Json::string_t;

  // The records, or nothing when the text is not in the bridge's form.
  static std::optional<std::vector<DiscordFriend>> read(std::string_view text) {
    if (!check_json_text(text)) return std::nullopt;  // the general reader gives the error
    BridgeFriendsReader reader;
    bool parsed = false;
    try {
      // The parser calls the handlers below in document order and stops at the first one that
      // returns false. `true` refuses anything after the closing bracket, and `false` makes
      // comments an error.
      parsed = Json::sax_parse(text.begin(), text.end(), &reader, nlohmann::detail::input_format_t::json, true, false);
    } catch (const std::exception&) {
      return std::nullopt;
    }
    // done_ is set only when the list closes, so it confirms a whole array was seen. Friends
    // collected before a mismatch are dropped with the reader.
    if (!parsed || !reader.done_) return std::nullopt;
    return std::move(reader.friends_);
  }

  // avatarUrl is the one place where null fits. Nothing is stored, because a new record already
  // has an empty avatar_url.
  bool null() { return at(kAvatarValue) && next(); }
  bool boolean(bool value) {
    if (at(kIsBotValue)) {
      current().user.is_bot = value;
    } else if (at(kIsFavoriteValue)) {
      current().is_favorite = value;
    } else {
      return false;
    }
    return next();
  }
  // The layout has no numbers, so one in any position ends the fast read. Refusing here is not yet
  // an error, since read_friends_text then tries the general reader.
  bool number_integer(Json::number_integer_t) { return false; }
  bool number_unsigned(Json::number_unsigned_t) { return false; }
  bool number_float(Json::number_float_t, const string_t&) { return false; }
  bool binary(Json::binary_t&) { return false; }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

  bool string(string_t& value) {
    // A text where the list or a friend should begin is not the bridge's form.
    if (step_ < kUserKey) return false;
    // From kUserKey on, a friend has been started, so friends_ is not empty and back() is valid.
    // That is why the check above must come first.
    DiscordFriend& f = current();
    switch (step_) {
      case kIdValue:
        f.user.id = std::move(value);
        break;
      case kUsernameValue:
        f.user.username = std::move(value);
        break;
      case kDisplayNameValue:
        f.user.display_name = std::move(value);
        break;
      case kAvatarValue:
        f.user.avatar_url = std::move(value);
        break;
      case kKindValue:
        // An unlisted text gives up without a message; the general reader meets it again and names
        // it in its error.
        if (!variant(value, kRelationshipKinds, f.relationship_kind)) return false;
        break;
      case kPresenceValue:
        if (!variant(value, kPresences, f.presence)) return false;
        break;
      default:
        return false;
    }
    return next();
  }
  bool key(string_t& name) {
    static constexpr std::array<std::pair<int, std::string_view>, 9> kKeys = {{{kUserKey, "user"},
                                                                                {kIdKey, "id"},
                                                                                {kUsernameKey, "username"},
                                                                                {kDisplayNameKey, "displayName"},
                                                                                {kAvatarKey, "avatarUrl"},
                                                                                {kIsBotKey, "isBot"},
                                                                                {kKindKey, "relationshipKind"},
                                                                                {kPresenceKey, "presence"},
                                                                                {kIsFavoriteKey, "isFavorite"}}};
    // Finds the one key allowed at this step and compares it exactly, so a missing, extra,
    // repeated or reordered key ends the fast read. After "user" opens, step 2 expects "id" and
    // moves to 3, and the id text moves on to 4, where "username" is due.
    for (const auto& [step, expected] : kKeys) {
      if (step == step_) return name == expected && next();
    }
    return false;
  }
  bool start_array(std::size_t) {
    if (step_ != kBeforeList) return false;
    step_ = kBetweenFriends;
    return true;
  }
  bool end_array() {
    // Accepted only between friends, never inside one. An empty list "[]" goes from -3 to -1 to -2
    // and yields no records, which is still a success.
    if (step_ != kBetweenFriends) return false;
    step_ = kAfterList;
    done_ = true;
    return true;
  }
  bool start_object(std::size_t) {
    // An object between friends starts a new record; the only other object allowed is the value of
    // "user".
    if (step_ == kBetweenFriends) {
      friends_.emplace_back();
      step_ = kUserKey;
      return true;
    }
    return at(kUserObject) && next();
  }
  bool end_object() {
    // Two objects can close: the user's, after which the friend's own keys continue, and the
    // friend's. An object that closes early matches neither step, so each accepted record has had
    // all its fields read.
    if (at(kUserEnd)) return next();
    if (!at(kFriendEnd)) return false;
    step_ = kBetweenFriends;
    return true;
  }

 private:
  // The events of one friend object, in the bridge's order.
  enum Step {
    // The states outside a friend are negative, so one comparison with kUserKey tells them apart.
    // From 0 on the values must stay consecutive and in document order, because next() simply adds
    // one.
    kBeforeList = -3,
    kAfterList = -2,
    kBetweenFriends = -1,
    kUserKey = 0,
    kUserObject,
    kIdKey,
    kIdValue,
    kUsernameKey,
    kUsernameValue,
    kDisplayNameKey,
    kDisplayNameValue,
    kAvatarKey,
    kAvatarValue,
    kIsBotKey,
    kIsBotValue,
    kUserEnd,
    kKindKey,
    kKindValue,
    kPresenceKey,
    kPresenceValue,
    kIsFavoriteKey,
    kIsFavoriteValue,
    kFriendEnd,
  };

  bool at(Step step) const { return step_ == step; }
  // Returns true so that a handler can check its step and advance in one expression.
  bool next() {
    ++step_;
    return true;
  }
  DiscordFriend& current() { return friends_.back(); }
  // The same lookup as enum_from_json, but without building an error text. `out` is left as it was
  // when nothing matches.
  template <class E, std::size_t N>
  static bool variant(const string_t& text, const std::array<std::string_view, N>& texts, E& out) {
    for (std::size_t i = 0; i < N; ++i) {
      if (texts[i] == text) {
        out = static_cast<E>(i);
        return true;
      }
    }
    return false;
  }

  // An int and not a Step, so that it can be incremented. It is the reader's whole position in the
  // document.
  int step_ = kBeforeList;
  bool done_ = false;
  std::vector<DiscordFriend> friends_;
};

}  // namespace

// Writes the text directly, without a JSON tree. The keys come in the order that
// BridgeFriendsReader expects and that discord_friend_to_json uses, so a change to one of the
// three must be carried to the others.
std::string discord_friends_json_text(const std::vector<DiscordFriend>& friends) {
  std::string out = "[";
  constexpr std::size_t kFixedBytesPerFriend = 140;  // the keys and punctuation of one friend
  // Starts with the two brackets. The total is only an estimate for reserve: escaped characters
  // can make the text longer, and the string then grows by itself.
  std::size_t bytes = 2;
  for (const DiscordFriend& f : friends) {
    bytes += kFixedBytesPerFriend + f.user.id.size() + f.user.username.size() + f.user.display_name.size() +
             (f.user.avatar_url ? f.user.avatar_url->size() : 0);
  }
  out.reserve(bytes);
  for (const DiscordFriend& f : friends) {
    // Only "[" has been written before the first friend, so a size above 1 means another friend
    // precedes this one and needs a comma.
    if (out.size() > 1) out += ',';
    out += R"({"user":{"id":)";
    append_json_string(out, f.user.id);
    out += R"(,"username":)";
    append_json_string(out, f.user.username);
    out += R"(,"displayName":)";
    append_json_string(out, f.user.display_name);
    out += R"(,"avatarUrl":)";
    if (f.user.avatar_url) {
      append_json_string(out, *f.user.avatar_url);
    } else {
      out += "null";
    }
    // The literal also closes the user object, so the keys after it belong to the friend.
    out += f.user.is_bot ? R"(,"isBot":true},"relationshipKind":)" : R"(,"isBot":false},"relationshipKind":)";
    append_json_string(out, relationship_kind_text(f.relationship_kind));
    out += R"(,"presence":)";
    append_json_string(out, presence_text(f.presence));
    out += f.is_favorite ? R"(,"isFavorite":true})" : R"(,"isFavorite":false})";
  }
  out += ']';
  return out;
}

Result<std::vector<DiscordFriend>> read_friends_text(std::string_view text) {
  // A miss here says only that the layout differs, for example by key order, and not that the text
  // is wrong. The general route below parses it again from the start and supplies any error.
  if (auto friends = BridgeFriendsReader::read(text)) return std::move(*friends);
  return read_text<std::vector<DiscordFriend>>(text, [](const Json& value) -> Result<std::vector<DiscordFriend>> {
    if (!value.is_array()) {
      return fail(serialization_error(fmt::format("invalid type: {}, expected a sequence", json_kind(value))));
    }
    std::vector<DiscordFriend> friends;
    friends.reserve(value.size());
    // The first friend that cannot be read fails the whole list; a shortened list is never
    // returned.
    for (const auto& item : value) friends.push_back(KESTRUM_TRY(discord_friend_from_json(item)));
    return friends;
  });
}

Result<DiscordCapabilities> read_capabilities_text(std::string_view text) {
  return read_text<DiscordCapabilities>(text, capabilities_from_json);
}

Result<DiscordBuildInfo> read_build_info_text(std::string_view text) {
  return read_text<DiscordBuildInfo>(text, build_info_from_json);
}

Result<NativeMessageEvent> read_native_message_event(std::string_view text) {
  return read_text<NativeMessageEvent>(text, message_event_from_json);
}

AppError native_payload_error(const AppError& reader_error) {
  // The caller gets one fixed message for any unreadable bridge text. The reader's detail is kept
  // as the cause: its internal cause when it has one, otherwise its message.
  return discord_error(errors::kDiscordNativePayload, errors::kDiscordNativePayloadMessage)
      .with_cause(reader_error.internal_cause().value_or(reader_error.message()));
}

OrderedJson discord_user_to_json(const DiscordUser& user) {
  OrderedJson out = OrderedJson::object();
  out["id"] = user.id;
  out["username"] = user.username;
  out["displayName"] = user.display_name;
  out["avatarUrl"] = optional_text_json(user.avatar_url);
  out["isBot"] = user.is_bot;
  return out;
}

OrderedJson discord_friend_to_json(const DiscordFriend& friend_) {
  OrderedJson out = OrderedJson::object();
  out["user"] = discord_user_to_json(friend_.user);
  out["relationshipKind"] = relationship_kind_text(friend_.relationship_kind);
  out["presence"] = presence_text(friend_.presence);
  out["isFavorite"] = friend_.is_favorite;
  return out;
}

OrderedJson discord_friends_to_json(const std::vector<DiscordFriend>& friends) {
  OrderedJson out = OrderedJson::array();
  for (const auto& friend_ : friends) out.push_back(discord_friend_to_json(friend_));
  return out;
}

OrderedJson discord_capabilities_to_json(const DiscordCapabilities& capabilities) {
  OrderedJson out = OrderedJson::object();
  out["friendsList"] = capabilities.friends_list;
  out["directTextMessages"] = capabilities.direct_text_messages;
  out["directAttachments"] = capabilities.direct_attachments;
  out["messageHistory"] = capabilities.message_history;
  out["presence"] = capabilities.presence;
  return out;
}

OrderedJson discord_sdk_status_to_json(const DiscordSdkStatus& status) {
  OrderedJson out = OrderedJson::object();
  out["available"] = status.available;
  out["configured"] = status.configured;
  out["buildMode"] = status.build_mode;
  out["sdkVersion"] = optional_text_json(status.sdk_version);
  out["applicationIdConfigured"] = status.application_id_configured;
  out["redirectUri"] = status.redirect_uri;
  out["connectionState"] = connection_state_text(status.connection_state);
  out["message"] = status.message;
  return out;
}

OrderedJson float_json(std::optional<float> value) {
  // JSON has no way to write NaN or infinity, so they become null, just like an absent value.
  if (!value || !std::isfinite(*value)) return nullptr;
  // The shortest text that reads back as this float, then as the double of that text,
  // which the writer prints in its own shortest form: 0.2f is written 0.2.
  std::array<char, 64> buffer{};
  auto [end, ec] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), *value);
  // This plain widening is the fallback if to_chars fails. Used directly, it would turn 0.2f into
  // about 0.200000003.
  double widened = *value;
  if (ec == std::errc()) std::from_chars(buffer.data(), end, widened);
  return widened;
}

OrderedJson discord_send_text_result_to_json(const DiscordSendTextResult& result) {
  OrderedJson out = OrderedJson::object();
  out["messageId"] = result.message_id;
  // The key is written even when there is no wait to report, with null as its value.
  out["retryAfterSeconds"] = float_json(result.retry_after_seconds);
  return out;
}

OrderedJson discord_rate_limit_state_to_json(const DiscordRateLimitState& state) {
  OrderedJson out = OrderedJson::object();
  out["limited"] = state.limited;
  // The held number goes in as it is, without the float_json step. `limited` is written
  // independently, so either may be set without the other.
  out["retryAfterSeconds"] = state.retry_after_seconds ? OrderedJson(*state.retry_after_seconds) : OrderedJson(nullptr);
  return out;
}

}  // namespace kestrum
