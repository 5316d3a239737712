// The Discord commands through the dispatcher, over the real bridge with its fake SDK.
#include <gtest/gtest.h>

#include "command_fixture.h"
#include "discord/client.h"
#include "discord/native_bridge.h"
#include "sdk/fake_sdk.h"
#include "support/discord_client_fixture.h"

namespace kestrum::testing {
namespace {

namespace sdk = discord_sdk;

class DiscordDispatchTest : public CommandTest {
 protected:
  // Builds the state itself, with a Discord client over the fake SDK, instead of the base's.
  void SetUp() override {
    fake->set_relationships({sdk::Relationship{sdk::kRelationshipFriend, sdk::kRelationshipNone,
                                               sdk::User{123, "ada", "Ada", "", sdk::kUserOffline}},
                             sdk::Relationship{sdk::kRelationshipFriend, sdk::kRelationshipNone,
                                               sdk::User{456, "bob", "Bob", "", sdk::kUserOnline}}});
    sdk::fake::install_next(fake);
    AppState::Sources sources = test_sources();
    sources.discord_client = [](AppHandle app,
                                std::shared_ptr<CredentialStore> store) -> Result<std::shared_ptr<DiscordClient>> {
      return KESTRUM_TRY(DiscordClient::create(native_bridge_api(), 42, "http://127.0.0.1/callback", std::move(app),
                                               std::move(store)));
    };
    auto created = AppState::create(dir / "roaming/kestrum.sqlite3", dir / "local/drafts", events, std::move(sources));
    ASSERT_TRUE(created) << created.error().debug_string();
    state = *created;
    dispatcher.manage(state);
  }

  nlohmann::json result(std::string_view command, const nlohmann::json& args = nlohmann::json::object()) {
    auto answer = send(dispatcher, call_message(command, args));
    EXPECT_EQ(answer.answers, 1);
    auto json = answer.json();
    EXPECT_EQ(json["ok"], true) << command << ": " << answer.envelope;
    return json["result"];
  }

  std::shared_ptr<sdk::fake::FakeSdk> fake = std::make_shared<sdk::fake::FakeSdk>();
};

TEST_F(DiscordDispatchTest, FriendsAreListedOffTheDispatchingThread) {
  EXPECT_EQ(result("discord_connect")["buildMode"], "fake");
  ASSERT_TRUE(wait_for_event(*events, "discord://friends-updated", R"({"count":2})"));
  // Tasks are only collected here: the call must return before any listing work is done.
  std::vector<std::move_only_function<void()>> tasks;
  Dispatcher held(shell, events, [&](std::move_only_function<void()> task) { tasks.push_back(std::move(task)); },
                  [](std::move_only_function<void()> job) { job(); });
  held.manage(state);
  const std::vector<std::pair<std::string, nlohmann::json>> calls = {
      {"discord_list_friends", {{"query", nullptr}}}, {"discord_refresh_friends", nlohmann::json::object()}};
  for (const auto& [command, args] : calls) {
    SCOPED_TRACE(command);
    std::string envelope;
    held.handle_message(call_message(command, args),
                        Responder([&](std::string answer) { envelope = std::move(answer); }));
    EXPECT_TRUE(envelope.empty());
    ASSERT_EQ(tasks.size(), 1U);
    tasks.back()();
    tasks.clear();
    auto friends = nlohmann::json::parse(envelope)["result"];
    ASSERT_EQ(friends.size(), 2U);
    EXPECT_EQ(friends[0]["user"]["id"], "456");  // online before offline
    EXPECT_EQ(friends[1]["user"]["id"], "123");
  }
}

TEST_F(DiscordDispatchTest, ConnectListStarSendAndHistory) {
  const auto status = result("discord_sdk_status");
  EXPECT_EQ(status["connectionState"], "disconnected");
  // Over the test backend no answer claims a real SDK: the mode agrees with the version.
  EXPECT_EQ(status["buildMode"], "fake");
  EXPECT_EQ(status["sdkVersion"], "fake");
  EXPECT_EQ(result("discord_connect")["buildMode"], "fake");
  ASSERT_TRUE(wait_for_event(*events, "discord://connection-changed", R"({"state":"connected"})"));
  ASSERT_TRUE(wait_for_event(*events, "discord://friends-updated", R"({"count":2})"));
  EXPECT_EQ(result("discord_sdk_status")["message"], "Discord est connecté.");

  EXPECT_EQ(result("discord_set_favorite", {{"input", {{"userId", "123"}, {"favorite", true}}}}), nullptr);
  auto friends = result("discord_list_friends", {{"query", nullptr}});
  ASSERT_EQ(friends.size(), 2U);
  EXPECT_EQ(friends[0]["user"]["id"], "123");
  EXPECT_EQ(friends[0]["isFavorite"], true);
  EXPECT_EQ(result("discord_list_friends", {{"query", "BO"}}).size(), 1U);

  auto sent =
      result("discord_send_text", {{"input", {{"recipientId", "456"}, {"content", "hi"}, {"userConfirmed", true}}}});
  EXPECT_EQ(sent["messageId"], "1");

  auto draft = result("create_draft_from_text", {{"text", "a short note"}, {"suggestedName", nullptr}});
  auto drop = result("send_drop_to_discord_friend", {{"request",
                                                      {{"recipientId", "123"},
                                                       {"note", "for you"},
                                                       {"userConfirmed", true},
                                                       {"upload",
                                                        {{"draftId", draft["id"]},
                                                         {"title", "Note"},
                                                         {"description", ""},
                                                         {"ttlSeconds", 3600},
                                                         {"acknowledgeFindings", false}}}}}});
  EXPECT_EQ(drop["sent"], true);
  EXPECT_EQ(drop["upload"], nullptr);
  EXPECT_EQ(fake->calls_named("send_user_message").back().args,
            "123,Shared `Note` via Kestrum\n\n```text\na short note\n```\n\nNote: for you");

  auto history = result("get_discord_send_history");
  ASSERT_EQ(history.size(), 1U);
  EXPECT_EQ(history[0]["recipientDisplayName"], "Ada");
  EXPECT_EQ(history[0]["status"], "sent");
  EXPECT_EQ(history[0]["messageId"], "2");
  EXPECT_EQ(result("discord_get_rate_limit_state"),
            nlohmann::json::parse(R"({"limited":false,"retryAfterSeconds":null})"));

  EXPECT_EQ(result("discord_disconnect")["connectionState"].is_string(), true);
  EXPECT_EQ(result("discord_get_current_user"), nullptr);
}

TEST_F(DiscordDispatchTest, ArgumentsAreDecodedBeforeAnyBody) {
  const std::vector<std::pair<std::string, nlohmann::json>> refused = {
      {"discord_set_favorite", {{"input", {{"userId", "1"}}}}},
      {"discord_send_text", {{"input", {{"recipientId", "1"}, {"content", "x"}}}}},
      {"discord_open_message_in_discord", nlohmann::json::object()},
      {"send_drop_to_discord_friend",
       {{"request", {{"recipientId", "1"}, {"note", nullptr}, {"userConfirmed", true}, {"upload", nullptr}}}}},
  };
  for (const auto& [command, args] : refused) {
    auto answer = send(dispatcher, call_message(command, args)).json();
    EXPECT_EQ(answer["ok"], false) << command;
    EXPECT_TRUE(answer.contains("text")) << command << ": " << answer.dump();
  }
  auto zero =
      send(dispatcher, call_message("discord_set_favorite", {{"input", {{"userId", "0"}, {"favorite", true}}}}));
  EXPECT_EQ(zero.json()["error"]["message"], "Discord ID cannot be zero.");
}

}  // namespace
}  // namespace kestrum::testing
