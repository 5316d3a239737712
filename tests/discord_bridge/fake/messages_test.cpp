// Direct messages: outcomes as events, matched by request id.
#include <clocale>

#include "bridge_harness.h"

namespace kestrum::discord_bridge::testing {
namespace {

namespace sdk_ns = discord_sdk;

Event sent(std::string payload) { return {KESTRUM_BRIDGE_EVENT_MESSAGE_SENT, std::move(payload)}; }
Event failed(std::string payload) { return {KESTRUM_BRIDGE_EVENT_MESSAGE_FAILED, std::move(payload)}; }
Event limited(std::string payload) { return {KESTRUM_BRIDGE_EVENT_MESSAGE_RATE_LIMITED, std::move(payload)}; }

// Call connect() once, then send() for each message; both go through the harness's event position,
// so a send's result holds its own events and not those of the sign-in.
class SendTest : public BridgeTest {
 protected:
  // The last call throws away the sign-in events, which would otherwise appear in the first send's
  // result.
  void connect() {
    ASSERT_NE(create(), nullptr);
    sign_in();
    new_events();
  }
  // Waits for the first event, then lets the queue drain, so a second event for the same send
  // would show up in the result. It returns a value, which rules out ASSERT macros here.
  std::vector<Event> send(const char* request_id) {
    EXPECT_TRUE(kestrum_discord_bridge_send_text(handle, "42", "hello", request_id));
    EXPECT_TRUE(wait_new(1));
    EXPECT_TRUE(settle());
    return new_events();
  }
};

// The status 429 is tested before success: a result marked successful with 429 still becomes a
// rate-limited event. Otherwise success gives sent and failure gives failed.
TEST_F(SendTest, OutcomesBecomeTheirKinds) {
  sdk_ns::ClientResult ok;
  ok.status = 200;
  sdk_ns::ClientResult limited_but_successful;
  limited_but_successful.status = 429;
  limited_but_successful.retry_after = 2.5f;
  // Message id 0 means none, and the messageId key is left out. The message key appears for
  // failures even when its text is empty, as in the -1 row, and is absent for successful results.
  struct Case {
    fake::SendOutcome outcome;
    Event event;
  } cases[] = {
      {{ok, 0},
       sent(
           R"({"requestId":"r","errorType":0,"errorCode":0,"httpStatus":200,"retryable":false,"retryAfterSeconds":0.000000})")},
      {{ok, 18446744073709551615ull},
       sent(R"({"requestId":"r","messageId":"18446744073709551615","errorType":0,"errorCode":0,"httpStatus":200,)"
            R"("retryable":false,"retryAfterSeconds":0.000000})")},
      {{failure(429, "slow down", true, 1.5f), 0},
       limited(R"({"requestId":"r","errorType":2,"errorCode":40003,"httpStatus":429,"retryable":true,)"
               R"("retryAfterSeconds":1.500000,"message":"slow down"})")},
      {{limited_but_successful, 9},
       limited(R"({"requestId":"r","messageId":"9","errorType":0,"errorCode":0,"httpStatus":429,"retryable":false,)"
               R"("retryAfterSeconds":2.500000})")},
      {{failure(403, "Cannot send \"messages\" to this user"), 0},
       failed(R"({"requestId":"r","errorType":2,"errorCode":40003,"httpStatus":403,"retryable":false,)"
              R"("retryAfterSeconds":0.000000,"message":"Cannot send \"messages\" to this user"})")},
      {{failure(-1, ""), 0},
       failed(R"({"requestId":"r","errorType":2,"errorCode":40003,"httpStatus":-1,"retryable":false,)"
              R"("retryAfterSeconds":0.000000,"message":""})")},
  };
  connect();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.event.payload);
    // Scripts one outcome for the one send that follows, so the rows don't affect one another.
    sdk->script_sends({c.outcome});
    EXPECT_EQ(send("r"), std::vector<Event>{c.event});
  }
  EXPECT_EQ(sdk->calls_named("send_user_message").at(0).args, "42,hello");
}

TEST_F(SendTest, RetryDelayIgnoresTheProcessLocale) {
  const std::string saved = std::setlocale(LC_ALL, nullptr);
  // Set before connect(), so the bridge is created and its worker runs under the comma locale;
  // setlocale acts on the whole process.
  ASSERT_NE(std::setlocale(LC_ALL, "fr_FR.UTF-8"), nullptr) << "scripts/install-deps.sh makes this locale";
  connect();
  sdk->script_sends({{failure(429, "slow", true, 1.5f), 0}});
  const auto events = send("r");
  // Restored before the ASSERT below, which would leave the test early and pass the French locale
  // on to later tests.
  std::setlocale(LC_ALL, saved.c_str());
  ASSERT_EQ(events.size(), 1u);
  EXPECT_NE(events[0].payload.find(R"("retryAfterSeconds":1.500000,)"), std::string::npos) << events[0].payload;
}

TEST_F(SendTest, RequestIdIsEscaped) {
  connect();
  const auto events = send("a\"b");
  ASSERT_EQ(events.size(), 1u);
  // Searching backwards from position 0 can match just at the start, so this checks the prefix.
  EXPECT_EQ(events[0].payload.rfind(R"({"requestId":"a\"b",)", 0), 0u) << events[0].payload;
}

// The connection is checked when the queued task runs, not just when the send is accepted. So the
// call returns true, and the caller learns of the lost connection through a failed event with its
// request id.
TEST_F(SendTest, NotConnectedWhenTheTaskRunsMakesNoSdkCall) {
  connect();
  // With the pump held, the send and the status change can both be put in place before either is
  // handled, which makes the order certain.
  sdk->hold_pump();
  ASSERT_TRUE(sdk->wait_pump_held());
  // Queued while connected; the lost connection is delivered before the task runs.
  ASSERT_TRUE(kestrum_discord_bridge_send_text(handle, "42", "hello", "late"));
  sdk->fire_status(sdk_ns::kStatusDisconnected);
  sdk->release_pump();
  ASSERT_TRUE(wait_new(2));
  ASSERT_TRUE(settle());
  // The state event comes first, and the failure carries just the id and message, because there is
  // no SDK result to take codes from.
  EXPECT_EQ(new_events(), (std::vector<Event>{state("disconnected"),
                                              failed(R"({"requestId":"late","message":"Discord is not connected"})")}));
  EXPECT_TRUE(sdk->calls_named("send_user_message").empty());
}

// Replies arrive in the order 2, 0, 1. Matching them by queue position would give the wrong ids,
// so each reply must keep its own request id.
TEST_F(SendTest, SendsInFlightCompleteInTheSdksOrder) {
  connect();
  sdk->hold_sends(true);
  for (const char* id : {"r0", "r1", "r2"}) ASSERT_TRUE(kestrum_discord_bridge_send_text(handle, "42", "hi", id));
  ASSERT_TRUE(sdk->wait_held_sends(3));
  sdk_ns::ClientResult ok;
  ok.status = 200;
  // The message id is made from the send's index, so send 2 gets 102 and the check can tie r2 to
  // it.
  for (std::size_t n : {2u, 0u, 1u}) sdk->complete_send(n, {ok, 100 + n});
  ASSERT_TRUE(wait_new(3));
  std::vector<std::string> order;
  for (const Event& event : new_events()) {
    EXPECT_EQ(event.kind, KESTRUM_BRIDGE_EVENT_MESSAGE_SENT);
    // Cuts the payload before errorType, leaving the request and message ids to compare.
    order.push_back(event.payload.substr(0, event.payload.find(R"(,"errorType")")));
  }
  EXPECT_EQ(order, (std::vector<std::string>{R"({"requestId":"r2","messageId":"102")",
                                             R"({"requestId":"r0","messageId":"100")",
                                             R"({"requestId":"r1","messageId":"101")"}));
}

TEST_F(SendTest, OpeningViewsCallsTheSdkAndReportsNothing) {
  ASSERT_NE(create(), nullptr);  // not connected: the views open anyway
  ASSERT_TRUE(kestrum_discord_bridge_open_message(handle, "99"));
  ASSERT_TRUE(kestrum_discord_bridge_open_social_settings(handle));
  // The settings call was queued last, so waiting for it covers the message view as well.
  ASSERT_TRUE(sdk->wait_for_call("open_connected_games_settings_in_discord"));
  ASSERT_TRUE(settle());
  EXPECT_EQ(sdk->calls_named("open_message_in_discord").at(0).args, "99");
  // Opening a view has no outcome event, and no state event may arrive either, since the log is
  // empty from creation on.
  EXPECT_TRUE(log.events().empty());
}

}  // namespace
}  // namespace kestrum::discord_bridge::testing
