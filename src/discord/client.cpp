#include "discord/client.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdlib>
#include <map>
#include <mutex>
#include <vector>

#include "build_config.h"
#include "core/executor.h"
#include "core/json.h"
#include "core/poisonable.h"
#include "core/unicode.h"
#include "core/uuid.h"
#include "discord/discord_errors.h"
#include "discord/discord_ids.h"
#include "discord/messages.h"

namespace kestrum {

using Outcome = Result<SentMessage>;
using MonotonicInstant = std::chrono::steady_clock::time_point;

namespace {

// How long a send whose confirmation was taken by the event callback just as its wait ran
// out waits for the callback to hand it over (it does so at once).
constexpr std::chrono::milliseconds kConfirmationHandOverWait = std::chrono::seconds(30);

// The bridge's value as it came (keys in its order), or a marker when it is not JSON.
OrderedJson event_payload(std::string_view text, bool is_json) {
  if (is_json) {
    try {
      return OrderedJson::parse(text);
    } catch (const std::exception&) {
    }
  }
  return OrderedJson{{"invalidPayload", true}};
}
constexpr std::array<std::string_view, 9> kEventNames = {"",
                                                         "discord://connection-changed",
                                                         "discord://friends-updated",
                                                         "discord://presence-updated",
                                                         "discord://message-sent",
                                                         "discord://message-failed",
                                                         "discord://rate-limited",
                                                         "discord://auth-required",
                                                         "discord://current-user-updated"};

constexpr std::string_view kStatusUnavailable = "Discord Social SDK indisponible dans cet environnement";
constexpr std::string_view kStatusNotConfigured = "Configure KESTRUM_DISCORD_APPLICATION_ID before connecting Discord.";
constexpr std::string_view kStatusConnected = "Discord est connecté.";
constexpr std::string_view kStatusConnectedUnsaved =
    "Discord est connecté, mais la session n'a pas pu être enregistrée.";
constexpr std::string_view kStatusRefreshing = "Restauration de la session Discord…";
constexpr std::string_view kStatusReady = "Discord Social SDK est prêt à se connecter.";

// The bridge's build mode when the program was built without the SDK.
constexpr std::string_view kBuildModeAbsent = "absent";

std::optional<std::string> text_member(const Json& value, std::string_view key) {
  if (!value.is_object()) return std::nullopt;
  auto it = value.find(key);
  if (it == value.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

AppError rate_limited_error() { return discord_error(errors::kDiscordRateLimited, errors::kDiscordRateLimitedMessage); }

// A float context value as the shortest decimal of the float: 0.2f is 0.2, not 0.2000000029.
double shortest_double(float value) {
  const OrderedJson json = float_json(value);
  return json.is_number() ? json.get<double>() : 0.0;
}

Outcome outcome_of(std::uint32_t kind, const NativeMessageEvent& event) {
  if (kind == 4) {
    if (!event.message_id) return fail(discord_native_error(std::string(errors::kDiscordNoMessageIdMessage)));
    return SentMessage{*event.message_id, event.retry_after_seconds};
  }
  if (kind == 6 || event.http_status == 429) {
    return fail(rate_limited_error().with_context("retryAfterSeconds",
                                                  shortest_double(event.retry_after_seconds.value_or(0.0F))));
  }
  return fail(AppError(errors::kDiscordMessageFailed,
                       event.message.value_or(std::string(errors::kDiscordMessageRefusedMessage)),
                       event.retryable.value_or(false))
                  .with_context("discordErrorCode", event.error_code.value_or(0)));
}

}  // namespace

// Whether the refresh token in the credential store is the bridge's current one. A
// generation (not a flag) moves whenever the current token changes, so a save that
// began earlier cannot mark a newer token as saved; after a disconnect nothing is
// saved until the next sign-in or restore, although the bridge may still answer
// "connected" for a moment.
//
// A refused refresh token is never written again because the bridge never holds one: it
// drops a refresh token the service refused, and stores a new pair only once the SDK has
// taken its access token.
struct SessionState {
  std::mutex mutex;
  std::uint64_t generation = 0;
  std::optional<std::uint64_t> saved;
  bool signed_out = false;

  void invalidate() {
    ++generation;
    saved.reset();
  }
};

struct DiscordClient::Shared {
  Shared(const BridgeApi& bridge_api, AppHandle sink, std::shared_ptr<CredentialStore> store,
         DiscordClientOptions opts)
      : api(bridge_api), events(std::move(sink)), credentials(std::move(store)), options(std::move(opts)) {}

  // The bridge's current refresh token, empty when it holds none or it is not UTF-8.
  std::string bridge_refresh_token() {
    void* handle = bridge.load();
    if (handle == nullptr) return {};
    auto token = bridge_secret_to_string(api, api.refresh_token(handle));
    return token ? std::move(*token) : std::string();
  }

  const BridgeApi api;
  std::atomic<void*> bridge{nullptr};  // set once the bridge exists
  AppHandle events;  // every window of the application
  std::shared_ptr<CredentialStore> credentials;
  DiscordClientOptions options;
  Poisonable<std::map<std::string, OneShot<Outcome>::Sender>> pending_sends;
  Poisonable<std::optional<MonotonicInstant>> rate_limit_until;
  SessionState session;
};

Result<std::optional<std::uint64_t>> parse_discord_application_id(std::optional<std::string_view> value,
                                                                  std::optional<std::uint64_t> default_id) {
  if (!value) return default_id;
  const auto not_decimal = [] {
    return fail(
        discord_error(errors::kDiscordApplicationIdInvalid, errors::kDiscordApplicationIdNotDecimalMessage, false));
  };
  std::string_view digits = *value;
  if (digits.starts_with('+')) digits.remove_prefix(1);
  if (digits.empty()) return not_decimal();
  std::uint64_t id = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return not_decimal();
    const auto digit = static_cast<std::uint64_t>(c - '0');
    if (id > (UINT64_MAX - digit) / 10) return not_decimal();
    id = id * 10 + digit;
  }
  if (id == 0) {
    return fail(discord_error(errors::kDiscordApplicationIdInvalid, errors::kDiscordApplicationIdZeroMessage, false));
  }
  return std::optional<std::uint64_t>(id);
}

Result<std::string> parse_discord_redirect_uri(std::optional<std::string_view> value) {
  if (!value || *value == kDiscordRedirectUri) return std::string(kDiscordRedirectUri);
  return fail(discord_error(errors::kDiscordRedirectUriInvalid, errors::kDiscordRedirectUriInvalidMessage, false));
}

Result<std::optional<std::uint64_t>> discord_application_id_from_env() {
  // The build's default is fixed at build time; one that does not parse counts as none.
  std::optional<std::uint64_t> default_id;
  if (std::string_view built = build::kDiscordDefaultApplicationId; !built.empty()) {
    if (auto parsed = parse_discord_application_id(built, std::nullopt)) default_id = *parsed;
  }
  const char* raw = std::getenv(std::string(kDiscordApplicationIdVariable).c_str());
  if (raw == nullptr) return default_id;
  return parse_discord_application_id(utf8_lossy(raw), default_id);
}

Result<std::string> discord_redirect_uri_from_env() {
  const char* raw = std::getenv(std::string(kDiscordRedirectUriVariable).c_str());
  if (raw == nullptr || !is_valid_utf8(raw)) return parse_discord_redirect_uri(std::nullopt);
  return parse_discord_redirect_uri(std::string_view(raw));
}

DiscordClient::DiscordClient(const BridgeApi& api, std::optional<std::uint64_t> application_id,
                             std::string redirect_uri, std::shared_ptr<Shared> shared)
    : api_(api), application_id_(application_id), redirect_uri_(std::move(redirect_uri)), shared_(std::move(shared)) {}

Result<std::unique_ptr<DiscordClient>> DiscordClient::create(const BridgeApi& api,
                                                             std::optional<std::uint64_t> application_id,
                                                             std::string redirect_uri, AppHandle app,
                                                             std::shared_ptr<CredentialStore> credentials,
                                                             DiscordClientOptions options) {
  auto shared = std::make_shared<Shared>(api, std::move(app), std::move(credentials), std::move(options));
  std::unique_ptr<DiscordClient> client(new DiscordClient(api, application_id, std::move(redirect_uri), shared));
  client->event_context_ = std::make_unique<std::shared_ptr<Shared>>(std::move(shared));
  client->bridge_ = api.create(application_id.value_or(0), on_bridge_event, client->event_context_.get());
  if (client->bridge_ == nullptr) {
    return fail(discord_error(errors::kDiscordBridgeInitFailed, errors::kDiscordBridgeInitFailedMessage, false));
  }
  client->shared_->bridge.store(client->bridge_);
  client->restore_saved_session();
  return client;
}

DiscordClient::~DiscordClient() {
  // The bridge joins its worker, so no callback runs or starts once it returns; only then
  // may the context it was handed go.
  if (bridge_ != nullptr) api_.destroy(bridge_);
  event_context_.reset();
}

void DiscordClient::restore_saved_session() {
  if (!application_id_ || !api_.is_valid(bridge_)) return;
  auto stored = shared_->credentials->get(kDiscordRefreshTokenEntry);
  if (!stored || !*stored) return;
  std::string token = std::move(**stored);
  if (!token.empty() && token.find('\0') == std::string::npos) {
    {
      std::lock_guard lock(shared_->session.mutex);
      shared_->session.invalidate();
      shared_->session.signed_out = false;
    }
    api_.resume(bridge_, token.c_str());  // the bridge keeps its own copy; a refusal is ignored
  }
  wipe_secret(token);
}

void on_bridge_event(void* user_data, std::uint32_t kind, const char* json, std::size_t len) {
  if (user_data == nullptr || json == nullptr) return;
  auto& shared = **static_cast<std::shared_ptr<DiscordClient::Shared>*>(user_data);
  const std::string_view text(json, len);
  if (!is_valid_utf8(text)) return;
  const auto parsed = parse_json_strict(text);
  if (kind < 1 || kind > 8) return;

  if (kind == 1 && parsed) {
    const auto state = text_member(*parsed, "state");
    if (state == "refreshing" || state == "authorizing") {
      std::lock_guard lock(shared.session.mutex);
      shared.session.invalidate();
    }
  }
  if (kind == 7 && parsed) {
    const auto reason = text_member(*parsed, "reason");
    if (reason == "tokenRejected" || reason == "sessionExpired" || reason == "tokenExchangeFailed") {
      std::lock_guard lock(shared.session.mutex);
      // A refusal marks only the token it was about. The bridge drops a refused refresh
      // token, so when it still holds one the failure was about something else (a code, a
      // new token the SDK did not take, a refresh that failed in passing): the session's
      // token is still good and stays saved.
      std::string held = shared.bridge_refresh_token();
      const bool session_stands = !held.empty();
      wipe_secret(held);
      if (!session_stands) {
        shared.session.invalidate();
        (void)shared.credentials->delete_entry(kDiscordRefreshTokenEntry);  // a failure is ignored
      }
    }
  }
  if (shared.events) shared.events->emit(kEventNames[kind], event_payload(text, parsed.has_value()));
  if (kind < 4 || kind > 6) return;

  auto event = read_native_message_event(text);
  if (!event) return;
  if (kind == 6) {
    if (auto until = shared.rate_limit_until.lock()) {
      const float seconds = std::clamp(event->retry_after_seconds.value_or(1.0F), 1.0F, 7200.0F);
      **until = shared.options.monotonic_now() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                                     std::chrono::duration<double>(static_cast<double>(seconds)));
    }
  }
  std::optional<OneShot<Outcome>::Sender> waiter;
  {
    auto pending = shared.pending_sends.lock();
    if (!pending) return;
    auto it = (*pending)->find(event->request_id);
    if (it == (*pending)->end()) return;
    waiter.emplace(std::move(it->second));
    (*pending)->erase(it);
  }
  waiter->send(outcome_of(kind, *event));
}

Result<DiscordBuildInfo> DiscordClient::build_info() {
  auto text = KESTRUM_TRY(bridge_string_to_string(api_, api_.build_info_json(bridge_)));
  auto info = read_build_info_text(text);
  if (!info) return fail(native_payload_error(info.error()));
  return std::move(*info);
}

bool DiscordClient::sdk_present(const DiscordBuildInfo& info) const { return info.mode != kBuildModeAbsent; }

Result<DiscordSdkStatus> DiscordClient::status() {
  DiscordSdkStatus status;
  const bool valid = api_.is_valid(bridge_);
  auto info = KESTRUM_TRY(build_info());
  status.available = valid && sdk_present(info);
  status.build_mode = std::move(info.mode);
  status.sdk_version = std::move(info.sdk_version);
  status.connection_state = connection_state_from_bridge_status(api_.status(bridge_));
  status.application_id_configured = application_id_.has_value();
  status.configured = status.available && status.application_id_configured;
  status.redirect_uri = redirect_uri_;
  if (!status.available) {
    status.message = kStatusUnavailable;
  } else if (!application_id_) {
    status.message = kStatusNotConfigured;
  } else if (status.connection_state == DiscordConnectionState::kConnected) {
    status.message = save_session() ? kStatusConnected : kStatusConnectedUnsaved;
  } else if (status.connection_state == DiscordConnectionState::kRefreshing) {
    status.message = kStatusRefreshing;
  } else {
    status.message = kStatusReady;
  }
  return status;
}

Result<void> DiscordClient::save_session() {
  // Held for the whole save, so a newer session (or a sign-out) waits for it to finish
  // and then finds its own generation unsaved.
  std::lock_guard lock(shared_->session.mutex);
  auto& session = shared_->session;
  if (session.signed_out || session.saved == session.generation) return {};
  auto token = KESTRUM_TRY(bridge_secret_to_string(api_, api_.refresh_token(bridge_)));
  if (token.empty()) {
    wipe_secret(token);
    return {};
  }
  auto stored = shared_->credentials->set(kDiscordRefreshTokenEntry, token);
  wipe_secret(token);
  if (!stored) return fail(std::move(stored).error());
  session.saved = session.generation;
  return {};
}

Result<void> DiscordClient::connect() {
  auto status = KESTRUM_TRY(this->status());
  if (!status.available) {
    return fail(discord_error(errors::kDiscordSdkUnavailable, errors::kDiscordSdkUnavailableMessage, false));
  }
  if (!status.configured) {
    return fail(discord_error(errors::kDiscordNotConfigured, errors::kDiscordNotConfiguredMessage, false));
  }
  {
    std::lock_guard lock(shared_->session.mutex);
    shared_->session.invalidate();
    shared_->session.signed_out = false;
  }
  if (!api_.authorize(bridge_)) return fail(discord_native_error(std::string(errors::kDiscordAuthorizeFailedMessage)));
  return {};
}

Result<void> DiscordClient::disconnect() {
  Result<void> forgotten;
  {
    std::lock_guard lock(shared_->session.mutex);
    forgotten = shared_->credentials->delete_entry(kDiscordRefreshTokenEntry);
    shared_->session.invalidate();
    shared_->session.signed_out = true;
  }
  if (!api_.disconnect(bridge_)) {
    return fail(discord_native_error(std::string(errors::kDiscordDisconnectFailedMessage)));
  }
  if (auto pending = shared_->pending_sends.lock()) {
    auto waiters = std::move(**pending);
    (*pending)->clear();
    for (auto& [id, waiter] : waiters) waiter.send(fail(discord_not_connected_error()));
  }
  if (auto until = shared_->rate_limit_until.lock()) (*until)->reset();
  return forgotten;
}

Result<std::optional<DiscordUser>> DiscordClient::current_user() {
  auto text = KESTRUM_TRY(bridge_string_to_string(api_, api_.current_user_json(bridge_)));
  auto user = read_current_user_text(text);
  if (!user) return fail(native_payload_error(user.error()));
  return std::move(*user);
}

Result<std::vector<DiscordFriend>> DiscordClient::bridge_friends() {
  auto text = KESTRUM_TRY(bridge_string_to_string(api_, api_.friends_json(bridge_)));
  auto friends = read_friends_text(text);
  if (!friends) return fail(native_payload_error(friends.error()));
  return std::move(*friends);
}

Result<DiscordCapabilities> DiscordClient::capabilities() {
  auto text = KESTRUM_TRY(bridge_string_to_string(api_, api_.capabilities_json(bridge_)));
  auto capabilities = read_capabilities_text(text);
  if (!capabilities) return fail(native_payload_error(capabilities.error()));
  return *capabilities;
}

Result<void> DiscordClient::request_friends_refresh() {
  if (api_.status(bridge_) != kBridgeStatusConnected) return fail(discord_not_connected_error());
  if (!api_.refresh_friends(bridge_)) {
    return fail(discord_native_error(std::string(errors::kDiscordFriendsRefreshFailedMessage)));
  }
  return {};
}

Result<void> DiscordClient::open_message(std::string_view message_id) {
  KESTRUM_TRY(parse_discord_id(message_id));
  const std::string id(message_id);
  if (!api_.open_message(bridge_, id.c_str())) {
    return fail(discord_native_error(std::string(errors::kDiscordOpenMessageFailedMessage)));
  }
  return {};
}

Result<void> DiscordClient::open_social_settings() {
  if (!api_.open_social_settings(bridge_)) {
    return fail(discord_native_error(std::string(errors::kDiscordOpenSettingsFailedMessage)));
  }
  return {};
}

DiscordRateLimitState DiscordClient::rate_limit_state() {
  auto guard = shared_->rate_limit_until.lock();
  if (!guard) return {};
  std::optional<MonotonicInstant>& until = **guard;
  if (!until) return {};
  const auto now = shared_->options.monotonic_now();
  if (*until <= now) {
    until.reset();
    return {};
  }
  const auto whole = std::chrono::duration_cast<std::chrono::seconds>(*until - now).count();
  return {true, static_cast<std::uint64_t>(whole) + 1};
}

Result<SentMessage> DiscordClient::send_direct_message(std::string_view recipient_id, std::string_view message) {
  KESTRUM_TRY(parse_discord_id(recipient_id));
  KESTRUM_TRY(check_message_length(message));
  if (const auto limit = rate_limit_state(); limit.limited) {
    return fail(rate_limited_error().with_context("retryAfterSeconds", limit.retry_after_seconds.value_or(0)));
  }
  if (api_.status(bridge_) != kBridgeStatusConnected) return fail(discord_not_connected_error());
  const std::string request_id = new_uuid_v4();
  if (message.find('\0') != std::string_view::npos) {
    return fail(discord_error(errors::kDiscordInvalidInput, errors::kDiscordMessageNulMessage));
  }
  const std::string recipient(recipient_id);
  const std::string text(message);
  auto [sender, receiver] = OneShot<Outcome>::make();
  const auto pending_unavailable = [] {
    return discord_native_error(std::string(errors::kDiscordPendingUnavailableMessage));
  };
  {
    auto pending = KESTRUM_TRY(shared_->pending_sends.lock(pending_unavailable));
    pending->insert_or_assign(request_id, std::move(sender));
  }
  // Removes the entry; false when the event callback took it first (its answer is on the
  // way) or the lock is poisoned (the entry stays).
  const auto withdraw = [&] {
    auto pending = shared_->pending_sends.lock();
    return pending && (*pending)->erase(request_id) > 0;
  };
  if (!api_.send_text(bridge_, recipient.c_str(), text.c_str(), request_id.c_str())) {
    withdraw();
    return fail(discord_native_error(std::string(errors::kDiscordRejectedBeforeSendingMessage)));
  }
  const auto& options = shared_->options;
  auto answer = receiver.receive(options.confirmation_wait);
  if (!answer && answer.error() == ReceiveError::kTimedOut) {
    if (options.on_confirmation_wait_elapsed) options.on_confirmation_wait_elapsed();
    if (!withdraw() && !shared_->pending_sends.is_poisoned()) {
      // The confirmation arrived just as the wait ended: the callback took the entry and
      // sends (or drops) its outcome at once, so the message counts as sent rather than
      // timed out. The bound only guards against a callback that never returns.
      answer = receiver.receive(kConfirmationHandOverWait);
    }
  }
  if (answer) return std::move(*answer);
  if (answer.error() == ReceiveError::kClosed) {
    return fail(discord_native_error(std::string(errors::kDiscordChannelClosedMessage)));
  }
  return fail(discord_error(errors::kDiscordSendTimeout, errors::kDiscordSendTimeoutMessage));
}

std::vector<std::string> DiscordClient::pending_request_ids() {
  std::vector<std::string> ids;
  if (auto pending = shared_->pending_sends.lock()) {
    for (const auto& [id, waiter] : **pending) ids.push_back(id);
  }
  return ids;
}

Result<std::unique_ptr<DiscordClient>> discord_client_new(const BridgeApi& api, AppHandle app,
                                                          std::shared_ptr<CredentialStore> credentials,
                                                          DiscordClientOptions options) {
  auto application_id = KESTRUM_TRY(discord_application_id_from_env());
  auto redirect_uri = KESTRUM_TRY(discord_redirect_uri_from_env());
  return DiscordClient::create(api, application_id, std::move(redirect_uri), std::move(app), std::move(credentials),
                               std::move(options));
}

}  // namespace kestrum
