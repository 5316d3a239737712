/*
 * Runs the Discord commands against a scripted bridge and a real database in a temporary
 * directory. The friends text comes from the bridge while the stars come from the database, and
 * the listing joins the two before sorting and filtering. Each test changes the bridge's fields,
 * calls a command, then checks the returned JSON, the error code or what the bridge recorded. The
 * fixture builds the database and the client afresh for each test, so stars and history don't
 * carry over.
 */
#include "discord/discord_commands.h"

#include <gtest/gtest.h>

#include "db/database.h"
#include "db/discord_records.h"
#include "discord/discord_errors.h"
#include "support/discord_client_fixture.h"
#include "support/temp_dir.h"

namespace kestrum {
namespace {

using testing::get_within;

// Builds one friend by plain concatenation with no escaping, so the arguments must not contain
// quotes or backslashes. isFavorite is fixed to false, which means a star seen in a listing can
// only have come from the database.
std::string friend_json(std::string id, std::string name, std::string presence) {
  return R"({"user":{"id":")" + id + R"(","username":")" + name + R"(","displayName":")" + name +
         R"(","avatarUrl":null,"isBot":false},"relationshipKind":"discord","presence":")" + presence +
         R"(","isFavorite":false})";
}

class DiscordCommandsTest : public testing::DiscordClientFixture {
 protected:
  // The database is opened before the client is made, and a failed open stops the setup with its
  // debug text.
  void SetUp() override {
    auto opened = open_database(dir_ / "kestrum.sqlite3");
    ASSERT_TRUE(opened) << opened.error().debug_string();
    database_ = std::make_unique<Poisonable<Connection>>(std::move(*opened));
    // The three friends are chosen so that the possible orders differ: by id 1 2 3, by name 3 2 1,
    // by presence 1 3 2. A listing that sorted by the wrong key would therefore show up.
    bridge.friends = "[" + friend_json("1", "Zoe", "online") + "," + friend_json("2", "Bob", "offline") + "," +
                     friend_json("3", "Amy", "idle") + "]";
    // The bridge's fields may still be changed after this point; later tests replace
    // bridge.friends and expect the next listing to see the new text.
    make_client();
  }

  // Marks the database lock poisoned, as a holder that failed would.
  void poison_database() {
    try {
      // The guard is still alive when the exception is thrown, so it is destroyed during
      // unwinding. Releasing it before the throw would leave the lock healthy.
      auto guard = database_->lock();
      throw std::runtime_error("holder failed");
    } catch (const std::runtime_error&) {
    }
  }

  // Declared before database_ so that it is destroyed after it: the connection goes away while the
  // directory object still exists.
  testing::TempDir dir_;
  std::unique_ptr<Poisonable<Connection>> database_;
};

// Flattens a listing into ids in order, with "*" after a favourite and a space after every id, the
// last included. Expected strings therefore end in a space, as in "2* 1 3 ".
std::string ids_of(const std::string& text) {
  std::string out;
  for (const auto& f : OrderedJson::parse(text))
    out += f["user"]["id"].get<std::string>() + (f["isFavorite"].get<bool>() ? "*" : "") + " ";
  return out;
}

TEST_F(DiscordCommandsTest, FavouritesAreStoredByIdTextAndOrderTheList) {
  // Without stars, presence decides: online 1, idle 3, offline 2.
  EXPECT_EQ(ids_of(discord_list_friends(*client, *database_, std::nullopt).value()), "1 3 2 ");
  ASSERT_TRUE(discord_set_favorite(*database_, {"2", true}));
  ASSERT_TRUE(discord_set_favorite(*database_, {"2", true}));     // twice keeps one
  ASSERT_TRUE(discord_set_favorite(*database_, {"0003", true}));  // kept with its zeros, matches nobody
  ASSERT_TRUE(discord_set_favorite(*database_, {"99", false}));   // unstarring an unknown id
  // The star lifts the offline friend 2 above the online friend 1. Friend 3 gets no star from
  // "0003", because ids are compared as text and not as numbers.
  EXPECT_EQ(ids_of(discord_list_friends(*client, *database_, std::nullopt).value()), "2* 1 3 ");
  // The query is trimmed and matched without regard to case, so " b " finds only Bob.
  EXPECT_EQ(ids_of(discord_list_friends(*client, *database_, std::string(" b ")).value()), "2* ");
  // The two rows are "2" and "0003": the repeated star added nothing, and neither did unstarring
  // "99".
  EXPECT_EQ(list_discord_favorites(*database_->lock().value())->size(), 2U);

  // Both refusals share one code, so only the message tells a zero id from one that isn't decimal.
  // Leading zeros alone are no reason to refuse, as "0003" was accepted above.
  for (const auto& [id, message] : std::vector<std::pair<std::string, std::string_view>>{
           {"0", errors::kDiscordIdZeroMessage}, {"", errors::kDiscordIdNotDecimalMessage}}) {
    auto refused = discord_set_favorite(*database_, {id, true});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code(), errors::kDiscordInvalidInput);
    EXPECT_EQ(refused.error().message(), message);
  }
}

TEST_F(DiscordCommandsTest, ListingNeedsNoConnectionButRefreshingDoes) {
  bridge.friends = "[]";  // after a disconnect
  EXPECT_EQ(discord_list_friends(*client, *database_, std::nullopt).value(), "[]");
  EXPECT_EQ(discord_refresh_friends(*client, *database_).error().code(), errors::kDiscordNotConnected);
  // With this status the same refresh that has just been refused goes through and reaches the
  // bridge.
  bridge.status = 3;
  EXPECT_EQ(discord_refresh_friends(*client, *database_).value(), "[]");
  EXPECT_EQ(bridge.calls().back(), "refresh_friends");
}

TEST_F(DiscordCommandsTest, PoisonedDatabaseLock) {
  poison_database();
  EXPECT_EQ(discord_list_friends(*client, *database_, std::nullopt).error().code(), errors::kStateLockError);
  EXPECT_EQ(discord_set_favorite(*database_, {"1", true}).error().code(), errors::kStateLockError);
  EXPECT_EQ(get_discord_send_history(*database_).error().code(), errors::kStateLockError);
  // A bad friends text is reported before any lock is taken.
  bridge.friends = "{";
  EXPECT_EQ(discord_list_friends(*client, *database_, std::nullopt).error().code(), errors::kDiscordNativePayload);
}

TEST_F(DiscordCommandsTest, SendHistoryNewestFirst) {
  // The older record is inserted first, so returning rows in insertion order would put "a" in
  // front and fail.
  for (const auto& [id, at] : std::vector<std::pair<std::string, std::string>>{{"a", "2026-01-01T00:00:00+00:00"},
                                                                               {"b", "2026-02-01T00:00:00+00:00"}}) {
    DiscordSendRecord record{id,           std::nullopt, "1",    "Zoe", "text", "t",     5,
                             std::nullopt, std::nullopt, "sent", "9",   at,     "clear", std::nullopt};
    ASSERT_TRUE(insert_discord_send(*database_->lock().value(), record));
  }
  auto history = get_discord_send_history(*database_).value();
  ASSERT_EQ(history.size(), 2U);
  EXPECT_EQ(history[0]["id"], "b");
  // The first key is checked because the JSON keeps its fields in the order they were written, not
  // sorted by name.
  EXPECT_EQ(history[0].begin().key(), "id");
}

TEST_F(DiscordCommandsTest, StatusCommandsAndTheirBuildModes) {
  bridge.build_info = R"({"mode":"fake","sdkVersion":"test"})";
  // The mode and the version come from the same record: a stand-in never claims a real SDK.
  const auto status = discord_sdk_status(*client).value();
  EXPECT_EQ(status["buildMode"], "fake");
  EXPECT_EQ(status["sdkVersion"], "test");
  EXPECT_EQ(discord_connect(*client).value()["buildMode"], "fake");
  // Disconnecting answers with the whole status, not just an acknowledgement. Comparing the
  // written text pins the key order and the message as well as the values.
  EXPECT_EQ(write_json(discord_disconnect(*client).value()).value(),
            R"({"available":true,"configured":true,"buildMode":"fake","sdkVersion":"test",)"
            R"("applicationIdConfigured":true,"redirectUri":"http://127.0.0.1/callback",)"
            R"("connectionState":"disconnected","message":"Discord Social SDK est prêt à se connecter."})");
  EXPECT_EQ(discord_get_current_user(*client).value(), nullptr);
  EXPECT_EQ(discord_get_rate_limit_state(*client).dump(), R"({"limited":false,"retryAfterSeconds":null})");
  EXPECT_EQ(discord_open_message_in_discord(*client, "5").value(), nullptr);
}

TEST_F(DiscordCommandsTest, SendTextChecksConfirmationThenLengthThenRecipient) {
  bridge.status = 3;
  // The mention takes 4 characters and the filler 1996, exactly 2000. Neutralising inserts one
  // more, giving 2001, so this is refused only if the length is measured after that step.
  const std::string mention_at_limit = "<@1>" + std::string(1996, 'a');  // 2000 before neutralising
  // Each input breaks several rules at once, and the expected code shows which check runs first.
  // The first is unconfirmed, too long and badly addressed; confirming it reveals the length
  // error, and only a short text reveals the bad recipient.
  const std::vector<std::tuple<DiscordDirectMessageInput, std::string_view>> cases = {
      {{"bad", std::string(3000, 'a'), false}, errors::kDiscordConfirmationRequired},
      {{"bad", std::string(3000, 'a'), true}, errors::kDiscordMessageTooLong},
      {{"1", mention_at_limit, true}, errors::kDiscordMessageTooLong},
      {{"bad", "x", true}, errors::kDiscordInvalidInput},
  };
  for (const auto& [input, code] : cases) {
    auto result = discord_send_text(*client, input);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().code(), code);
  }
  // An empty text is refused with the same message as one that is too long.
  EXPECT_EQ(discord_send_text(*client, {"1", "", true}).error().message(), errors::kDiscordMessageTooLongMessage);

  // The send waits for the bridge's answer, which this thread has to supply, so it runs on another
  // thread. The answer is given only after the bridge has recorded the send, otherwise there would
  // be nothing to answer.
  auto send = std::async(std::launch::async, [&] { return discord_send_text(*client, {"1", " <@!7> ", true}); });
  ASSERT_TRUE(bridge.wait_for_sends(1));
  EXPECT_EQ(bridge.sends().back().message, " <@\u200B!7> ");  // neutralised, not trimmed
  answer(4, R"(,"messageId":"8")");
  EXPECT_EQ(write_json(get_within(send).value()).value(), R"({"messageId":"8","retryAfterSeconds":null})");
}

}  // namespace
}  // namespace kestrum
