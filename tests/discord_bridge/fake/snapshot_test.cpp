// Connection statuses from the SDK and the user and friends snapshots.
#include "bridge_harness.h"

namespace kestrum::discord_bridge::testing {
namespace {

namespace sdk_ns = discord_sdk;

// Ready is fired straight on the fake with no sign-in first, and that report alone makes the
// bridge connected and has it read the user and friends. With no friends the expected list has two
// entries instead of three: a first empty list is not announced as a count of 0. A count of 0 does
// appear when a filled list becomes empty, as RefreshWithNothingKnownWritesEmptyTexts checks.
TEST_F(BridgeTest, FirstReadyReportSendsFriendsOnlyWhenThereAreAny) {
  struct Case {
    std::vector<sdk_ns::Relationship> relationships;
    std::vector<Event> events;
  } cases[] = {
      {{}, {state("connected"), user_changed()}},
      {{friend_of(user(7, "ann")), friend_of(user(8, "bob"))}, {state("connected"), user_changed(), friends_count(2)}},
  };
  for (const Case& c : cases) {
    fresh();
    sdk->set_relationships(c.relationships);
    ASSERT_NE(create(), nullptr);
    sdk->fire_status(sdk_ns::kStatusReady);
    ASSERT_TRUE(log.wait_count(c.events.size()));
    // The wait above ends as soon as the expected number of events has come, so settling before
    // the comparison is what lets a surplus event show up and fail it.
    ASSERT_TRUE(settle());
    EXPECT_EQ(new_events(), c.events);
    EXPECT_EQ(kestrum_discord_bridge_status(handle), KESTRUM_BRIDGE_STATUS_CONNECTED);

    // The same report again changes nothing and says nothing.
    sdk->fire_status(sdk_ns::kStatusReady);
    // No event is expected here, so there is no count to wait for.
    ASSERT_TRUE(settle());
    EXPECT_EQ(new_events(), std::vector<Event>{});
  }
}

TEST_F(BridgeTest, PresenceChangeResendsTheSameCount) {
  sdk->set_relationships({friend_of(user(7, "ann")), friend_of(user(8, "bob"))});
  ASSERT_NE(create(), nullptr);
  sdk->fire_status(sdk_ns::kStatusReady);
  ASSERT_TRUE(log.wait_count(3));
  new_events();

  // Only ann's presence differs, and bob and the length of the list stay as they were. The friends
  // event therefore means that the list's content changed, not its size.
  sdk->set_relationships({friend_of(user(7, "ann", sdk_ns::kUserIdle)), friend_of(user(8, "bob"))});
  sdk->fire_relationship_groups_updated(7);
  // wait_count counts from the start of the log, including events new_events has already handed
  // out: three came with ready, so this one is the fourth.
  ASSERT_TRUE(log.wait_count(4));
  ASSERT_TRUE(settle());
  EXPECT_EQ(new_events(), std::vector<Event>{friends_count(2)});
  EXPECT_NE(take(kestrum_discord_bridge_friends_json(handle)).find(R"("presence":"idle")"), std::string::npos);
}

TEST_F(BridgeTest, FriendsTextKeepsOnlyFriendsWithAUser) {
  using R = sdk_ns::RelationshipType;
  const auto blocked = static_cast<int32_t>(2), pending = static_cast<int32_t>(3);
  // The first field is the Discord relationship and the second the in-game one. A row is kept when
  // either says friend and it has a user: the first alone gives "discord", the second alone
  // "game", both "discordAndGame". The second row fails on both fields, the last on its missing
  // user.
  sdk->set_relationships({
      {R::kRelationshipFriend, R::kRelationshipNone, user(1, "d", sdk_ns::kUserOnline, "https://cdn/d.gif")},
      {blocked, pending, user(2, "blocked")},
      {R::kRelationshipNone, R::kRelationshipFriend, user(3, "g", sdk_ns::kUserDoNotDisturb)},
      {R::kRelationshipFriend, R::kRelationshipFriend, user(4, "b", sdk_ns::kUserStreaming)},
      {R::kRelationshipFriend, R::kRelationshipNone, std::nullopt},
  });
  ASSERT_NE(create(), nullptr);
  // No status has been fired, so this refresh alone fills both snapshots.
  ASSERT_TRUE(kestrum_discord_bridge_refresh_friends(handle));
  ASSERT_TRUE(log.wait_count(2));
  ASSERT_TRUE(settle());
  EXPECT_EQ(
      take(kestrum_discord_bridge_friends_json(handle)),
      R"([{"user":{"id":"1","username":"d","displayName":"d Display","avatarUrl":"https://cdn/d.gif","isBot":false},)"
      R"("relationshipKind":"discord","presence":"online","isFavorite":false},)"
      R"({"user":{"id":"3","username":"g","displayName":"g Display","avatarUrl":null,"isBot":false},)"
      R"("relationshipKind":"game","presence":"doNotDisturb","isFavorite":false},)"
      R"({"user":{"id":"4","username":"b","displayName":"b Display","avatarUrl":null,"isBot":false},)"
      R"("relationshipKind":"discordAndGame","presence":"online","isFavorite":false}])");
  EXPECT_EQ(take(kestrum_discord_bridge_current_user_json(handle)),
            R"({"id":"1","username":"kestrum","displayName":"Kestrum","avatarUrl":null,"isBot":false})");
  // The count is that of the listed friends, three, not of the five relationships the SDK holds.
  EXPECT_EQ(new_events(), (std::vector<Event>{user_changed(), friends_count(3)}));
  // Avatars are asked for as GIF when animated, WebP otherwise.
  EXPECT_EQ(sdk->calls_named("avatar_url").at(0).args, "1,0,1");
}

// Each status becomes one friend, with ids 100 to 107 and 142, so one refresh covers the whole
// table. The checks then rely on the friends text keeping the order in which the relationships
// were given.
TEST_F(BridgeTest, PresenceFollowsTheUserStatus) {
  struct Case {
    int32_t status;
    const char* presence;
  } cases[] = {{0, "online"},  {1, "offline"}, {2, "unknown"}, {3, "idle"},    {4, "doNotDisturb"},
               {5, "offline"}, {6, "online"},  {7, "unknown"}, {42, "unknown"}};
  std::vector<sdk_ns::Relationship> relationships;
  for (const Case& c : cases)
    relationships.push_back(friend_of(user(100 + static_cast<uint64_t>(c.status), "u", c.status)));
  sdk->set_relationships(relationships);
  ASSERT_NE(create(), nullptr);
  ASSERT_TRUE(kestrum_discord_bridge_refresh_friends(handle));
  ASSERT_TRUE(log.wait_count(2));
  const std::string friends = take(kestrum_discord_bridge_friends_json(handle));
  std::size_t at = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    at = friends.find(R"("presence":")", at);
    ASSERT_NE(at, std::string::npos);
    // The compared length takes in the closing quote. For "online" that is 12 characters of key, 6
    // of value and 1 quote, 19 in all; without the quote, a longer value with the same beginning
    // would pass.
    EXPECT_EQ(friends.compare(at, std::string(R"("presence":")").size() + std::string(c.presence).size() + 1,
                              std::string(R"("presence":")") + c.presence + "\""),
              0);
    // Stepping past the match makes the next search find the following friend instead of this one
    // again.
    ++at;
  }
}

TEST_F(BridgeTest, ConnectionStatusesMapToStates) {
  sdk->set_relationships({friend_of(user(7, "ann"))});
  ASSERT_NE(create(), nullptr);
  // Out of range, or on the way without an error: nothing at all.
  sdk->fire_status(-1);
  // This one carries an error as well and still yields nothing, so an unknown status is dropped
  // whatever error comes with it.
  sdk->fire_status(7, 1, 1);
  sdk->fire_status(sdk_ns::kStatusConnecting);
  sdk->fire_status(sdk_ns::kStatusHttpWait);
  ASSERT_TRUE(settle());
  EXPECT_EQ(new_events(), std::vector<Event>{});
  EXPECT_EQ(kestrum_discord_bridge_status(handle), KESTRUM_BRIDGE_STATUS_DISCONNECTED);

  // An error is reported each time, even with the same detail.
  sdk->fire_status(sdk_ns::kStatusConnecting, 1, -42);
  // The status differs from the one before, but the text is built from the last argument alone, so
  // both events read the same.
  sdk->fire_status(sdk_ns::kStatusReconnecting, 1, -42);
  ASSERT_TRUE(log.wait_count(2));
  EXPECT_EQ(new_events(), (std::vector<Event>{state("error", "Discord connection error -42"),
                                              state("error", "Discord connection error -42")}));

  sdk->fire_status(sdk_ns::kStatusReady);
  ASSERT_TRUE(log.wait_count(5));
  EXPECT_EQ(new_events(), (std::vector<Event>{state("connected"), user_changed(), friends_count(1)}));

  // A lost connection clears the caches without friends or user events.
  sdk->fire_status(sdk_ns::kStatusDisconnected);
  ASSERT_TRUE(log.wait_count(6));
  ASSERT_TRUE(settle());
  EXPECT_EQ(new_events(), std::vector<Event>{state("disconnected")});
  EXPECT_EQ(take(kestrum_discord_bridge_current_user_json(handle)), "null");
  EXPECT_EQ(take(kestrum_discord_bridge_friends_json(handle)), "[]");
}

// User 55 is not the current user, whose id is 1. The first update also takes the first snapshot,
// so user_changed comes ahead of the update event. The second finds the same snapshot and sends
// the update event only.
TEST_F(BridgeTest, UserUpdateFollowsItsSnapshotEvents) {
  ASSERT_NE(create(), nullptr);
  sdk->fire_user_updated(55);
  ASSERT_TRUE(log.wait_count(2));
  sdk->fire_user_updated(55);  // nothing changed: only kind 3
  ASSERT_TRUE(log.wait_count(3));
  ASSERT_TRUE(settle());
  const Event updated{KESTRUM_BRIDGE_EVENT_USER_UPDATED, R"({"userId":"55"})"};
  EXPECT_EQ(new_events(), (std::vector<Event>{user_changed(), updated, updated}));
}

TEST_F(BridgeTest, RefreshWithNothingKnownWritesEmptyTexts) {
  sdk->set_relationships({friend_of(user(7, "ann"))});
  ASSERT_NE(create(), nullptr);
  // The caches must hold a user and a friend first, since the later events come from the change to
  // nothing.
  ASSERT_TRUE(kestrum_discord_bridge_refresh_friends(handle));
  ASSERT_TRUE(log.wait_count(2));
  new_events();
  sdk->set_current_user(std::nullopt);
  sdk->set_relationships({});
  ASSERT_TRUE(kestrum_discord_bridge_refresh_friends(handle));
  ASSERT_TRUE(log.wait_count(4));
  ASSERT_TRUE(settle());
  EXPECT_EQ(new_events(), (std::vector<Event>{user_changed(), friends_count(0)}));
  EXPECT_EQ(take(kestrum_discord_bridge_current_user_json(handle)), "null");
  EXPECT_EQ(take(kestrum_discord_bridge_friends_json(handle)), "[]");
}

}  // namespace
}  // namespace kestrum::discord_bridge::testing
