/*
 * Exercises the Discord client against a scripted bridge, a credential store in memory and a clock
 * the tests move by hand. Tests set what the bridge will report, call the client, and then fire
 * numbered events as the bridge would, reading the outcome from results, the event sink and the
 * recorded calls. A send waits in the background until an event with its request id, a disconnect
 * or a time-out ends it. The saved refresh token is shared state between status, connect,
 * disconnect and the events, so the order of those calls matters in the session tests.
 * Configuration parsing is tested apart, without a client.
 */
#include "discord/client.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "core/uuid.h"
#include "discord/discord_errors.h"
#include "support/discord_client_fixture.h"

namespace kestrum {
namespace {

using testing::DiscordClientFixture;
using testing::get_within;
using testing::MemoryCredentialStore;
using namespace std::chrono_literals;

// The store key of the refresh token, which the tests use to plant a session or look for one.
constexpr std::string_view kEntry = "discord-social-sdk:refresh-token";

TEST(DiscordConfigTest, ApplicationIdFromTheVariable) {
  const std::string not_decimal(errors::kDiscordApplicationIdNotDecimalMessage);
  const std::string zero(errors::kDiscordApplicationIdZeroMessage);
  // 18446744073709551616 is 2^64, one more than the id type can hold, and it gets the same message
  // as text that is not decimal. Zero in any spelling has a message of its own.
  const std::vector<std::pair<std::string, std::string>> refused = {
      {" 42", not_decimal}, {"42 ", not_decimal}, {"-42", not_decimal}, {"+", not_decimal},
      {"-", not_decimal},   {"", not_decimal},    {"4x2", not_decimal}, {"18446744073709551616", not_decimal},
      {"++1", not_decimal}, {"0", zero},          {"+0", zero},         {"000", zero},
  };
  for (const auto& [value, message] : refused) {
    // A usable fallback of 7 is offered every time, so each refusal also shows that a bad variable
    // is not quietly replaced by it.
    auto parsed = parse_discord_application_id(value, 7);
    ASSERT_FALSE(parsed) << value;
    EXPECT_EQ(parsed.error().code(), errors::kDiscordApplicationIdInvalid);
    EXPECT_EQ(parsed.error().message(), message) << value;
    EXPECT_FALSE(parsed.error().recoverable());
  }
  EXPECT_EQ(parse_discord_application_id("+42", std::nullopt).value(), 42U);
  EXPECT_EQ(parse_discord_application_id("18446744073709551615", std::nullopt).value(), UINT64_MAX);
  EXPECT_EQ(parse_discord_application_id(std::nullopt, 7).value(), 7U);
  // Having no id at all is a valid outcome with an empty value, not an error; the client can be
  // made without one.
  EXPECT_EQ(parse_discord_application_id(std::nullopt, std::nullopt).value(), std::nullopt);
}

TEST(DiscordConfigTest, RedirectUriMustBeTheFixedOne) {
  EXPECT_EQ(parse_discord_redirect_uri(std::nullopt).value(), "http://127.0.0.1/callback");
  EXPECT_EQ(parse_discord_redirect_uri("http://127.0.0.1/callback").value(), "http://127.0.0.1/callback");
  // The comparison is exact: a trailing slash, upper case in the scheme or a leading space is
  // enough to be refused. An empty value is refused too and does not count as absent.
  for (std::string_view bad :
       {"http://127.0.0.1/callback/", "HTTP://127.0.0.1/callback", "", " http://127.0.0.1/callback"}) {
    auto parsed = parse_discord_redirect_uri(bad);
    ASSERT_FALSE(parsed) << bad;
    EXPECT_EQ(parsed.error().code(), errors::kDiscordRedirectUriInvalid);
    EXPECT_EQ(parsed.error().message(), errors::kDiscordRedirectUriInvalidMessage);
  }
}

// Sets one environment variable for the scope and puts the old value back.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    // The old value is copied at once, because the pointer from getenv may no longer be valid
    // after the variable is changed.
    if (const char* old = std::getenv(name)) old_ = old;
    // A null value removes the variable, which lets a test see the defaults whatever the machine
    // has set.
    value ? setenv(name, value, 1) : unsetenv(name);
  }
  // A variable that was unset before is unset again rather than left empty, since the two are
  // parsed differently.
  ~ScopedEnv() { old_ ? setenv(name_, old_->c_str(), 1) : unsetenv(name_); }

 private:
  // Kept as a pointer and used again in the destructor, so the name must outlive the object;
  // string literals do.
  const char* name_;
  std::optional<std::string> old_;
};

TEST_F(DiscordClientFixture, ClientNewReadsTheEnvironmentAndTheApplicationIdErrorWins) {
  {
    ScopedEnv id("KESTRUM_DISCORD_APPLICATION_ID", "+42");
    ScopedEnv uri("KESTRUM_DISCORD_REDIRECT_URI", nullptr);
    auto made = discord_client_new(bridge.api(), sink, store);
    ASSERT_TRUE(made) << made.error().debug_string();
    EXPECT_EQ((*made)->application_id(), 42U);
    EXPECT_EQ(bridge.created_with_application_id(), 42U);
  }
  {
    ScopedEnv id("KESTRUM_DISCORD_APPLICATION_ID", "x");
    // Both variables are bad here, and only the id's error may come out.
    ScopedEnv uri("KESTRUM_DISCORD_REDIRECT_URI", "http://127.0.0.1/callback/");
    auto made = discord_client_new(bridge.api(), sink, store);
    ASSERT_FALSE(made);
    EXPECT_EQ(made.error().code(), errors::kDiscordApplicationIdInvalid);
  }
  {
    ScopedEnv id("KESTRUM_DISCORD_APPLICATION_ID", "1");
    ScopedEnv uri("KESTRUM_DISCORD_REDIRECT_URI", "http://127.0.0.1/callback/");
    EXPECT_EQ(discord_client_new(bridge.api(), sink, store).error().code(), errors::kDiscordRedirectUriInvalid);
  }
}

TEST_F(DiscordClientFixture, SavedSessionIsResumedOnlyWhenUsable) {
  struct Case {
    std::string name;
    std::optional<std::string> saved;
    std::optional<std::uint64_t> application_id;
    bool store_fails;
    bool resumed;
  };
  // Just the first case has everything a resume needs. An empty token and one with a NUL inside
  // count as unusable, and a failing store is treated like a missing entry: the client is still
  // made.
  const std::vector<Case> cases = {
      {"token", "tok", 42, false, true},
      {"empty token", "", 42, false, false},
      {"token with NUL", std::string("t\0k", 3), 42, false, false},
      {"no entry", std::nullopt, 42, false, false},
      {"no application id", "tok", std::nullopt, false, false},
      {"store fails", "tok", 42, true, false},
  };
  for (const auto& c : cases) {
    // A bridge of its own for each case keeps the call counts below from adding up across rounds.
    testing::ScriptedBridge local;
    auto local_store = std::make_shared<MemoryCredentialStore>();
    if (c.saved) local_store->put(std::string(kEntry), *c.saved);
    if (c.store_fails) local_store->fail(MemoryCredentialStore::Operation::kGet);
    auto made = DiscordClient::create(local.api(), c.application_id, "http://127.0.0.1/callback", sink, local_store);
    ASSERT_TRUE(made) << c.name;
    const auto calls = local.calls();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "resume tok"), c.resumed ? 1 : 0) << c.name;
    // One call is recorded in every case, and a resume adds the second.
    EXPECT_EQ(calls.size(), c.resumed ? 2U : 1U) << c.name;
    auto status = (*made)->status();
    ASSERT_TRUE(status);
    EXPECT_EQ(status->connection_state, DiscordConnectionState::kDisconnected);
  }
}

TEST_F(DiscordClientFixture, BridgeThatCannotStartFailsTheClientAndTearDownDestroysTheBridge) {
  bridge.fail_create = true;
  auto made = DiscordClient::create(bridge.api(), 42, "http://127.0.0.1/callback", sink, store);
  ASSERT_FALSE(made);
  EXPECT_EQ(made.error().code(), errors::kDiscordBridgeInitFailed);
  EXPECT_EQ(made.error().message(), errors::kDiscordBridgeInitFailedMessage);
  EXPECT_FALSE(made.error().recoverable());

  // The bridge is shared with the first half of the test, so creation has to be allowed again
  // before make_client.
  bridge.fail_create = false;
  make_client();
  client.reset();
  EXPECT_TRUE(bridge.destroyed());
  EXPECT_EQ(bridge.outstanding_strings(), 0);
}

// ---- events

TEST_F(DiscordClientFixture, EventContextOutlivesTheBridge) {
  make_client();
  // An event delivered while the bridge is being destroyed still finds its context (freed
  // first, this is a use after free the sanitizers report).
  bridge.during_destroy = [this] { bridge.fire(2, R"({"count":1})"); };
  // Runs the hook above, which fires an event from inside the bridge's destruction.
  client.reset();
  ASSERT_TRUE(bridge.destroyed());
  const auto events = testing::event_texts(*sink);
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back(), std::make_pair(std::string("discord://friends-updated"), std::string(R"({"count":1})")));
}

TEST_F(DiscordClientFixture, EventsAreForwardedUnderTheirNames) {
  make_client();
  // Kinds 1 to 8 have names; 0 and 9 lie just outside and must add nothing to the expected list.
  for (std::uint32_t kind = 0; kind <= 9; ++kind) bridge.fire(kind, R"({"x":1})");
  bridge.fire(2, "not json");
  // A valid value followed by more text is as invalid as no JSON at all. In both cases the event
  // is still raised under its name, with a marker in place of the payload.
  bridge.fire(2, "[1] [2]");
  bridge.fire_bytes(1, "\"\xff\"", 3);  // not UTF-8: nothing at all
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"discord://connection-changed", R"({"x":1})"},
      {"discord://friends-updated", R"({"x":1})"},
      {"discord://presence-updated", R"({"x":1})"},
      {"discord://message-sent", R"({"x":1})"},
      {"discord://message-failed", R"({"x":1})"},
      {"discord://rate-limited", R"({"x":1})"},
      {"discord://auth-required", R"({"x":1})"},
      {"discord://current-user-updated", R"({"x":1})"},
      {"discord://friends-updated", R"({"invalidPayload":true})"},
      {"discord://friends-updated", R"({"invalidPayload":true})"},
  };
  EXPECT_EQ(testing::event_texts(*sink), expected);
}

TEST_F(DiscordClientFixture, RateLimitEventSetsTheDeadlineAndFailsTheWaitingSend) {
  struct Case {
    std::string retry;  // the field as the bridge writes it, or empty when absent
    std::chrono::milliseconds deadline;
    double context;
  };
  // The deadline is held between one second and two hours: 0.2 waits 1000 ms and 10000 waits 7200
  // s, while a missing or zero hint also waits one second. The error's context carries the figure
  // as received, so it stays 0.2 or 10000.
  const std::vector<Case> cases = {{",\"retryAfterSeconds\":0.200000", 1000ms, 0.2},
                                   {",\"retryAfterSeconds\":10000.000000", 7200s, 10000},
                                   {"", 1000ms, 0},
                                   {",\"retryAfterSeconds\":0.000000", 1000ms, 0}};
  bridge.status = 3;
  make_client();
  for (const auto& c : cases) {
    auto send = start_send();
    answer(6, ",\"httpStatus\":429" + c.retry);
    auto result = get_within(send);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().code(), errors::kDiscordRateLimited);
    EXPECT_EQ(result.error().message(), errors::kDiscordRateLimitedMessage);
    EXPECT_EQ(result.error().context().at("retryAfterSeconds"), c.context) << c.retry;

    // Checked one millisecond before the deadline and then right on it, so the limit is seen to
    // end at exactly that moment.
    advance(c.deadline - 1ms);
    EXPECT_TRUE(client->rate_limit_state().limited) << c.retry;
    // Ending the limit here also lets the next round send, since a limited client refuses before
    // it posts anything.
    advance(1ms);
    EXPECT_EQ(client->rate_limit_state(), DiscordRateLimitState{}) << c.retry;
  }
}

TEST_F(DiscordClientFixture, SendOutcomesFromEvents) {
  struct Case {
    std::string name;
    std::uint32_t kind;
    std::string fields;
    std::string code;
    std::string message;
    bool recoverable;
    // Left empty for the cases where the error is not a plain refusal and the code in its context
    // is not looked at.
    std::optional<int> discord_error_code;
  };
  // A missing message is replaced by a default text, but an empty one is passed on as it is. A
  // missing error code reads as 0 and a missing retryable as false. Status 429 turns a failure
  // into a rate limit, and a success without a message id still fails the send.
  const std::vector<Case> cases = {
      {"not connected at the bridge", 5, R"(,"message":"Discord is not connected")", "DISCORD_MESSAGE_FAILED",
       "Discord is not connected", false, 0},
      {"only a request id", 5, "", "DISCORD_MESSAGE_FAILED", "Discord refused the direct message.", false, 0},
      {"no message, retryable", 5, R"(,"errorCode":0,"httpStatus":0,"retryable":true,"retryAfterSeconds":0.000000)",
       "DISCORD_MESSAGE_FAILED", "Discord refused the direct message.", true, 0},
      {"empty message kept", 5, R"(,"errorCode":50007,"message":"")", "DISCORD_MESSAGE_FAILED", "", false, 50007},
      {"429 on a failure", 5, R"(,"httpStatus":429,"retryAfterSeconds":2.000000,"message":"slow")",
       "DISCORD_RATE_LIMITED", "Discord temporarily limited message sending.", true, std::nullopt},
      {"sent without id", 4, R"(,"errorType":0,"errorCode":0,"httpStatus":200,"retryable":false)",
       "DISCORD_NATIVE_ERROR", "Discord did not return a message ID.", true, std::nullopt},
  };
  bridge.status = 3;
  make_client();
  for (const auto& c : cases) {
    auto send = start_send();
    // The answer goes to the latest request, and the event kind decides whether it reads as sent
    // or failed.
    answer(c.kind, c.fields);
    auto result = get_within(send);
    ASSERT_FALSE(result) << c.name;
    EXPECT_EQ(result.error().code(), c.code) << c.name;
    EXPECT_EQ(result.error().message(), c.message) << c.name;
    EXPECT_EQ(result.error().recoverable(), c.recoverable) << c.name;
    if (c.discord_error_code) {
      EXPECT_EQ(result.error().context().at("discordErrorCode"), *c.discord_error_code);
    }
  }
  // A 429 on a failure event does not block the next send.
  EXPECT_FALSE(client->rate_limit_state().limited);
  EXPECT_TRUE(client->pending_request_ids().empty());
}

TEST_F(DiscordClientFixture, ConfirmedSendCarriesTheMessageIdAndRetryHint) {
  bridge.status = 3;
  make_client();
  auto send = start_send("0123", "hi");
  EXPECT_EQ(bridge.sends().back().recipient_id, "0123");  // the text as given, not the number
  EXPECT_TRUE(is_uuid_text(last_request_id()));
  answer(
      4,
      R"(,"messageId":"77","errorType":0,"errorCode":0,"httpStatus":200,"retryable":false,"retryAfterSeconds":1.500000)");
  auto sent = get_within(send);
  ASSERT_TRUE(sent) << sent.error().debug_string();
  EXPECT_EQ(sent->message_id, "77");
  // 1.5 has an exact binary form, so comparing the float for equality is sound here.
  EXPECT_EQ(sent->retry_after_seconds, 1.5F);

  // An answer that names no waiting send only raises its page event.
  const auto before = sink->events().size();
  bridge.fire(4, R"({"requestId":"nobody","messageId":"1"})");
  // Exactly one more event: the page hears of the answer although no send was waiting for it.
  EXPECT_EQ(sink->events().size(), before + 1);
}

TEST_F(DiscordClientFixture, UnreadableSendResultLeavesTheSendToItsTimeOut) {
  bridge.status = 3;
  make_client(42, 200ms);
  auto send = start_send();
  // The error code must be a whole number, so 1.5 makes the result unreadable although the request
  // id is right. The send is then neither completed nor failed by it.
  answer(4, R"(,"errorCode":1.5)");
  bridge.fire_bytes(4, "\xff", 1);
  auto result = get_within(send);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().code(), errors::kDiscordSendTimeout);
}

TEST_F(DiscordClientFixture, AuthRequiredForgetsTheSessionForThreeReasons) {
  make_client();
  // The bridge holds no refresh token in this test, which matters: the first three reasons spare
  // the saved session when the bridge still has one.
  const std::vector<std::pair<std::string, bool>> reasons = {{"tokenRejected", true},
                                                             {"sessionExpired", true},
                                                             {"tokenExchangeFailed", true},
                                                             {"authorizationDenied", false},
                                                             {"other", false}};
  for (const auto& [reason, forgets] : reasons) {
    // Put back for every reason, since a round that forgets the session would leave nothing for
    // the next one to check.
    store->put(std::string(kEntry), "tok");
    bridge.fire(7, R"({"reason":")" + reason + "\"}");
    EXPECT_EQ(store->entries().contains(std::string(kEntry)), !forgets) << reason;
  }
}

// ---- status, connect, disconnect

TEST_F(DiscordClientFixture, StatusMessagesByState) {
  make_client();
  // Numbers are the bridge's own state values, and the client's enum has to keep the same ones, as
  // the cast below relies on it.
  const std::vector<std::pair<std::int32_t, std::string>> states = {
      {1, "Discord Social SDK est prêt à se connecter."},
      {2, "Discord Social SDK est prêt à se connecter."},
      {4, "Restauration de la session Discord…"},
      {6, "Discord Social SDK est prêt à se connecter."},
      {3, "Discord est connecté."},
  };
  for (const auto& [number, message] : states) {
    bridge.status = number;
    auto status = client->status();
    ASSERT_TRUE(status);
    EXPECT_EQ(status->message, message) << number;
    EXPECT_EQ(static_cast<int>(status->connection_state), number);
    EXPECT_TRUE(status->available && status->configured && status->application_id_configured);
    EXPECT_EQ(status->build_mode, "real");
    EXPECT_EQ(status->sdk_version, "provided");
  }
  EXPECT_TRUE(store->entries().empty());  // connected with an empty token: nothing written
}

TEST_F(DiscordClientFixture, NoApplicationId) {
  make_client(std::nullopt);
  bridge.status = 3;
  auto status = client->status().value();
  EXPECT_FALSE(status.configured);
  EXPECT_FALSE(status.application_id_configured);
  // The bridge already says it is connected, yet the missing id decides the message, so
  // configuration is looked at before the state.
  EXPECT_EQ(status.message, "Configure KESTRUM_DISCORD_APPLICATION_ID before connecting Discord.");
  auto connect = client->connect();
  ASSERT_FALSE(connect);
  EXPECT_EQ(connect.error().code(), errors::kDiscordNotConfigured);
  EXPECT_EQ(connect.error().message(), errors::kDiscordNotConfiguredMessage);
  EXPECT_FALSE(connect.error().recoverable());
  // The bridge is told 0 when there is no id. That cannot clash with a real one, because parsing
  // refuses a configured zero.
  EXPECT_EQ(bridge.created_with_application_id(), 0U);
}

TEST_F(DiscordClientFixture, BuildWithoutTheSdk) {
  bridge.build_info = R"({"mode":"absent","sdkVersion":null})";
  bridge.status = 0;
  bridge.accept = false;
  make_client();
  auto status = client->status().value();
  EXPECT_FALSE(status.available);
  EXPECT_FALSE(status.configured);
  EXPECT_EQ(status.connection_state, DiscordConnectionState::kSdkUnavailable);
  EXPECT_EQ(status.message, "Discord Social SDK indisponible dans cet environnement");
  EXPECT_EQ(client->connect().error().code(), errors::kDiscordSdkUnavailable);
  EXPECT_EQ(client->connect().error().message(), errors::kDiscordSdkUnavailableMessage);
  // Connecting names the missing SDK, while the send and the refresh only report that there is no
  // connection. Reading the friends still succeeds and gives an empty list.
  EXPECT_EQ(client->send_direct_message("1", "x").error().code(), errors::kDiscordNotConnected);
  EXPECT_EQ(client->request_friends_refresh().error().code(), errors::kDiscordNotConnected);
  EXPECT_TRUE(client->bridge_friends().value().empty());
}

TEST_F(DiscordClientFixture, ConnectStartsASignInInAnyState) {
  bridge.status = 3;
  make_client();
  // The state is already connected, so a second call must start another authorization rather than
  // return early.
  ASSERT_TRUE(client->connect());
  EXPECT_EQ(bridge.calls().back(), "authorize");
  bridge.accept = false;
  auto refused = client->connect();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code(), errors::kDiscordNativeError);
  EXPECT_EQ(refused.error().message(), "Discord authorization could not be started.");
}

TEST_F(DiscordClientFixture, SessionIsSavedOncePerSignInAndRetriedAfterAFailedWrite) {
  bridge.status = 3;
  bridge.refresh_token = "refresh-1";
  make_client();
  store->fail(MemoryCredentialStore::Operation::kSet);
  for (int i = 0; i < 2; ++i) {
    // A failed write does not fail the status call; it only changes the message, and the next call
    // tries again.
    EXPECT_EQ(client->status()->message, "Discord est connecté, mais la session n'a pas pu être enregistrée.");
  }
  store->stop_failing();
  EXPECT_EQ(client->status()->message, "Discord est connecté.");
  EXPECT_EQ(client->status()->message, "Discord est connecté.");
  auto writes = [&] {
    const auto calls = store->calls();
    return std::count(calls.begin(), calls.end(), "set " + std::string(kEntry));
  };
  // Two failed writes and the one that succeeded. The fourth status call wrote nothing, because
  // the session counted as saved by then.
  EXPECT_EQ(writes(), 3);
  EXPECT_EQ(store->entries().at(std::string(kEntry)), "refresh-1");
  EXPECT_EQ(bridge.zeroed_on_free(), std::vector<std::string>(3, "refresh-1"));  // every copy wiped before free

  // Another connected event does not by itself cause a save, so the count stays at 3.
  bridge.fire(1, R"({"state":"connected"})");
  ASSERT_TRUE(client->status());
  EXPECT_EQ(writes(), 3);
  bridge.refresh_token = "refresh-2";
  // A refreshing event makes the client ready to save once more. The reported status stays 3
  // throughout, so it is the event and not a change of status that does this.
  bridge.fire(1, R"({"state":"refreshing"})");
  ASSERT_TRUE(client->status());
  EXPECT_EQ(writes(), 4);
  EXPECT_EQ(store->entries().at(std::string(kEntry)), "refresh-2");
}

// A refusal marks only the token it was about. The bridge drops a refused refresh token and
// keeps the session's own when the failure concerned something else, so what it holds at
// the event tells whether the saved session was the one refused.
TEST_F(DiscordClientFixture, RefusalForgetsTheSavedSessionOnlyWhenItsTokenWasRefused) {
  struct Case {
    const char* reason;
    const char* held_after;  // the bridge's refresh token once the failure is reported
    bool forgets;
  } cases[] = {
      {"tokenExchangeFailed", "", true},
      {"tokenRejected", "", true},
      {"sessionExpired", "", true},
      {"tokenExchangeFailed", "live-token", false},  // a code, or a refresh failing in passing
      {"tokenRejected", "live-token", false},        // a second sign-in's new token
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.reason) + " holding \"" + c.held_after + "\"");
    bridge.status = 3;
    bridge.refresh_token = "live-token";
    // The bridge and the store belong to the fixture and are shared by all rounds; only the client
    // is new.
    make_client();
    ASSERT_TRUE(client->status());
    ASSERT_EQ(store->entries().at(std::string(kEntry)), "live-token");

    // The failure is reported while the SDK's session stays live.
    bridge.fire(1, R"({"state":"refreshing"})");
    // Must be set before the failure events, because the client looks at the token the bridge
    // holds when it hears of the refusal.
    bridge.refresh_token = c.held_after;
    bridge.fire(1, R"({"state":"connected","detail":"Discord OAuth token exchange failed"})");
    bridge.fire(7, R"({"reason":")" + std::string(c.reason) + "\"}");
    // Asked twice so that a token wrongly written back by the first status call is seen by the
    // second round.
    for (int i = 0; i < 2; ++i) {
      EXPECT_EQ(client->status()->message, "Discord est connecté.");
      EXPECT_EQ(store->entries().contains(std::string(kEntry)), !c.forgets);
    }
    if (!c.forgets) {
      EXPECT_EQ(store->entries().at(std::string(kEntry)), "live-token");
    }

    // A later sign-in brings a token the service accepted: that one is saved.
    bridge.refresh_token = "accepted";
    bridge.fire(1, R"({"state":"authorizing"})");
    bridge.fire(1, R"({"state":"connected"})");
    ASSERT_TRUE(client->status());
    EXPECT_EQ(store->entries().at(std::string(kEntry)), "accepted");
    // The client goes before the entry is deleted, so the next case begins with an empty store and
    // no live client.
    client.reset();
    (void)store->delete_entry(kEntry);
  }
}

TEST_F(DiscordClientFixture, DisconnectEndsWaitingSendsLiftsTheLimitAndNeverSavesAgain) {
  bridge.status = 3;
  bridge.refresh_token = "refresh-1";
  make_client();
  ASSERT_TRUE(client->status());
  ASSERT_EQ(store->entries().count(std::string(kEntry)), 1U);

  auto send = start_send();
  // Carries another request's id, so it sets the limit for the whole client but leaves the waiting
  // send alone; only the disconnect may end that one.
  bridge.fire(6, R"({"requestId":"other","retryAfterSeconds":60.000000})");
  ASSERT_TRUE(client->rate_limit_state().limited);

  ASSERT_TRUE(client->disconnect());
  auto ended = get_within(send);
  ASSERT_FALSE(ended);
  EXPECT_EQ(ended.error().code(), errors::kDiscordNotConnected);
  EXPECT_EQ(ended.error().message(), errors::kDiscordNotConnectedMessage);
  EXPECT_FALSE(client->rate_limit_state().limited);
  EXPECT_TRUE(client->pending_request_ids().empty());
  EXPECT_FALSE(store->entries().contains(std::string(kEntry)));

  // The bridge still says "connected" for a moment: no status writes the token back.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(client->status()->message, "Discord est connecté.");
  bridge.fire(1, R"({"state":"connected"})");
  ASSERT_TRUE(client->status());
  // Neither the status calls nor a fresh connected event may save the token again: after a
  // disconnect, saving stays off until connect is called.
  EXPECT_FALSE(store->entries().contains(std::string(kEntry)));

  // A new sign-in saves again.
  ASSERT_TRUE(client->connect());
  ASSERT_TRUE(client->status());
  // The bridge never stopped reporting connected, so the call to connect is what allowed this
  // save.
  EXPECT_TRUE(store->entries().contains(std::string(kEntry)));
}

TEST_F(DiscordClientFixture, DisconnectFailures) {
  bridge.status = 3;
  make_client();
  store->put(std::string(kEntry), "tok");
  // Only deletion fails. The store's error is returned, but the bridge has been told to disconnect
  // and the waiting send has ended by then.
  store->fail(MemoryCredentialStore::Operation::kDelete);
  auto send = start_send();
  auto failed = client->disconnect();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().code(), errors::kCredentialStoreError);  // the store's error, after the bridge disconnected
  EXPECT_EQ(bridge.calls().back(), "disconnect");
  EXPECT_EQ(get_within(send).error().code(), errors::kDiscordNotConnected);

  store->stop_failing();
  bridge.accept = false;
  EXPECT_EQ(client->send_direct_message("1", "x").error().message(), errors::kDiscordRejectedBeforeSendingMessage);
  // A send the bridge turns down at once must not stay on the pending list, as no event will come
  // to remove it.
  EXPECT_TRUE(client->pending_request_ids().empty());
  auto refused = client->disconnect();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "Discord could not be disconnected cleanly.");
  // The bridge refused to disconnect, yet the saved token is gone: the user's wish to sign out is
  // kept for the next start.
  EXPECT_FALSE(store->entries().contains(std::string(kEntry)));
}

TEST_F(DiscordClientFixture, UnreadableBridgeTexts) {
  make_client();
  bridge.build_info = "{mode";
  EXPECT_EQ(client->status().error().code(), errors::kDiscordNativePayload);
  EXPECT_EQ(client->connect().error().code(), errors::kDiscordNativePayload);
  // Bad bytes inside what would otherwise be a JSON string give the encoding error, so the bytes
  // are checked before the text is parsed.
  bridge.build_info = "\"\xff\"";
  EXPECT_EQ(client->status().error().code(), errors::kDiscordNativeEncoding);
  bridge.friends = "[\xff]";
  EXPECT_EQ(client->bridge_friends().error().code(), errors::kDiscordNativeEncoding);
  // Well-formed JSON is not enough: an object without the user's fields is a payload error, and so
  // is the capabilities value of the wrong shape below.
  bridge.current_user = "{}";
  EXPECT_EQ(client->current_user().error().code(), errors::kDiscordNativePayload);
  bridge.capabilities = "[true]";
  auto caps = client->capabilities();
  ASSERT_FALSE(caps);
  EXPECT_EQ(caps.error().message(), errors::kDiscordNativePayloadMessage);
  EXPECT_TRUE(caps.error().internal_cause().has_value());
  // Counts the texts from the failed reads too, so freeing must not depend on parsing having
  // succeeded.
  EXPECT_EQ(bridge.outstanding_strings(), 0);  // every text freed, also when it failed
}

// ---- the send pipeline's own checks

TEST_F(DiscordClientFixture, SendChecksInOrder) {
  // State 4 is not connected, which lets the table show where the connection check stands among
  // the others.
  bridge.status = 4;
  make_client(42, 100ms);
  const std::string long_text(2001, 'a');
  // Each case breaks more than one rule where it can, and the message shows which check came
  // first: the recipient, then the length, then the connection. A NUL in the text is looked at
  // last, so it shows only once the state is 3. Empty text shares the message of text that is too
  // long.
  const std::vector<std::tuple<std::string, std::string, std::string_view>> cases = {
      {"0", long_text, errors::kDiscordIdZeroMessage},  // the recipient first
      {"12a", "x", errors::kDiscordIdNotDecimalMessage},
      {"18446744073709551616", "x", errors::kDiscordIdRangeMessage},
      {"1", long_text, errors::kDiscordMessageTooLongMessage},
      {"1", "", errors::kDiscordMessageTooLongMessage},
      {"1", std::string("a\0b", 3), errors::kDiscordNotConnectedMessage},  // status 4 is not connected
  };
  for (const auto& [recipient, text, message] : cases) {
    auto result = client->send_direct_message(recipient, text);
    ASSERT_FALSE(result) << recipient;
    EXPECT_EQ(result.error().message(), message) << recipient;
  }
  bridge.status = 3;
  EXPECT_EQ(client->send_direct_message("1", std::string("a\0b", 3)).error().message(),
            errors::kDiscordMessageNulMessage);
  // Every refusal above happened before anything was handed to the bridge.
  EXPECT_TRUE(bridge.sends().empty());
}

TEST_F(DiscordClientFixture, RateLimitedSendPostsNothing) {
  bridge.status = 3;
  make_client();
  // The event names a request this client is not waiting for, yet the limit applies to the next
  // send.
  bridge.fire(6, R"({"requestId":"x","retryAfterSeconds":2.500000})");
  auto result = client->send_direct_message("1", "x");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().code(), errors::kDiscordRateLimited);
  // The hint is the whole seconds left plus one, so 2.5 s gives 2 + 1 = 3. It can never read 0
  // while the limit still holds.
  EXPECT_EQ(result.error().context().at("retryAfterSeconds"), 3);
  EXPECT_TRUE(bridge.sends().empty());

  advance(500ms);  // 2.0 s left
  // Exactly 2.0 s left also gives 3, as one is added rather than the value rounded up.
  EXPECT_EQ(client->rate_limit_state().retry_after_seconds, 3U);
  advance(1900ms);  // 0.1 s left
  EXPECT_EQ(client->rate_limit_state().retry_after_seconds, 1U);
}

TEST_F(DiscordClientFixture, UnansweredSendTimesOutAndLeavesNoWaiter) {
  bridge.status = 3;
  make_client(42, 50ms);
  auto result = client->send_direct_message("1", "x");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().code(), errors::kDiscordSendTimeout);
  EXPECT_EQ(result.error().message(), errors::kDiscordSendTimeoutMessage);
  // The timed-out send has taken itself off the list, so the late answer below finds nobody to
  // complete.
  EXPECT_TRUE(client->pending_request_ids().empty());
  // A late answer only raises its event.
  answer(4, R"(,"messageId":"5")");
  EXPECT_EQ(sink->events().back().name, "discord://message-sent");
}

TEST_F(DiscordClientFixture, SeveralSendsWaitAtOnceAndCompleteOutOfOrder) {
  bridge.status = 3;
  make_client();
  auto first = start_send("1", "a");
  // Taken before the second send starts, because answer replies to the latest request and the
  // first can then only be reached by its id.
  const std::string first_id = last_request_id();
  auto second = start_send("2", "b");
  EXPECT_EQ(client->pending_request_ids().size(), 2U);
  answer(4, R"(,"messageId":"20")");
  bridge.fire(4, R"({"requestId":")" + first_id + R"(","messageId":"10"})");
  // The second send is answered first, and each gets its own message id, so answers are matched by
  // request id and not by order.
  EXPECT_EQ(get_within(second)->message_id, "20");
  EXPECT_EQ(get_within(first)->message_id, "10");
}

// ---- the small commands over the bridge

TEST_F(DiscordClientFixture, RateLimitStateCountsWholeSecondsPlusOne) {
  make_client();
  bridge.fire(6, R"({"requestId":"x","retryAfterSeconds":60.000000})");
  EXPECT_EQ(client->rate_limit_state(), (DiscordRateLimitState{true, 61}));  // 60.0 s left
  advance(std::chrono::nanoseconds(1));                                      // 59 s and a fraction left
  // One nanosecond less leaves 59 whole seconds, and 59 + 1 = 60.
  EXPECT_EQ(client->rate_limit_state(), (DiscordRateLimitState{true, 60}));
  // Leaves just under two seconds: one whole second, plus one, gives 2.
  advance(58s);
  EXPECT_EQ(client->rate_limit_state(), (DiscordRateLimitState{true, 2}));
  // Passes the deadline, and the state goes back to its default without any event to lift the
  // limit.
  advance(2s);
  EXPECT_EQ(client->rate_limit_state(), DiscordRateLimitState{});
  bridge.fire(6, R"({"requestId":"x","retryAfterSeconds":3.000000})");
  EXPECT_TRUE(client->rate_limit_state().limited);  // a new deadline replaces the old
}

TEST_F(DiscordClientFixture, OpenAndRefreshRequests) {
  make_client();
  auto bad = client->open_message("abc");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().code(), errors::kDiscordInvalidInput);
  ASSERT_TRUE(client->open_message("0042"));
  // The id is handed on as typed, leading zeros included; it is checked as a number but not
  // rewritten.
  EXPECT_EQ(bridge.calls().back(), "open 0042");
  ASSERT_TRUE(client->open_social_settings());

  bridge.status = 4;
  EXPECT_EQ(client->request_friends_refresh().error().code(), errors::kDiscordNotConnected);
  bridge.status = 3;
  ASSERT_TRUE(client->request_friends_refresh());
  bridge.accept = false;
  // From here the bridge refuses each request, and every operation has a message of its own so the
  // page can say what failed.
  EXPECT_EQ(client->request_friends_refresh().error().message(), "Discord friends could not be refreshed.");
  EXPECT_EQ(client->open_message("1").error().message(), "The Discord message could not be opened.");
  EXPECT_EQ(client->open_social_settings().error().message(), "Discord Connected Games settings could not be opened.");
  // No signed-in user is a normal answer, an empty value and not an error.
  EXPECT_EQ(client->current_user().value(), std::nullopt);
}

}  // namespace
}  // namespace kestrum
