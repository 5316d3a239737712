/*
 * Checks the conversions between JSON text and the Discord records: the strict readers for
 * friends, users, capabilities, build info and native message events, the writers, and the parsing
 * of page inputs. Reader tests feed literal text in and look at the fields or the error. Writer
 * tests compare the output byte for byte, so key order and number format are part of what they
 * fix. The friend tests share one valid friend text, which they wrap in brackets or alter, and one
 * test sends a list through reader and writer and back to the same text.
 */
#include "discord/records.h"

#include <gtest/gtest.h>

#include "discord/discord_errors.h"

namespace kestrum {
namespace {

// One valid friend in object form, without the list brackets, so tests can join it with others.
// OneBadFriendFailsTheWholeList searches this text for exact pieces such as "online", so a change
// of spelling or spacing here must be matched there.
constexpr std::string_view kAda =
    R"({"user":{"id":"42","username":"ada","displayName":"Ada","avatarUrl":null,"isBot":false},)"
    R"("relationshipKind":"discord","presence":"online","isFavorite":false})";

// A friend may be an object with named keys or an array whose values are taken by position: user,
// relationship kind, presence, favorite. Both forms may stand in one list.
TEST(DiscordRecordsTest, FriendsTextReadsObjectAndArrayFormsAndSkipsUnknownKeys) {
  const std::string text = std::string("[") + std::string(kAda) +
                           R"(,[["7","bob","Bob","https://a/b.png",false,"extra"],"game","idle",true]]
)";
  // The inner user array has six values: the whole list fails.
  EXPECT_FALSE(read_friends_text(text));

  // Three friends, one for each thing the reader tolerates: the plain object, the array form
  // nested for the user too, and an object that starts with an unknown key and has no avatarUrl.
  // The newline at the end must not count as a second value.
  const std::string good = std::string("[") + std::string(kAda) +
                           R"(,[["7","bob","Bob","https://a/b.png",false],"game","idle",true],)"
                           R"({"unknown":{"x":[1]},"user":{"id":"9","username":"c","displayName":"C","isBot":true},)"
                           R"("relationshipKind":"discordAndGame","presence":"unknown","isFavorite":false}])"
                           "\n";
  auto friends = read_friends_text(good);
  ASSERT_TRUE(friends) << friends.error().debug_string();
  ASSERT_EQ(friends->size(), 3U);
  EXPECT_EQ((*friends)[0].user.display_name, "Ada");
  EXPECT_EQ((*friends)[0].user.avatar_url, std::nullopt);
  EXPECT_EQ((*friends)[1].user.avatar_url, "https://a/b.png");
  EXPECT_EQ((*friends)[1].relationship_kind, DiscordRelationshipKind::kGame);
  EXPECT_EQ((*friends)[1].presence, DiscordPresence::kIdle);
  EXPECT_TRUE((*friends)[1].is_favorite);
  EXPECT_EQ((*friends)[2].user.avatar_url, std::nullopt);  // missing key reads as absent
  EXPECT_EQ((*friends)[2].relationship_kind, DiscordRelationshipKind::kDiscordAndGame);
  // An empty list is a successful read of zero friends, not an error.
  EXPECT_EQ(read_friends_text("[]").value().size(), 0U);
}

// Reads the bridge's exact text, writes it back, then reads the same friends from a differently
// ordered text. Equal results show that key order and unknown keys don't change what is read.
TEST(DiscordRecordsTest, BridgeFormIsReadAndWrittenInOnePassAsTheGeneralFormsAre) {
  // The bridge's own form, with every escape it writes, each presence and kind.
  const std::string bridge_form =
      R"([{"user":{"id":"1","username":"a\"b\\c","displayName":"Zoë\n\u001b\t/","avatarUrl":"https://a/b.webp",)"
      R"("isBot":false},"relationshipKind":"discordAndGame","presence":"doNotDisturb","isFavorite":false},)"
      R"({"user":{"id":"2","username":"b","displayName":"Ωμέγα","avatarUrl":null,"isBot":true},)"
      R"("relationshipKind":"game","presence":"unknown","isFavorite":true}])";
  auto friends = read_friends_text(bridge_form);
  ASSERT_TRUE(friends) << friends.error().debug_string();
  ASSERT_EQ(friends->size(), 2U);
  EXPECT_EQ((*friends)[0].user.username, "a\"b\\c");
  EXPECT_EQ((*friends)[0].user.display_name, "Zoë\n\x1b\t/");
  EXPECT_EQ((*friends)[0].presence, DiscordPresence::kDoNotDisturb);
  EXPECT_EQ((*friends)[1].user.avatar_url, std::nullopt);
  EXPECT_TRUE((*friends)[1].user.is_bot && (*friends)[1].is_favorite);
  EXPECT_EQ(discord_friends_json_text(*friends), bridge_form);
  // The direct text writer and the route through a Json value have to agree, so a change to one
  // needs the same change in the other.
  EXPECT_EQ(discord_friends_json_text(*friends), write_json(discord_friends_to_json(*friends)).value());
  EXPECT_EQ(discord_friends_json_text({}), "[]");

  // The same friends in other forms the reader takes: keys in another order, an unknown key.
  const std::string other_forms =
      R"([{"relationshipKind":"discordAndGame","user":{"username":"a\"b\\c","id":"1",)"
      R"("displayName":"Zoë\n\u001b\t/","avatarUrl":"https://a/b.webp","isBot":false},"presence":"doNotDisturb",)"
      R"("isFavorite":false},{"x":1,"user":{"id":"2","username":"b","displayName":"Ωμέγα","avatarUrl":null,)"
      R"("isBot":true},"relationshipKind":"game","presence":"unknown","isFavorite":true}])";
  EXPECT_EQ(read_friends_text(other_forms).value(), *friends);
  // What the strict reader refuses stays refused.
  EXPECT_FALSE(read_friends_text("\xEF\xBB\xBF" + bridge_form));
  EXPECT_FALSE(read_friends_text(bridge_form + "x"));
  // The NUL is added as a one-character string because appending the literal "\0" would add
  // nothing and leave a valid text.
  EXPECT_FALSE(read_friends_text(bridge_form + std::string(1, '\0')));
}

TEST(DiscordRecordsTest, OneBadFriendFailsTheWholeList) {
  const std::string base(kAda);
  // Builds a list of the valid friend followed by a copy with the first match of `from` replaced.
  // The good friend comes first, so a failed read shows that one bad entry discards those before
  // it. `from` must occur in the text: otherwise find gives npos and replace throws.
  auto with = [&](std::string_view from, std::string_view to) {
    std::string text = base;
    text.replace(text.find(from), from.size(), to);
    return "[" + base + "," + text + "]";
  };
  // Enum names are matched with their case, types are not converted, and a repeated key is refused
  // instead of letting the last one win. An unknown key is skipped, but a known key given twice is
  // an error.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"presence Online", with(R"("online")", R"("Online")")},
      {"relationship capitalised", with(R"("discord")", R"("Discord")")},
      {"no isBot", with(R"(,"isBot":false)", "")},
      {"id as number", with(R"("id":"42")", R"("id":42)")},
      {"repeated key", with(R"("isFavorite":false)", R"("isFavorite":false,"isFavorite":true)")},
      {"array of wrong length", "[" + base + R"(,["u","discord","online"]])"},
      {"second value", "[" + base + "] []"},
      {"not an array", base},
      // A text where the list or a friend should begin.
      {"a text alone", R"("x")"},
      {"a text in place of a friend", R"(["x"])"},
  };
  for (const auto& [name, text] : cases) {
    auto read = read_friends_text(text);
    ASSERT_FALSE(read) << name;
    EXPECT_EQ(read.error().code(), errors::kSerializationError) << name;
    // The reader's own error is a serialization error; native_payload_error turns it into the
    // payload error with a fixed message, so the parse detail is not in that message.
    EXPECT_EQ(native_payload_error(read.error()).code(), errors::kDiscordNativePayload);
    EXPECT_EQ(native_payload_error(read.error()).message(), errors::kDiscordNativePayloadMessage);
  }
  // Three values where a friend needs four. The internal cause must name the type and the expected
  // count, which keeps the failure traceable.
  auto short_array = read_friends_text(R"([["u","discord","online"]])");
  ASSERT_FALSE(short_array);
  EXPECT_NE(short_array.error().internal_cause()->find("struct DiscordFriend with 4 elements"), std::string::npos);
}

// Covers a full event, one with nothing but requestId, and the limits of the number fields.
TEST(DiscordRecordsTest, NativeMessageEventFieldTypes) {
  auto full = read_native_message_event(
      R"({"requestId":"r","messageId":"99","errorType":0,"errorCode":-3,"httpStatus":429,"retryable":true,)"
      R"("retryAfterSeconds":2.500000,"message":"slow"})");
  ASSERT_TRUE(full) << full.error().debug_string();
  EXPECT_EQ(full->request_id, "r");
  EXPECT_EQ(full->message_id, "99");
  EXPECT_EQ(full->error_code, -3);
  EXPECT_EQ(full->http_status, 429);
  EXPECT_EQ(full->retryable, true);
  EXPECT_EQ(full->retry_after_seconds, 2.5F);
  EXPECT_EQ(full->message, "slow");

  auto bare = read_native_message_event(R"({"requestId":"r"})");
  ASSERT_TRUE(bare);
  // For the optional fields this tests presence, not value: a message that was present but empty
  // would also fail here.
  EXPECT_FALSE(bare->message_id || bare->message || bare->error_code || bare->http_status || bare->retryable ||
               bare->retry_after_seconds);
  // A whole number is accepted for the float field, while the integer fields below refuse anything
  // written as a fraction or with an exponent.
  EXPECT_EQ(read_native_message_event(R"({"requestId":"r","retryAfterSeconds":3})")->retry_after_seconds, 3.0F);
  // The lowest 32-bit value must be read exactly; one less, -2147483649, is among the refused
  // texts below.
  EXPECT_EQ(read_native_message_event(R"({"requestId":"r","httpStatus":-2147483648})")->http_status, INT32_MIN);

  // 1e2 equals 100 but is still refused for errorCode, because its written form is not an integer.
  // 2147483648 is one above the 32-bit maximum. The later texts have a number in quotes, no
  // requestId, a requestId that is not a string, and no JSON at all.
  for (std::string_view bad :
       {R"({"requestId":"r","errorCode":1.5})", R"({"requestId":"r","errorCode":1e2})",
        R"({"requestId":"r","httpStatus":2147483648})", R"({"requestId":"r","httpStatus":-2147483649})",
        R"({"requestId":"r","retryAfterSeconds":"1"})", R"({"messageId":"1"})", R"({"requestId":7})", "not json"}) {
    EXPECT_FALSE(read_native_message_event(bad)) << bad;
  }
}

TEST(DiscordRecordsTest, CurrentUserCapabilitiesAndBuildInfo) {
  // JSON null is a successful read that holds no user, which callers must keep apart from a failed
  // read.
  EXPECT_EQ(read_current_user_text("null").value(), std::nullopt);
  EXPECT_EQ(read_current_user_text(R"( {"id":"1","username":"u","displayName":"U","isBot":false} )")->value().id, "1");
  EXPECT_FALSE(read_current_user_text(R"({"id":"1","username":"u","displayName":"U"})"));

  // The array is positional, so the order of the five flags matters: the two false values land on
  // directAttachments and messageHistory, as the written object shows.
  auto caps = read_capabilities_text("[true,true,false,false,true]");
  ASSERT_TRUE(caps);
  EXPECT_EQ(
      discord_capabilities_to_json(*caps).dump(),
      R"({"friendsList":true,"directTextMessages":true,"directAttachments":false,"messageHistory":false,"presence":true})");
  // One named flag out of five is not enough; a missing flag is an error and does not default to
  // false.
  EXPECT_FALSE(read_capabilities_text(R"({"friendsList":true})"));

  auto info = read_build_info_text(R"({"mode":"absent","sdkVersion":null})");
  ASSERT_TRUE(info);
  EXPECT_EQ(info->mode, "absent");
  EXPECT_EQ(info->sdk_version, std::nullopt);
  EXPECT_FALSE(read_build_info_text("{\"mode\":\"real\"} x"));
}

TEST(DiscordRecordsTest, WrittenRecordsKeepKeyOrderAndNulls) {
  // Filled by position, so reordering the struct's fields would shift these values. The missing
  // SDK version must appear as null, not vanish from the object.
  DiscordSdkStatus status{
      true, false, "real", std::nullopt, false, "http://127.0.0.1/callback", DiscordConnectionState::kRateLimited, "m"};
  EXPECT_EQ(discord_sdk_status_to_json(status).dump(),
            R"({"available":true,"configured":false,"buildMode":"real","sdkVersion":null,)"
            R"("applicationIdConfigured":false,"redirectUri":"http://127.0.0.1/callback",)"
            R"("connectionState":"rateLimited","message":"m"})");
  DiscordUser user{"1", "u", "U", std::nullopt, false};
  EXPECT_EQ(discord_user_to_json(user).dump(),
            R"({"id":"1","username":"u","displayName":"U","avatarUrl":null,"isBot":false})");

  // The delay is written in the shortest form that suits a float: 0.2F gives 0.2, not the longer
  // digits of its double value, and zero keeps its decimal point. JSON has no infinity, so that
  // becomes null like a missing delay.
  const std::vector<std::pair<std::optional<float>, std::string>> retries = {
      {std::nullopt, "null"},
      {1.5F, "1.5"},
      {0.2F, "0.2"},
      {0.0F, "0.0"},
      {std::numeric_limits<float>::infinity(), "null"}};
  for (const auto& [value, text] : retries) {
    EXPECT_EQ(discord_send_text_result_to_json({"5", value}).dump(),
              R"({"messageId":"5","retryAfterSeconds":)" + text + "}");
  }
  // Here the delay is written as the whole number 3, without the decimal point that the send
  // result above uses.
  EXPECT_EQ(discord_rate_limit_state_to_json({true, 3}).dump(), R"({"limited":true,"retryAfterSeconds":3})");
  EXPECT_EQ(discord_rate_limit_state_to_json({}).dump(), R"({"limited":false,"retryAfterSeconds":null})");
}

TEST(DiscordRecordsTest, PageInputs) {
  // The array form supplies three values. The object form below gives just recipientId and content
  // and is refused, so the third field is required.
  auto input = discord_direct_message_input_from_json(Json::parse(R"(["1","hi",true])"));
  ASSERT_TRUE(input);
  EXPECT_EQ(input->content, "hi");
  EXPECT_FALSE(discord_direct_message_input_from_json(Json::parse(R"({"recipientId":"1","content":"hi"})")));
  EXPECT_FALSE(discord_favorite_input_from_json(Json::parse(R"({"userId":"1","favorite":"yes"})")));
  // The extra key x is ignored, while "yes" in place of a boolean above is an error.
  EXPECT_TRUE(discord_favorite_input_from_json(Json::parse(R"({"userId":"1","favorite":true,"x":null})")));
}

}  // namespace
}  // namespace kestrum
