// The C interface's answers and argument checks, and the texts it writes.
#include <clocale>
#include <cmath>
#include <limits>
#include <string>

#include "bridge_harness.h"
#include "core/bridge_text.h"
#include "core/secret_text.h"

namespace kestrum::discord_bridge::testing {
namespace {

// What the query functions answer for one handle, gathered so that a single comparison covers
// them.
struct Answers {
  int32_t status;
  std::string build_info, capabilities, user, friends, refresh_token;
  bool operator==(const Answers&) const = default;
};

// Each text passes through take, which checks its ending NUL and frees it. A null text would come
// back as "<null>", so an expected "" means a real, empty string.
Answers answers_of(const BridgeHandle* handle) {
  return {kestrum_discord_bridge_status(handle),
          take(kestrum_discord_bridge_build_info_json(handle)),
          take(kestrum_discord_bridge_capabilities_json(handle)),
          take(kestrum_discord_bridge_current_user_json(handle)),
          take(kestrum_discord_bridge_friends_json(handle)),
          take(kestrum_discord_bridge_refresh_token(handle))};
}

// GoogleTest finds this overload by its name and argument type and uses it to print both sides
// when a comparison fails.
void PrintTo(const Answers& a, std::ostream* out) {
  *out << a.status << " " << a.build_info << " " << a.capabilities << " " << a.user << " " << a.friends << " ["
       << a.refresh_token << "]";
}

// A null handle answers as a bridge in error: status 6, mode "error" and no capabilities. A fresh
// one is disconnected, status 1, and already lists the fake's capabilities before sign-in. Neither
// has a user, friends or a token yet.
TEST_F(BridgeTest, NullAndFreshHandlesAnswerTheirInitialTexts) {
  ASSERT_NE(create(), nullptr);
  struct Case {
    const BridgeHandle* handle;
    bool valid;
    Answers answers;
  } cases[] = {
      {nullptr,
       false,
       {6, R"({"mode":"error","sdkVersion":null})",
        R"({"friendsList":false,"directTextMessages":false,"directAttachments":false,"messageHistory":false,"presence":false})",
        "null", "[]", ""}},
      {handle,
       true,
       {1, R"({"mode":"fake","sdkVersion":"fake"})",
        R"({"friendsList":true,"directTextMessages":true,"directAttachments":false,"messageHistory":false,"presence":true})",
        "null", "[]", ""}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(kestrum_discord_bridge_is_valid(c.handle), c.valid);
    EXPECT_EQ(answers_of(c.handle), c.answers);
  }
}

// Needs no fixture, since no bridge exists. The last two calls return nothing to compare; the test
// passes if they come back without a crash.
TEST(BridgeNullHandle, RefusesEveryQueuedOperation) {
  EXPECT_FALSE(kestrum_discord_bridge_authorize(nullptr));
  EXPECT_FALSE(kestrum_discord_bridge_resume(nullptr, "token"));
  EXPECT_FALSE(kestrum_discord_bridge_disconnect(nullptr));
  EXPECT_FALSE(kestrum_discord_bridge_refresh_friends(nullptr));
  EXPECT_FALSE(kestrum_discord_bridge_send_text(nullptr, "1", "hi", "r"));
  EXPECT_FALSE(kestrum_discord_bridge_open_message(nullptr, "1"));
  EXPECT_FALSE(kestrum_discord_bridge_open_social_settings(nullptr));
  kestrum_discord_bridge_destroy(nullptr);
  kestrum_discord_bridge_free_string(BridgeString{nullptr, 0});
}

TEST_F(BridgeTest, SendArgumentsAreCheckedBeforeQueueing) {
  ASSERT_NE(create(), nullptr);
  // The text limit is 8000 bytes inclusive, so these two lengths sit on either side of it.
  const std::string longest(8000, 'x');
  const std::string too_long(8001, 'x');
  // A recipient must be plain decimal digits, not zero, and fit in 64 unsigned bits.
  // 18446744073709551615 is the largest such value and passes, the next number fails, and leading
  // zeros are allowed as long as the value is not zero. Signs, spaces and letters are refused, as
  // are empty or null arguments.
  struct Case {
    const char* recipient;
    const char* text;
    const char* request;
    bool accepted;
  } cases[] = {
      {"", "hi", "r", false},
      {"0", "hi", "r", false},
      {"000", "hi", "r", false},
      {"+1", "hi", "r", false},
      {"-1", "hi", "r", false},
      {" 1", "hi", "r", false},
      {"1 ", "hi", "r", false},
      {"1a", "hi", "r", false},
      {"18446744073709551616", "hi", "r", false},
      {"99999999999999999999", "hi", "r", false},
      {"18446744073709551615", "hi", "r", true},
      {"0012", "hi", "r", true},
      {"1", longest.c_str(), "r", true},
      {"1", too_long.c_str(), "r", false},
      {"1", "", "r", false},
      {"1", "hi", "", false},
      {nullptr, "hi", "r", false},
      {"1", nullptr, "r", false},
      {"1", "hi", nullptr, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.recipient == nullptr ? "(null)" : c.recipient);
    EXPECT_EQ(kestrum_discord_bridge_send_text(handle, c.recipient, c.text, c.request), c.accepted);
  }
  // Accepted sends reach the worker; refused ones leave no trace there.
  const std::size_t accepted = 3;
  // The bridge is not signed in, so the three accepted sends (the largest id, 0012 and the
  // 8000-byte text) end in one failure event apiece. A refused send that was queued anyway would
  // add a fourth.
  ASSERT_TRUE(log.wait_count(accepted));
  // Waiting for three events would not notice a late extra one, so the queue is drained before the
  // exact count is compared.
  ASSERT_TRUE(settle());
  EXPECT_EQ(log.events().size(), accepted);
}

TEST_F(BridgeTest, MessageIdsFollowTheRecipientRule) {
  ASSERT_NE(create(), nullptr);
  EXPECT_FALSE(kestrum_discord_bridge_open_message(handle, nullptr));
  EXPECT_FALSE(kestrum_discord_bridge_open_message(handle, "0"));
  EXPECT_FALSE(kestrum_discord_bridge_open_message(handle, "12x"));
  EXPECT_FALSE(kestrum_discord_bridge_open_message(handle, "18446744073709551616"));
  // The id is parsed to a number, so the SDK gets 7 without the leading zeros.
  EXPECT_TRUE(kestrum_discord_bridge_open_message(handle, "007"));
  // The call returns once the work is queued, so the test has to wait for the SDK call before
  // reading its arguments.
  ASSERT_TRUE(sdk->wait_for_call("open_message_in_discord"));
  EXPECT_EQ(sdk->calls_named("open_message_in_discord").at(0).args, "7");
}

TEST_F(BridgeTest, ApplicationIdZeroRefusesOnlySignIn) {
  ASSERT_NE(create(0), nullptr);
  // Read without waiting: the application id must have been passed to the SDK by the time create
  // returns, even when it is 0.
  EXPECT_EQ(sdk->calls_named("set_application_id").at(0).args, "0");
  EXPECT_FALSE(kestrum_discord_bridge_authorize(handle));
  EXPECT_FALSE(kestrum_discord_bridge_resume(handle, "token"));
  // Work that does not start a sign-in is still queued with an application id of 0.
  EXPECT_TRUE(kestrum_discord_bridge_refresh_friends(handle));
  EXPECT_TRUE(kestrum_discord_bridge_disconnect(handle));
}

TEST_F(BridgeTest, ResumeNeedsAToken) {
  ASSERT_NE(create(), nullptr);
  EXPECT_FALSE(kestrum_discord_bridge_resume(handle, nullptr));
  EXPECT_FALSE(kestrum_discord_bridge_resume(handle, ""));
  EXPECT_TRUE(kestrum_discord_bridge_resume(handle, "t"));
}

TEST(BridgeText, EscapesByteByByte) {
  struct Case {
    std::string in;
    std::string out;
  } cases[] = {
      {"plain/text", "plain/text"},
      {"a\"b\\c", "a\\\"b\\\\c"},
      {"\b\t\n\f\r", "\\b\\t\\n\\f\\r"},
      {std::string("\x00\x01\x1b\x1f", 4), "\\u0000\\u0001\\u001b\\u001f"},
      {"\x7f", "\x7f"},
      {"caf\xc3\xa9 \xe2\x80\x99", "caf\xc3\xa9 \xe2\x80\x99"},
      {"\xff\xfe", "\xff\xfe"},  // not validated, copied
  };
  for (const Case& c : cases) EXPECT_EQ(json_escape(c.in), c.out);
}

// Infinity and NaN have no JSON form and become 0.000000, which a reader can't tell from no delay.
TEST(BridgeText, SecondsAreWrittenWithSixDecimalsWhateverTheLocale) {
  struct Case {
    float seconds;
    const char* text;
  } cases[] = {
      {0.0f, "0.000000"},
      {1.5f, "1.500000"},
      {0.2f, "0.200000"},  // the float widened to double, as "%f" would
      {-2.5f, "-2.500000"},
      {7200.0f, "7200.000000"},
      {std::numeric_limits<float>::infinity(), "0.000000"},
      {std::nanf(""), "0.000000"},
  };
  // Copied into a string at once, since a later setlocale call may overwrite the text the returned
  // pointer refers to.
  const std::string saved = std::setlocale(LC_ALL, nullptr);
  // French writes 1,5 with a comma, which would break the JSON if the formatter followed the
  // locale. When the locale is missing the current one stays in force and the table proves little,
  // so the last check fails the test.
  const bool french = std::setlocale(LC_ALL, "fr_FR.UTF-8") != nullptr;
  for (const Case& c : cases) EXPECT_EQ(format_seconds(c.seconds), c.text);
  std::setlocale(LC_ALL, saved.c_str());
  EXPECT_TRUE(french) << "fr_FR.UTF-8 missing: scripts/install-deps.sh makes it";
}

// The id is written as a string because 18446744073709551615 is beyond the whole numbers a double
// can hold exactly. An empty avatar becomes null, not an empty string.
TEST(BridgeText, UserObjectEscapesAndNullsAnEmptyAvatar) {
  EXPECT_EQ(user_json(42, "ann", "A \"nn\"\n", ""),
            R"({"id":"42","username":"ann","displayName":"A \"nn\"\n","avatarUrl":null,"isBot":false})");
  EXPECT_EQ(
      user_json(18446744073709551615ull, "b", "B", "https://cdn/a.webp"),
      R"({"id":"18446744073709551615","username":"b","displayName":"B","avatarUrl":"https://cdn/a.webp","isBot":false})");
}

TEST(BridgeSecrets, WipeZeroesEveryByteTheTextOwned) {
  struct Case {
    std::size_t length;
    std::size_t shrink_to;  // bytes past the end, left from a longer content, are wiped too
  } cases[] = {{64, 64}, {64, 3}, {7, 7}};
  // With 64 shrunk to 3, most of the old token still lies behind the new end, where clearing by
  // the current size would miss it. Seven characters usually fit inside the string object itself,
  // so that row covers a token without a heap buffer.
  for (const Case& c : cases) {
    std::string token(c.length, 'k');
    token.resize(c.shrink_to);
    // Taken after the resize and before the wipe, so it points at the buffer that is to be
    // cleared.
    const char* bytes = token.data();
    wipe(token);
    EXPECT_TRUE(token.empty());
    EXPECT_EQ(token.data(), bytes);  // still the same buffer, so the bytes below are the ones that held the token
    for (std::size_t i = 0; i < c.length; ++i) ASSERT_EQ(bytes[i], '\0') << "byte " << i;
  }
}

}  // namespace
}  // namespace kestrum::discord_bridge::testing
