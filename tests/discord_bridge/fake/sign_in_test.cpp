// Sign-in, resume, token expiry and disconnect, as the caller sees them.
#include "bridge_harness.h"

namespace kestrum::discord_bridge::testing {
namespace {

constexpr const char* kDenied = "Discord authorization was denied or cancelled";
constexpr const char* kExchangeFailed = "Discord OAuth token exchange failed";
constexpr const char* kRejected = "Discord rejected the OAuth token";

TEST_F(BridgeTest, SignInExchangesTheVerifierAndConnects) {
  sdk->set_relationships({friend_of(user(7, "ann"))});
  ASSERT_NE(create(), nullptr);
  sign_in();
  EXPECT_EQ(new_events(),
            (std::vector<Event>{state("authorizing"), state("connected"), user_changed(), friends_count(1)}));
  EXPECT_EQ(kestrum_discord_bridge_status(handle), KESTRUM_BRIDGE_STATUS_CONNECTED);

  EXPECT_EQ(sdk->calls_named("authorize").at(0).args, "1234,openid sdk.social_layer,challenge-1");
  // The exchange carries the verifier (not the challenge) and the SDK's redirect URI.
  EXPECT_EQ(sdk->calls_named("get_token").at(0).args, "1234,fake-code,verifier-1,http://127.0.0.1/callback");
  EXPECT_EQ(sdk->calls_named("update_token").at(0).args, "1,fake-access-token");
  EXPECT_EQ(sdk->calls_named("connect").size(), 1u);
  EXPECT_EQ(take(kestrum_discord_bridge_refresh_token(handle)), "fake-refresh-token");
}

TEST_F(BridgeTest, EachFailingSignInStepEndsWithItsTwoEvents) {
  struct Case {
    const char* name;
    void (*script)(fake::FakeSdk&);
    Event state_event;
    Event reason_event;
    int32_t status;
    const char* refresh_token;
  } cases[] = {
      {"authorization denied",
       [](fake::FakeSdk& s) {
         s.script_authorize({failure(0, "cancelled"), "", ""});
       },
       state("disconnected", kDenied), reason("authorizationDenied"), KESTRUM_BRIDGE_STATUS_DISCONNECTED, ""},
      {"exchange failed",
       [](fake::FakeSdk& s) {
         s.script_get_token({failure(400, "invalid_grant"), "", ""});
       },
       state("error", kExchangeFailed), reason("tokenExchangeFailed"), KESTRUM_BRIDGE_STATUS_ERROR, ""},
      {"token rejected", [](fake::FakeSdk& s) { s.script_update_token(failure(401, "bad token")); },
       state("error", kRejected), reason("tokenRejected"), KESTRUM_BRIDGE_STATUS_ERROR, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fresh();
    c.script(*sdk);
    ASSERT_NE(create(), nullptr);
    ASSERT_TRUE(kestrum_discord_bridge_authorize(handle));
    ASSERT_TRUE(log.wait_count(3));
    ASSERT_TRUE(settle());
    EXPECT_EQ(log.events(), (std::vector<Event>{state("authorizing"), c.state_event, c.reason_event}));
    EXPECT_EQ(kestrum_discord_bridge_status(handle), c.status);
    EXPECT_EQ(take(kestrum_discord_bridge_refresh_token(handle)), c.refresh_token);
    EXPECT_TRUE(sdk->calls_named("connect").empty());
  }
}

TEST_F(BridgeTest, ResumeRefreshesTheSavedToken) {
  ASSERT_NE(create(), nullptr);
  ASSERT_TRUE(kestrum_discord_bridge_resume(handle, "saved-token"));
  ASSERT_TRUE(wait_for_state(KESTRUM_BRIDGE_STATUS_CONNECTED));
  ASSERT_TRUE(settle());
  EXPECT_EQ(new_events(), (std::vector<Event>{state("refreshing"), state("connected"), user_changed()}));
  EXPECT_EQ(sdk->calls_named("refresh_token").at(0).args, "1234,saved-token");
  EXPECT_TRUE(sdk->calls_named("authorize").empty());
  EXPECT_EQ(take(kestrum_discord_bridge_refresh_token(handle)), "fake-refresh-token");
}

TEST_F(BridgeTest, RefusedResumeLeavesNoTokens) {
  sdk->script_refresh_token({failure(400, "invalid_grant"), "", ""});
  ASSERT_NE(create(), nullptr);
  ASSERT_TRUE(kestrum_discord_bridge_resume(handle, "stale"));
  ASSERT_TRUE(log.wait_count(3));
  ASSERT_TRUE(settle());
  EXPECT_EQ(log.events(),
            (std::vector<Event>{state("refreshing"), state("error", kExchangeFailed), reason("tokenExchangeFailed")}));
  EXPECT_EQ(take(kestrum_discord_bridge_refresh_token(handle)), "");
}

TEST_F(BridgeTest, SecondAuthorizeStartsAnotherRequestWithoutAnotherAuthorizingEvent) {
  sdk->script_authorize({failure(0, "cancelled"), "", ""});
  sdk->hold_pump();  // both tasks wait for the same turn of the worker
  ASSERT_NE(create(), nullptr);
  ASSERT_TRUE(sdk->wait_pump_held());
  ASSERT_TRUE(kestrum_discord_bridge_authorize(handle));
  ASSERT_TRUE(kestrum_discord_bridge_authorize(handle));
  sdk->release_pump();
  ASSERT_TRUE(sdk->wait_for_call("authorize", 2));
  ASSERT_TRUE(log.wait_count(5));
  ASSERT_TRUE(settle());
  EXPECT_EQ(log.events(),
            (std::vector<Event>{state("authorizing"), state("disconnected", kDenied), reason("authorizationDenied"),
                                state("disconnected", kDenied), reason("authorizationDenied")}));
}

TEST_F(BridgeTest, TokenExpiryRefreshesWithTheStoredToken) {
  ASSERT_NE(create(), nullptr);
  sign_in();
  new_events();
  sdk->script_refresh_token({{}, "second-access", "second-refresh"});
  sdk->fire_token_expired();
  ASSERT_TRUE(wait_for_state(KESTRUM_BRIDGE_STATUS_REFRESHING));
  ASSERT_TRUE(wait_for_state(KESTRUM_BRIDGE_STATUS_CONNECTED));
  ASSERT_TRUE(settle());
  EXPECT_EQ(new_events(), (std::vector<Event>{state("refreshing"), state("connected")}));
  EXPECT_EQ(sdk->calls_named("refresh_token").at(0).args, "1234,fake-refresh-token");
  EXPECT_EQ(sdk->calls_named("update_token").at(1).args, "1,second-access");
  EXPECT_EQ(take(kestrum_discord_bridge_refresh_token(handle)), "second-refresh");
}

TEST_F(BridgeTest, DisconnectClearsCachesAtOnceThenRevokes) {
  sdk->set_relationships({friend_of(user(7, "ann"))});
  ASSERT_NE(create(), nullptr);
  sign_in();
  new_events();
  ASSERT_NE(take(kestrum_discord_bridge_current_user_json(handle)), "null");

  sdk->hold_pump();
  ASSERT_TRUE(sdk->wait_pump_held());
  ASSERT_TRUE(kestrum_discord_bridge_disconnect(handle));
  // The task has not run yet; the caches are already clear.
  EXPECT_EQ(take(kestrum_discord_bridge_current_user_json(handle)), "null");
  EXPECT_EQ(take(kestrum_discord_bridge_friends_json(handle)), "[]");
  EXPECT_EQ(take(kestrum_discord_bridge_refresh_token(handle)), "fake-refresh-token");
  EXPECT_TRUE(sdk->calls_named("revoke_token").empty());
  sdk->release_pump();

  ASSERT_TRUE(wait_for_state(KESTRUM_BRIDGE_STATUS_DISCONNECTED));
  EXPECT_EQ(take(kestrum_discord_bridge_refresh_token(handle)), "");
  ASSERT_TRUE(sdk->wait_for_call("disconnect"));  // once the revocation answers
  ASSERT_TRUE(settle());
  EXPECT_EQ(sdk->calls_named("revoke_token").at(0).args, "1234,fake-access-token");
  EXPECT_EQ(new_events(), (std::vector<Event>{state("disconnected")}));
  EXPECT_EQ(kestrum_discord_bridge_status(handle), KESTRUM_BRIDGE_STATUS_DISCONNECTED);

  // With no session left, an expiry only asks for a new sign-in.
  sdk->fire_token_expired();
  ASSERT_TRUE(wait_new(1));
  ASSERT_TRUE(settle());
  EXPECT_EQ(new_events(), (std::vector<Event>{reason("sessionExpired")}));
}

TEST_F(BridgeTest, DisconnectWithoutSessionDisconnectsAtOnceAndQuietly) {
  ASSERT_NE(create(), nullptr);
  ASSERT_TRUE(kestrum_discord_bridge_disconnect(handle));
  ASSERT_TRUE(sdk->wait_for_call("disconnect"));
  ASSERT_TRUE(settle());
  EXPECT_TRUE(sdk->calls_named("revoke_token").empty());
  EXPECT_TRUE(log.events().empty());
}

// A live session survives a failed second sign-in or refresh: the state stays
// connected (with the detail), and sends keep working.
TEST_F(BridgeTest, FailureWhileConnectedKeepsTheLiveSession) {
  struct Case {
    const char* name;
    void (*script)(fake::FakeSdk&);
    bool (*start)(BridgeHandle*);
    Event first;
    Event detail;
    Event reason_event;
  } cases[] = {
      {"second sign-in cancelled",
       [](fake::FakeSdk& s) {
         s.script_authorize({failure(0, "cancelled"), "", ""});
       },
       [](BridgeHandle* h) { return kestrum_discord_bridge_authorize(h); }, state("authorizing"),
       state("connected", kDenied), reason("authorizationDenied")},
      {"resume refused",
       [](fake::FakeSdk& s) {
         s.script_refresh_token({failure(400, "invalid_grant"), "", ""});
       },
       [](BridgeHandle* h) { return kestrum_discord_bridge_resume(h, "old"); }, state("refreshing"),
       state("connected", kExchangeFailed), reason("tokenExchangeFailed")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fresh();
    ASSERT_NE(create(), nullptr);
    sign_in();
    const std::size_t before = log.events().size();
    c.script(*sdk);
    ASSERT_TRUE(c.start(handle));
    ASSERT_TRUE(log.wait_count(before + 3));
    ASSERT_TRUE(settle());
    auto events = log.events();
    EXPECT_EQ(std::vector<Event>(events.begin() + static_cast<std::ptrdiff_t>(before), events.end()),
              (std::vector<Event>{c.first, c.detail, c.reason_event}));
    EXPECT_EQ(kestrum_discord_bridge_status(handle), KESTRUM_BRIDGE_STATUS_CONNECTED);
  }
}

TEST_F(BridgeTest, ExpiredSessionWithoutRefreshTokenIsNoLongerConnectedAndKeepsNoFriends) {
  sdk->script_get_token({{}, "access-only", ""});
  sdk->set_relationships({friend_of(user(7, "ann"))});
  ASSERT_NE(create(), nullptr);
  sign_in();
  ASSERT_NE(take(kestrum_discord_bridge_friends_json(handle)), "[]");
  new_events();
  sdk->fire_token_expired();
  ASSERT_TRUE(wait_new(2));
  ASSERT_TRUE(settle());
  EXPECT_EQ(new_events(), (std::vector<Event>{state("disconnected"), reason("sessionExpired")}));
  EXPECT_EQ(kestrum_discord_bridge_status(handle), KESTRUM_BRIDGE_STATUS_DISCONNECTED);
  EXPECT_TRUE(sdk->calls_named("refresh_token").empty());
  EXPECT_EQ(take(kestrum_discord_bridge_current_user_json(handle)), "null");
  EXPECT_EQ(take(kestrum_discord_bridge_friends_json(handle)), "[]");

  // The session is over in the SDK too: what it still reports is not shown.
  EXPECT_EQ(sdk->calls_named("disconnect").size(), 1u);
  sdk->fire_relationship_groups_updated(7);
  sdk->fire_user_updated(1);
  ASSERT_TRUE(settle());
  EXPECT_EQ(new_events(), std::vector<Event>{});
  EXPECT_EQ(take(kestrum_discord_bridge_friends_json(handle)), "[]");

  // A sign-in the user then cancels leaves it disconnected, not connected with no user.
  sdk->script_authorize({failure(0, "cancelled"), "", ""});
  ASSERT_TRUE(kestrum_discord_bridge_authorize(handle));
  ASSERT_TRUE(wait_new(3));
  ASSERT_TRUE(settle());
  EXPECT_EQ(new_events(),
            (std::vector<Event>{state("authorizing"), state("disconnected", kDenied), reason("authorizationDenied")}));
  EXPECT_EQ(kestrum_discord_bridge_status(handle), KESTRUM_BRIDGE_STATUS_DISCONNECTED);
}

// The SDK's reports about a connection asked for before a disconnect (its ready, its
// friends, its user) belong to the ended session, whether they come before or after the
// revocation's answer.
TEST_F(BridgeTest, ConnectionAbandonedBeforeReadyReportsNothing) {
  for (bool revocation_first : {true, false}) {
    SCOPED_TRACE(revocation_first ? "revocation answered first" : "revocation answered last");
    fresh();
    sdk->script_connect({});  // the connection's reports are fired below, after the disconnect
    sdk->set_relationships({friend_of(user(7, "ann"))});
    if (!revocation_first) sdk->hold_revocations();
    ASSERT_NE(create(), nullptr);
    ASSERT_TRUE(kestrum_discord_bridge_authorize(handle));
    ASSERT_TRUE(sdk->wait_for_call("connect"));  // the token is handed over and accepted
    ASSERT_TRUE(kestrum_discord_bridge_disconnect(handle));
    ASSERT_TRUE(wait_for_state(KESTRUM_BRIDGE_STATUS_DISCONNECTED));
    if (revocation_first) {
      ASSERT_TRUE(sdk->wait_for_call("disconnect"));
    }
    EXPECT_EQ(new_events(), (std::vector<Event>{state("authorizing"), state("disconnected")}));

    sdk->fire_status(discord_sdk::kStatusConnecting);
    sdk->fire_status(discord_sdk::kStatusConnected);
    sdk->fire_status(discord_sdk::kStatusReady);
    sdk->fire_relationship_groups_updated(7);
    sdk->fire_user_updated(1);
    ASSERT_TRUE(settle());
    if (!revocation_first) {
      sdk->release_revocations();
      ASSERT_TRUE(sdk->wait_for_call("disconnect"));
      ASSERT_TRUE(settle());
    }
    EXPECT_EQ(new_events(), std::vector<Event>{});
    EXPECT_EQ(kestrum_discord_bridge_status(handle), KESTRUM_BRIDGE_STATUS_DISCONNECTED);
    EXPECT_EQ(take(kestrum_discord_bridge_current_user_json(handle)), "null");
    EXPECT_EQ(take(kestrum_discord_bridge_friends_json(handle)), "[]");
  }
}

// A revocation that answers after a new session has begun does not end that session.
TEST_F(BridgeTest, SlowRevocationLeavesTheNextSessionConnected) {
  sdk->hold_revocations();
  ASSERT_NE(create(), nullptr);
  sign_in();
  ASSERT_TRUE(kestrum_discord_bridge_disconnect(handle));
  ASSERT_TRUE(wait_for_state(KESTRUM_BRIDGE_STATUS_DISCONNECTED));
  ASSERT_TRUE(sdk->wait_for_call("revoke_token"));
  new_events();
  sign_in();
  new_events();

  sdk->release_revocations();
  ASSERT_TRUE(settle());
  EXPECT_EQ(new_events(), std::vector<Event>{});
  EXPECT_EQ(kestrum_discord_bridge_status(handle), KESTRUM_BRIDGE_STATUS_CONNECTED);
  EXPECT_NE(take(kestrum_discord_bridge_current_user_json(handle)), "null");
  // The first session's connection was closed when the second began, before it connected.
  const auto calls = sdk->calls();
  std::vector<std::string> order;
  for (const auto& call : calls) {
    if (call.name == "disconnect" || call.name == "connect") order.push_back(call.name);
  }
  EXPECT_EQ(order, (std::vector<std::string>{"connect", "disconnect", "connect"}));
}

// A failure marks only the token it was about: the bridge drops a refresh token the service
// refused, and keeps the session's token when the failure concerned a code, a new token the
// SDK did not take, or a refresh that failed in passing.
TEST_F(BridgeTest, RefusalDropsOnlyTheTokenItWasAbout) {
  struct Case {
    const char* name;
    void (*script)(fake::FakeSdk&);
    bool expiry;  // the session's token expires; otherwise a second sign-in starts
    Event first;
    Event detail;
    Event reason_event;
    const char* refresh_token;
  } cases[] = {
      {"refresh refused", [](fake::FakeSdk& s) { s.script_refresh_token({failure(400, "invalid_grant"), "", ""}); },
       true, state("refreshing"), state("connected", kExchangeFailed), reason("tokenExchangeFailed"), ""},
      {"refresh failed in passing",
       [](fake::FakeSdk& s) { s.script_refresh_token({failure(503, "unavailable", true), "", ""}); }, true,
       state("refreshing"), state("connected", kExchangeFailed), reason("tokenExchangeFailed"),
       "fake-refresh-token"},
      {"second sign-in's exchange refused",
       [](fake::FakeSdk& s) { s.script_get_token({failure(400, "invalid_grant"), "", ""}); }, false,
       state("authorizing"), state("connected", kExchangeFailed), reason("tokenExchangeFailed"),
       "fake-refresh-token"},
      {"second sign-in's token rejected",
       [](fake::FakeSdk& s) {
         s.script_get_token({{}, "access-2", "refresh-2"});
         s.script_update_token(failure(401, "bad token"));
       },
       false, state("authorizing"), state("connected", kRejected), reason("tokenRejected"), "fake-refresh-token"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fresh();
    ASSERT_NE(create(), nullptr);
    sign_in();
    new_events();
    c.script(*sdk);
    if (c.expiry) {
      sdk->fire_token_expired();
    } else {
      ASSERT_TRUE(kestrum_discord_bridge_authorize(handle));
    }
    ASSERT_TRUE(wait_new(3));
    ASSERT_TRUE(settle());
    EXPECT_EQ(new_events(), (std::vector<Event>{c.first, c.detail, c.reason_event}));
    EXPECT_EQ(take(kestrum_discord_bridge_refresh_token(handle)), c.refresh_token);
    // The live session's own access token is the one a disconnect takes back.
    ASSERT_TRUE(kestrum_discord_bridge_disconnect(handle));
    ASSERT_TRUE(sdk->wait_for_call("revoke_token"));
    EXPECT_EQ(sdk->calls_named("revoke_token").at(0).args, "1234,fake-access-token");
  }
}

// A saved session that cannot be renewed for a passing reason stays the bridge's token, so
// it is not forgotten; one the service refused is gone.
TEST_F(BridgeTest, ResumeKeepsItsTokenOnlyWhenNotRefused) {
  struct Case {
    discord_sdk::ClientResult result;
    const char* refresh_token;
  } cases[] = {{failure(503, "unavailable", true), "saved"},
               {failure(0, "no answer"), "saved"},
               {failure(400, "invalid_grant"), ""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.result.status);
    fresh();
    sdk->script_refresh_token({c.result, "", ""});
    ASSERT_NE(create(), nullptr);
    ASSERT_TRUE(kestrum_discord_bridge_resume(handle, "saved"));
    ASSERT_TRUE(wait_new(3));
    ASSERT_TRUE(settle());
    EXPECT_EQ(new_events(), (std::vector<Event>{state("refreshing"), state("error", kExchangeFailed),
                                                reason("tokenExchangeFailed")}));
    EXPECT_EQ(take(kestrum_discord_bridge_refresh_token(handle)), c.refresh_token);
  }
}

// Calls disconnect from inside the event callback when a given state is reported, so the
// disconnect task runs while the sign-in step that follows that state waits for Discord.
struct DisconnectOnState {
  BridgeHandle* handle = nullptr;
  std::string state_payload;
  EventLog log;

  static void callback(void* data, uint32_t kind, const char* payload, size_t len) {
    auto* self = static_cast<DisconnectOnState*>(data);
    if (kind == KESTRUM_BRIDGE_EVENT_STATE && std::string(payload, len) == self->state_payload) {
      kestrum_discord_bridge_disconnect(self->handle);
    }
    EventLog::callback(&self->log, kind, payload, len);
  }
};

TEST(BridgeSignIn, DisconnectAbandonsTheSignInUnderWay) {
  struct Case {
    const char* name;
    bool resume;
    const char* disconnect_on;  // null: queued beside the start, before Discord is asked
    bool tokens_issued;         // Discord issued tokens to the abandoned chain: they are revoked
  } cases[] = {
      {"authorization under way", false, nullptr, false},
      {"code exchange under way", false, R"({"state":"authorizing"})", true},
      {"refresh under way", true, nullptr, true},
      {"token update under way", true, R"({"state":"refreshing"})", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto sdk = std::make_shared<fake::FakeSdk>();
    sdk->set_relationships({friend_of(user(7, "ann"))});
    DisconnectOnState watcher;
    watcher.state_payload = c.disconnect_on ? c.disconnect_on : "";
    fake::install_next(sdk);
    sdk->hold_pump();  // the start (and, when queued, the disconnect) wait for one turn of the worker
    watcher.handle = kestrum_discord_bridge_create(kApplicationId, &DisconnectOnState::callback, &watcher);
    ASSERT_NE(watcher.handle, nullptr);
    ASSERT_TRUE(sdk->wait_pump_held());
    ASSERT_TRUE(c.resume ? kestrum_discord_bridge_resume(watcher.handle, "saved") : kestrum_discord_bridge_authorize(
                                                                                        watcher.handle));
    if (!c.disconnect_on) {
      ASSERT_TRUE(kestrum_discord_bridge_disconnect(watcher.handle));
    }
    sdk->release_pump();
    ASSERT_TRUE(sdk->wait_for_call("disconnect"));
    ASSERT_TRUE(sdk->wait_pumps(6));  // every late answer of Discord has come

    EXPECT_TRUE(sdk->calls_named("connect").empty());
    EXPECT_EQ(kestrum_discord_bridge_status(watcher.handle), KESTRUM_BRIDGE_STATUS_DISCONNECTED);
    EXPECT_EQ(take(kestrum_discord_bridge_refresh_token(watcher.handle)), "");
    EXPECT_EQ(take(kestrum_discord_bridge_friends_json(watcher.handle)), "[]");
    EXPECT_EQ(take(kestrum_discord_bridge_current_user_json(watcher.handle)), "null");
    for (const Event& event : watcher.log.events()) EXPECT_NE(event, state("connected"));
    const auto revoked = sdk->calls_named("revoke_token");
    ASSERT_EQ(revoked.size(), c.tokens_issued ? 1u : 0u);
    if (c.tokens_issued) {
      EXPECT_EQ(revoked[0].args, "1234,fake-access-token");
    }
    kestrum_discord_bridge_destroy(watcher.handle);
  }
}

}  // namespace
}  // namespace kestrum::discord_bridge::testing
