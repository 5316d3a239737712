// The state behind a bridge handle: the core shared by the worker, the SDK
// callbacks and the interface functions, and the handle with its task queue and
// worker thread.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "kestrum_discord_bridge.h"
#include "sdk/discord_sdk.h"

namespace kestrum::discord_bridge {

using Task = std::move_only_function<void()>;

struct BridgeCore {
  BridgeCore(uint64_t application_id, BridgeEventCallback callback, void* user_data, int32_t initial_status)
      : application_id(application_id), callback(callback), user_data(user_data), status(initial_status) {}

  const uint64_t application_id;
  const BridgeEventCallback callback;
  void* const user_data;
  // Cleared when tear-down begins; tested before every task, SDK callback and event.
  std::atomic<bool> running{true};
  // The session epoch moves when a session ends (a disconnect, an expiry with nothing to
  // renew it) and again when the next sign-in or resume begins. Work begun under an earlier
  // epoch belongs to a session that is over: its late answers neither store tokens, nor
  // connect, nor report, and tokens Discord issued to it are revoked. The fields below are
  // read and written on the worker thread only.
  uint64_t session_epoch = 0;
  bool session_ended = false;
  // The epoch under which the SDK was last asked to connect: the SDK's reports (status,
  // friends, user) count only while it is the session epoch.
  uint64_t connection_epoch = 0;
  // A disconnect left the SDK's disconnect to its revocation's answer, which has not come.
  bool sdk_disconnect_owed = false;

  std::mutex state_mutex;  // guards the four fields below
  int32_t status;
  std::string current_user_json{"null"};
  std::string friends_json{"[]"};
  // Whether the SDK last reported its connection ready (and not lost since): a
  // failed second sign-in must not report a live session as gone.
  bool session_live = false;

  // Set at create, released by destroy once the worker has stopped.
  std::shared_ptr<discord_sdk::Client> client;

  std::mutex token_mutex;  // guards the two tokens
  std::string access_token;
  std::string refresh_token;

  // Sends an event when running and a callback was given; never under a lock.
  void emit(uint32_t kind, std::string_view payload);
  // Stores the new status; sends kind 1 when it changed or a detail is given. A session
  // reported disconnected, for whatever cause, keeps no user or friends.
  void emit_state(int32_t new_status, std::string_view detail);
  // Back to "null" and "[]", without an event.
  void reset_caches();
  // Wipes both stored tokens.
  void wipe_tokens();

  // Worker thread only. Ends the session: the epoch moves and nothing is live any more.
  void end_session();
  // Worker thread only. A sign-in or resume begins: after an ended session it opens a new
  // epoch, and closes the ended session's SDK connection if its revocation is still out.
  void begin_session();
  // Worker thread only. The SDK's reports belong to the current session's connection.
  bool connection_is_current() const { return connection_epoch == session_epoch; }
};

// Tests may slow the idle pump down or fail the thread start.
struct BridgeOptions {
  std::chrono::nanoseconds pump_interval = std::chrono::milliseconds(10);
  std::function<std::thread(std::function<void()>)> start_thread;  // empty: std::thread
};

// Makes the bridge around `client` (null: a build without the SDK). Returns
// null when the handle cannot be allocated or the worker cannot start.
BridgeHandle* create_bridge(uint64_t application_id, BridgeEventCallback callback, void* user_data,
                            std::shared_ptr<discord_sdk::Client> client, BridgeOptions options = {});

// Offers a task to the worker; false once the bridge has begun to stop.
bool post_task(BridgeHandle* handle, Task task);

// The handle's core, or null for a build without the SDK.
std::shared_ptr<BridgeCore> core_of(const BridgeHandle* handle);
bool has_sdk(const BridgeHandle* handle);

void destroy_bridge(BridgeHandle* handle);

// Registers the six SDK callbacks, each holding a weak reference to the core.
void configure_client(const std::shared_ptr<BridgeCore>& core);

}  // namespace kestrum::discord_bridge
