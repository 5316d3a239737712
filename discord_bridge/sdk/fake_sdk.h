// A scriptable stand-in for the Discord SDK, for tests and for end-to-end runs
// of the program. The test holds the FakeSdk: it scripts the answers, fires the
// SDK's callbacks, holds sends or the pump, and reads the call log. Everything
// the fake reports is queued and delivered inside run_callbacks, on the
// caller's thread and without the fake's lock held, so the order is
// deterministic and the bridge may call back into the fake.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "sdk/discord_sdk.h"

namespace kestrum::discord_sdk::fake {

struct Call {
  std::string name;
  std::string args;  // the arguments as text, joined by ","
  std::thread::id thread;
};

struct AuthorizeOutcome {
  ClientResult result;
  std::string code = "fake-code";
  std::string redirect_uri = "http://127.0.0.1/callback";
};

struct TokenOutcome {
  ClientResult result;
  std::string access_token = "fake-access-token";
  std::string refresh_token = "fake-refresh-token";
};

struct SendOutcome {
  ClientResult result;
  uint64_t message_id = 0;
};

// The callbacks a client registered at set-up.
struct Registered {
  StatusChangedCallback status_changed;
  RelationshipGroupsUpdatedCallback relationship_groups_updated;
  RelationshipChangedCallback relationship_created;
  RelationshipChangedCallback relationship_deleted;
  UserUpdatedCallback user_updated;
  TokenExpirationCallback token_expiration;
};

using Delivery = std::function<void(Registered&)>;
using Timeout = std::chrono::milliseconds;
inline constexpr Timeout kWait{30'000};  // generous: only a failing test waits this long

class FakeSdk {
 public:
  // Answers, read when the bridge makes the call.
  void script_authorize(AuthorizeOutcome outcome);
  void script_get_token(TokenOutcome outcome);
  void script_refresh_token(TokenOutcome outcome);
  void script_update_token(ClientResult result);
  void script_connect(std::vector<int32_t> statuses);     // reported after connect (default 1, 2, 3)
  void script_disconnect(std::vector<int32_t> statuses);  // reported after disconnect (default 0)
  void set_current_user(std::optional<User> user);
  void set_relationships(std::vector<Relationship> relationships);
  // Sends take these outcomes in order, then succeed with ids counting from 1.
  void script_sends(std::vector<SendOutcome> outcomes);
  // While held, sends wait for complete_send (numbered from 0 in call order).
  void hold_sends(bool hold);
  bool wait_held_sends(std::size_t count, Timeout timeout = kWait);
  void complete_send(std::size_t send_number, SendOutcome outcome);
  // While held, revocations wait; releasing delivers their answers in the next pump.
  void hold_revocations();
  void release_revocations();

  // SDK callbacks, delivered in the next pump.
  void fire_status(int32_t status, int32_t error = 0, int32_t error_detail = 0);
  void fire_relationship_groups_updated(uint64_t user_id);
  void fire_relationship_created(uint64_t user_id, bool is_discord);
  void fire_relationship_deleted(uint64_t user_id, bool is_discord);
  void fire_user_updated(uint64_t user_id);
  void fire_token_expired();

  // Pump control: the next pump blocks until released.
  void hold_pump();
  bool wait_pump_held(Timeout timeout = kWait);
  void release_pump();
  // Waits until `count` pumps have started and ended since this call.
  bool wait_pumps(std::size_t count, Timeout timeout = kWait);
  std::thread::id pump_thread();

  // The call log.
  std::vector<Call> calls();
  std::vector<Call> calls_named(std::string_view name);
  bool wait_for_call(std::string_view name, std::size_t count = 1, Timeout timeout = kWait);
  int clients_alive();

 private:
  friend class FakeClient;

  void log(std::string name, std::string args);
  void queue(Delivery delivery);
  void pump(Registered& registered);

  std::mutex mutex_;
  std::condition_variable changed_;

  AuthorizeOutcome authorize_{};
  TokenOutcome get_token_{};
  TokenOutcome refresh_token_{};
  ClientResult update_token_{};
  std::vector<int32_t> connect_statuses_{kStatusConnecting, kStatusConnected, kStatusReady};
  std::vector<int32_t> disconnect_statuses_{kStatusDisconnected};
  std::optional<User> current_user_ = User{1, "kestrum", "Kestrum", "", kUserOnline};
  std::vector<Relationship> relationships_;
  std::vector<Call> calls_;
  std::deque<Delivery> pending_;
  std::deque<SendOutcome> send_outcomes_;
  bool sends_held_ = false;
  std::size_t sends_made_ = 0;
  std::map<std::size_t, SendMessageCallback> held_sends_;
  std::size_t held_total_ = 0;
  bool revocations_held_ = false;
  std::vector<ResultCallback> held_revocations_;
  uint64_t verifiers_made_ = 0;
  uint64_t next_message_id_ = 1;
  bool pump_hold_requested_ = false;
  bool pump_held_ = false;
  std::size_t pumps_started_ = 0;
  std::size_t pumps_ended_ = 0;
  std::thread::id pump_thread_;
  int clients_ = 0;
};

// The next kestrum_discord_bridge_create in this process uses `sdk`; without
// one it makes a fake with a sample account.
void install_next(std::shared_ptr<FakeSdk> sdk);
std::shared_ptr<Client> make_fake_client(std::shared_ptr<FakeSdk> sdk);

}  // namespace kestrum::discord_sdk::fake
