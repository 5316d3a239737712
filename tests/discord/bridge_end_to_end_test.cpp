// The integration over the real bridge, with the bridge's fake SDK behind it.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "db/database.h"
#include "discord/discord_commands.h"
#include "discord/native_bridge.h"
#include "sdk/fake_sdk.h"
#include "support/discord_client_fixture.h"
#include "support/temp_dir.h"

namespace kestrum {
namespace {

namespace sdk = discord_sdk;
using testing::MemoryCredentialStore;
using testing::RecordingEventSink;
using testing::wait_for_event;

TEST(DiscordBridgeEndToEndTest, ConnectListStarSendAndDisconnect) {
  auto fake = std::make_shared<sdk::fake::FakeSdk>();
  // The two friends differ in what the later steps need: 123 is offline and becomes the favourite,
  // while 456 has quote marks in its display name, which must survive being written as JSON and
  // parsed again.
  fake->set_relationships({sdk::Relationship{sdk::kRelationshipFriend, sdk::kRelationshipNone,
                                             sdk::User{123, "ada", "Ada", "", sdk::kUserOffline}},
                           sdk::Relationship{sdk::kRelationshipFriend, sdk::kRelationshipFriend,
                                             sdk::User{456, "bob", "Bob \"B\"", "https://a/b.png", sdk::kUserOnline}}});
  // Has to come before the client is created, because the bridge takes the installed fake when it
  // is made.
  sdk::fake::install_next(fake);
  auto sink = std::make_shared<RecordingEventSink>();
  auto store = std::make_shared<MemoryCredentialStore>();
  testing::TempDir dir;
  Poisonable<Connection> database(open_database(dir / "kestrum.sqlite3").value());
  auto made = DiscordClient::create(native_bridge_api(), 42, "http://127.0.0.1/callback", sink, store);
  ASSERT_TRUE(made) << made.error().debug_string();
  auto& client = **made;

  EXPECT_EQ(discord_sdk_status(client).value()["connectionState"], "disconnected");
  ASSERT_TRUE(discord_connect(client)) << discord_connect(client).error().debug_string();
  // The sign-in goes on after discord_connect returns, so the test waits for the events before it
  // reads any state.
  ASSERT_TRUE(wait_for_event(*sink, "discord://connection-changed", R"({"state":"connected"})"));
  ASSERT_TRUE(wait_for_event(*sink, "discord://friends-updated", R"({"count":2})"));

  // Asking for the status while connected is also what saves the refresh token, so the store is
  // checked only after this call.
  auto status = discord_sdk_status(client).value();
  EXPECT_EQ(status["connectionState"], "connected");
  EXPECT_EQ(status["message"], "Discord est connecté.");
  EXPECT_EQ(store->entries().at("discord-social-sdk:refresh-token"), "fake-refresh-token");
  EXPECT_EQ(discord_get_current_user(client).value()["id"], "1");

  // The favourite lives in the database and not in the SDK, which is why listing friends takes
  // both the client and the database.
  ASSERT_TRUE(discord_set_favorite(database, {"123", true}));
  auto friends = nlohmann::json::parse(discord_list_friends(client, database, std::nullopt).value());
  ASSERT_EQ(friends.size(), 2U);
  EXPECT_EQ(friends[0]["user"]["id"], "123");  // the offline favourite first
  EXPECT_EQ(friends[0]["isFavorite"], true);
  EXPECT_EQ(friends[1]["user"]["displayName"], "Bob \"B\"");

  auto sent = discord_send_text(client, {"456", "hello @everyone", true});
  ASSERT_TRUE(sent) << sent.error().debug_string();
  EXPECT_EQ(write_json(*sent).value(), R"({"messageId":"1","retryAfterSeconds":0.0})");
  ASSERT_TRUE(fake->wait_for_call("send_user_message"));
  // A zero-width space after the at sign reaches the SDK, so the text no longer forms a mention of
  // everyone.
  EXPECT_NE(fake->calls_named("send_user_message").front().args.find("hello @\u200Beveryone"), std::string::npos);
  // A text sent this way leaves no row in the send history.
  EXPECT_EQ(write_json(get_discord_send_history(database).value()).value(), "[]");

  auto after = discord_disconnect(client).value();
  // Disconnecting removes the saved token as well as the live session. The friends list is then
  // empty even though the favourite is still in the database.
  EXPECT_FALSE(store->entries().contains("discord-social-sdk:refresh-token"));
  EXPECT_EQ(discord_list_friends(client, database, std::nullopt).value(), "[]");
  EXPECT_EQ(discord_get_current_user(client).value(), nullptr);
}

// A client over the real bridge and a fresh fake SDK, with its store and events.
struct RealBridge {
  // The saved token goes into the store before the client is created, since the client looks for a
  // session to resume while it is being made. The members are already set here, as their
  // initialisers run before this body.
  explicit RealBridge(DiscordClientOptions options = {}, std::optional<std::string> saved = std::nullopt) {
    if (saved) store->put("discord-social-sdk:refresh-token", *saved);
    sdk::fake::install_next(fake);
    auto made = DiscordClient::create(native_bridge_api(), 42, "http://127.0.0.1/callback", sink, store,
                                      std::move(options));
    // A constructor cannot use the ASSERT macros, so a failure is only recorded and client stays
    // null; tests assert on it before using it.
    EXPECT_TRUE(made) << made.error().debug_string();
    if (made) client = std::move(*made);
  }
  // Waits for the event and then for three pumps of the fake, so that work following the event has
  // a chance to run before the test goes on.
  bool connected() {
    return wait_for_event(*sink, "discord://connection-changed", R"({"state":"connected"})") &&
           fake->wait_pumps(3);
  }

  std::shared_ptr<sdk::fake::FakeSdk> fake = std::make_shared<sdk::fake::FakeSdk>();
  std::shared_ptr<RecordingEventSink> sink = std::make_shared<RecordingEventSink>();
  std::shared_ptr<MemoryCredentialStore> store = std::make_shared<MemoryCredentialStore>();
  // Declared last and so destroyed first, while the fake, the sink and the store are still held
  // here.
  std::unique_ptr<DiscordClient> client;
};

TEST(DiscordBridgeEndToEndTest, SavedSessionIsRestoredAndItsNewTokenSaved) {
  RealBridge real({}, "saved-token");
  real.fake->script_refresh_token({{}, "access-2", "rotated-token"});
  ASSERT_TRUE(real.client);
  ASSERT_TRUE(wait_for_event(*real.sink, "discord://connection-changed", R"({"state":"refreshing"})"));
  ASSERT_TRUE(real.connected());
  // The arguments are the application id and the token found in the store. With no authorize call
  // beside it, the session came back without a new sign-in.
  EXPECT_EQ(real.fake->calls_named("refresh_token").at(0).args, "42,saved-token");
  EXPECT_TRUE(real.fake->calls_named("authorize").empty());

  auto status = discord_sdk_status(*real.client).value();
  EXPECT_EQ(status["connectionState"], "connected");
  EXPECT_EQ(status["message"], "Discord est connecté.");
  // The refresh answered with a different token, and that one must replace the saved one for the
  // next start to work from it.
  EXPECT_EQ(real.store->entries().at("discord-social-sdk:refresh-token"), "rotated-token");
}

TEST(DiscordBridgeEndToEndTest, DisconnectEndsTheSignInUnderWay) {
  RealBridge real;
  // With a friend on offer, the empty list at the end shows that no session came up, not merely
  // that there was nobody to list.
  real.fake->set_relationships(
      {sdk::Relationship{sdk::kRelationshipFriend, sdk::kRelationshipNone, sdk::User{123, "ada", "Ada", "", 0}}});
  ASSERT_TRUE(real.client);
  real.fake->hold_pump();  // the sign-in and the disconnect reach the worker together
  ASSERT_TRUE(real.fake->wait_pump_held());
  ASSERT_TRUE(discord_connect(*real.client));
  auto after = discord_disconnect(*real.client);
  ASSERT_TRUE(after) << after.error().debug_string();
  real.fake->release_pump();
  ASSERT_TRUE(real.fake->wait_for_call("disconnect"));
  ASSERT_TRUE(real.fake->wait_pumps(6));  // the authorization's late answer has come

  // No code was exchanged for a token, so the authorization's answer was dropped once the
  // disconnect had been handled.
  EXPECT_TRUE(real.fake->calls_named("get_token").empty());
  EXPECT_EQ(discord_sdk_status(*real.client).value()["connectionState"], "disconnected");
  testing::TempDir dir;
  Poisonable<Connection> database(open_database(dir / "kestrum.sqlite3").value());
  EXPECT_EQ(discord_list_friends(*real.client, database, std::nullopt).value(), "[]");
  EXPECT_TRUE(real.store->entries().empty());
}

// A failure while signed in forgets the saved session only when the service refused its
// refresh token; otherwise the session stays saved and the next start resumes it.
TEST(DiscordBridgeEndToEndTest, FailureWhileSignedInForgetsOnlyARefusedSession) {
  struct Case {
    const char* name;
    // A plain function pointer is enough, as the lambdas below capture nothing and act on the fake
    // they are given.
    void (*script)(sdk::fake::FakeSdk&);
    bool second_sign_in;  // otherwise the access token expires and is refreshed
    bool forgets;
  } cases[] = {
      {"second sign-in's code exchange fails",
       [](sdk::fake::FakeSdk& f) {
         // The same refusal as in the last case, but here it concerns a new sign-in's code and not
         // the saved refresh token, so the session is kept.
         f.script_get_token({{false, 2, 40003, 400, false, 0.0F, "invalid_grant"}, "", ""});
       },
       true, false},
      {"refresh fails in passing",
       [](sdk::fake::FakeSdk& f) {
         f.script_refresh_token({{false, 2, 0, 503, true, 0.0F, "unavailable"}, "", ""});
       },
       false, false},
      {"refresh refused",
       [](sdk::fake::FakeSdk& f) {
         f.script_refresh_token({{false, 2, 40003, 400, false, 0.0F, "invalid_grant"}, "", ""});
       },
       false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RealBridge real;
    ASSERT_TRUE(real.client);
    ASSERT_TRUE(discord_connect(*real.client));
    ASSERT_TRUE(real.connected());
    ASSERT_EQ(discord_sdk_status(*real.client).value()["message"], "Discord est connecté.");
    ASSERT_EQ(real.store->entries().at("discord-social-sdk:refresh-token"), "fake-refresh-token");

    // Scripted only after the first sign-in has succeeded, so it is the second exchange or the
    // refresh that meets the failure.
    c.script(*real.fake);
    if (c.second_sign_in) {
      ASSERT_TRUE(discord_connect(*real.client));
    } else {
      real.fake->fire_token_expired();
    }
    // All three cases report the same reason, so the reason alone cannot tell whether the saved
    // session was refused.
    ASSERT_TRUE(wait_for_event(*real.sink, "discord://auth-required", R"({"reason":"tokenExchangeFailed"})"));
    ASSERT_TRUE(real.fake->wait_pumps(3));
    // The second round catches a status call that would write a forgotten token back.
    for (int i = 0; i < 2; ++i) {
      auto status = discord_sdk_status(*real.client).value();
      EXPECT_EQ(status["connectionState"], "connected");
      EXPECT_EQ(status["message"], "Discord est connecté.");
      EXPECT_EQ(real.store->entries().contains("discord-social-sdk:refresh-token"), !c.forgets);
    }

    // The next start resumes the saved session, or starts signed out.
    real.client.reset();
    auto next_fake = std::make_shared<sdk::fake::FakeSdk>();
    sdk::fake::install_next(next_fake);
    // Sharing the store is what makes this a restart: the new client sees just what the old one
    // left there.
    auto next = DiscordClient::create(native_bridge_api(), 42, "http://127.0.0.1/callback", real.sink, real.store);
    ASSERT_TRUE(next) << next.error().debug_string();
    if (c.forgets) {
      // Lets the new worker run for a while first; without that, finding no refresh call would
      // prove little.
      ASSERT_TRUE(next_fake->wait_pumps(3));
      EXPECT_TRUE(next_fake->calls_named("refresh_token").empty());
    } else {
      ASSERT_TRUE(next_fake->wait_for_call("refresh_token"));
      EXPECT_EQ(next_fake->calls_named("refresh_token").at(0).args, "42,fake-refresh-token");
    }
  }
}

TEST(DiscordBridgeEndToEndTest, ConfirmationJustAfterTheWaitCountsAsSent) {
  std::shared_ptr<sdk::fake::FakeSdk> fake;
  // The hook needs the client, which exists only after the options have been handed over, so it
  // captures these two by reference and they are filled in before the first send.
  DiscordClient* waiting = nullptr;
  DiscordClientOptions options;
  options.confirmation_wait = std::chrono::milliseconds(1);
  // Discord answers once the wait has run out, before the send is withdrawn.
  options.on_confirmation_wait_elapsed = [&] {
    ASSERT_TRUE(fake->wait_held_sends(1));
    fake->complete_send(0, {{}, 77});
    // Spins until the client has taken the answer off its pending list, with a ten-second limit so
    // that a lost answer fails the test instead of hanging it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!waiting->pending_request_ids().empty() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::yield();
    }
  };
  RealBridge real(std::move(options));
  fake = real.fake;
  waiting = real.client.get();
  ASSERT_TRUE(discord_connect(*real.client));
  ASSERT_TRUE(real.connected());
  // Without the hold the fake would answer by itself, and the send could be confirmed before the
  // wait ran out.
  fake->hold_sends(true);

  auto sent = real.client->send_direct_message("123", "hello");
  ASSERT_TRUE(sent) << sent.error().debug_string();
  EXPECT_EQ(sent->message_id, "77");
  EXPECT_TRUE(real.client->pending_request_ids().empty());
}

}  // namespace
}  // namespace kestrum
