// The integration over the real bridge, with the bridge's fake SDK behind it.
#include <gtest/gtest.h>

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
  fake->set_relationships({sdk::Relationship{sdk::kRelationshipFriend, sdk::kRelationshipNone,
                                             sdk::User{123, "ada", "Ada", "", sdk::kUserOffline}},
                           sdk::Relationship{sdk::kRelationshipFriend, sdk::kRelationshipFriend,
                                             sdk::User{456, "bob", "Bob \"B\"", "https://a/b.png", sdk::kUserOnline}}});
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
  ASSERT_TRUE(wait_for_event(*sink, "discord://connection-changed", R"({"state":"connected"})"));
  ASSERT_TRUE(wait_for_event(*sink, "discord://friends-updated", R"({"count":2})"));

  auto status = discord_sdk_status(client).value();
  EXPECT_EQ(status["connectionState"], "connected");
  EXPECT_EQ(status["message"], "Discord est connecté.");
  EXPECT_EQ(store->entries().at("discord-social-sdk:refresh-token"), "fake-refresh-token");
  EXPECT_EQ(discord_get_current_user(client).value()["id"], "1");

  ASSERT_TRUE(discord_set_favorite(database, {"123", true}));
  auto friends = discord_list_friends(client, database, std::nullopt).value();
  ASSERT_EQ(friends.size(), 2U);
  EXPECT_EQ(friends[0]["user"]["id"], "123");  // the offline favourite first
  EXPECT_EQ(friends[0]["isFavorite"], true);
  EXPECT_EQ(friends[1]["user"]["displayName"], "Bob \"B\"");

  auto sent = discord_send_text(client, {"456", "hello @everyone", true});
  ASSERT_TRUE(sent) << sent.error().debug_string();
  EXPECT_EQ(write_json(*sent).value(), R"({"messageId":"1","retryAfterSeconds":0.0})");
  ASSERT_TRUE(fake->wait_for_call("send_user_message"));
  EXPECT_NE(fake->calls_named("send_user_message").front().args.find("hello @\u200Beveryone"), std::string::npos);
  EXPECT_EQ(write_json(get_discord_send_history(database).value()).value(), "[]");

  auto after = discord_disconnect(client).value();
  EXPECT_FALSE(store->entries().contains("discord-social-sdk:refresh-token"));
  EXPECT_EQ(write_json(discord_list_friends(client, database, std::nullopt).value()).value(), "[]");
  EXPECT_EQ(discord_get_current_user(client).value(), nullptr);
}

}  // namespace
}  // namespace kestrum
