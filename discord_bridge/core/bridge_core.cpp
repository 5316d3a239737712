/*
 * Keeps the state of a bridge and moves work from callers to one worker thread. post_task queues a
 * task; the worker takes the queue in batches, runs each task while the core is running, then
 * pumps the SDK, so tasks and the callbacks of that pump share a thread. Shared snapshots and
 * tokens sit behind separate mutexes, while the session epoch needs none because it stays on the
 * worker. Tear-down relies on its order: clear the flags, join the worker, and only then touch the
 * client from the destroying thread.
 */
#include "core/bridge_core.h"

#include <new>
#include <utility>

#include "core/bridge_tasks.h"
#include "core/bridge_text.h"
#include "core/secret_text.h"

using kestrum::discord_bridge::BridgeCore;
using kestrum::discord_bridge::Task;

struct BridgeHandle {
  std::shared_ptr<BridgeCore> core;
  bool has_sdk = false;
  // Longest idle wait between two pumps of the SDK; a queued task ends the wait sooner.
  std::chrono::nanoseconds pump_interval{};
  // Cleared when tear-down begins; the worker loop and post_task test it.
  std::atomic<bool> running{true};
  std::mutex queue_mutex;
  std::condition_variable queue_cv;
  std::deque<Task> tasks;
  // Stays unjoinable when there is no client, so destroy_bridge tests it before joining.
  std::thread worker;
};

namespace kestrum::discord_bridge {

// Callers such as emit_state pass a temporary string, so the payload pointer holds only until the
// callback returns.
void BridgeCore::emit(uint32_t kind, std::string_view payload) {
  if (!running.load() || callback == nullptr) return;
  // The payload of a std::string (or a literal) is followed by a NUL, as promised.
  callback(user_data, kind, payload.data(), payload.size());
}

void BridgeCore::emit_state(int32_t new_status, std::string_view detail) {
  int32_t old_status;
  {
    // The lock ends before the event is sent: std::mutex is not recursive, so a callback that led
    // back to it would deadlock.
    std::lock_guard lock(state_mutex);
    old_status = status;
    status = new_status;
    if (new_status == KESTRUM_BRIDGE_STATUS_DISCONNECTED) {
      current_user_json = kNoUser;
      friends_json = kNoFriends;
    }
  }
  // A repeated status is silent unless it carries a detail: connected to connected with a failure
  // text still sends an event.
  if (new_status == old_status && detail.empty()) return;
  emit(KESTRUM_BRIDGE_EVENT_STATE, state_json(new_status, detail));
}

void BridgeCore::reset_caches() {
  std::lock_guard lock(state_mutex);
  current_user_json = kNoUser;
  friends_json = kNoFriends;
}

void BridgeCore::wipe_tokens() {
  std::lock_guard lock(token_mutex);
  wipe(access_token);
  wipe(refresh_token);
}

// Answers still on their way carry the old epoch and no longer match. From epoch 0, ending gives 1
// and the next begin_session gives 2, while connection_epoch stays 0 until the new connect, so SDK
// reports in between do not count as current.
void BridgeCore::end_session() {
  ++session_epoch;
  session_ended = true;
  std::lock_guard lock(state_mutex);
  session_live = false;
}

void BridgeCore::begin_session() {
  // A second sign-in over a session that has not ended keeps its epoch.
  if (!session_ended) return;
  ++session_epoch;
  session_ended = false;
  // The pending revocation answer carries the epoch just left and will skip its own disconnect, so
  // the old connection has to be closed here, before the new one is made.
  if (sdk_disconnect_owed) {
    sdk_disconnect_owed = false;
    client->disconnect();
  }
}

namespace {

std::chrono::steady_clock::time_point deadline_after(std::chrono::nanoseconds interval) {
  const auto now = std::chrono::steady_clock::now();
  const auto latest = std::chrono::steady_clock::time_point::max();
  // Adding a huge interval such as nanoseconds::max() to now would overflow, so the deadline stops
  // at the clock's last time point.
  if (latest - now <= interval) return latest;
  return now + std::chrono::duration_cast<std::chrono::steady_clock::duration>(interval);
}

void run_guarded(Task& task) noexcept {
  // A task that cannot finish (an allocation failure) must not end the worker.
  try {
    task();
  } catch (...) {
  }
}

void worker_loop(BridgeHandle* handle) {
  BridgeCore& core = *handle->core;
  while (handle->running.load()) {
    std::deque<Task> local;
    {
      std::unique_lock lock(handle->queue_mutex);
      handle->queue_cv.wait_until(lock, deadline_after(handle->pump_interval),
                                  [&] { return !handle->tasks.empty() || !handle->running.load(); });
      // Swapping the queue out lets tasks run without the lock, so a task may itself post another;
      // that one waits for the next round.
      local.swap(handle->tasks);
    }
    for (Task& task : local) {
      // Tested for each task, because tear-down can begin in the middle of a batch.
      if (core.running.load()) run_guarded(task);
    }
    if (core.running.load()) {
      try {
        core.client->run_callbacks();
      } catch (...) {
      }
    }
    // `local` goes here with every task, run or skipped.
  }
}

}  // namespace

BridgeHandle* create_bridge(uint64_t application_id, BridgeEventCallback callback, void* user_data,
                            std::shared_ptr<discord_sdk::Client> client, BridgeOptions options) {
  try {
    // Read before the move below leaves `client` null.
    const bool with_sdk = client != nullptr;
    auto core =
        std::make_shared<BridgeCore>(application_id, callback, user_data,
                                     with_sdk ? KESTRUM_BRIDGE_STATUS_DISCONNECTED : KESTRUM_BRIDGE_STATUS_SDK_ABSENT);
    if (with_sdk) {
      core->client = std::move(client);
      core->client->set_application_id(application_id);
      configure_client(core);
    }
    auto* handle = new (std::nothrow) BridgeHandle;
    if (handle == nullptr) return nullptr;  // the core, and with it the client, goes here
    handle->core = std::move(core);
    handle->has_sdk = with_sdk;
    handle->pump_interval = options.pump_interval;
    if (!with_sdk) return handle;  // nothing to pump and every request is refused
    // The handle's fields are set before this point because the worker reads them as soon as it
    // starts. A throwing start and a returned thread that is not joinable both end in the check
    // below.
    try {
      auto body = [handle] { worker_loop(handle); };
      handle->worker = options.start_thread ? options.start_thread(body) : std::thread(body);
    } catch (...) {
    }
    if (!handle->worker.joinable()) {
      delete handle;
      return nullptr;
    }
    return handle;
  } catch (...) {
    return nullptr;
  }
}

void configure_client(const std::shared_ptr<BridgeCore>& core) {
  // The core owns the client and the client holds these callbacks; a strong reference would form a
  // cycle that keeps both alive.
  std::weak_ptr<BridgeCore> weak = core;
  discord_sdk::Client& client = *core->client;
  client.set_status_changed_callback(
      [weak](int32_t status, int32_t error, int32_t detail) { on_status_changed(weak, status, error, detail); });
  client.set_relationship_groups_updated_callback([weak](uint64_t) { on_relationships_changed(weak); });
  client.set_relationship_created_callback([weak](uint64_t, bool) { on_relationships_changed(weak); });
  client.set_relationship_deleted_callback([weak](uint64_t, bool) { on_relationships_changed(weak); });
  client.set_user_updated_callback([weak](uint64_t user_id) { on_user_updated(weak, user_id); });
  client.set_token_expiration_callback([weak] { on_token_expired(weak); });
}

// True means queued, not run: a task still waiting when tear-down begins is dropped.
bool post_task(BridgeHandle* handle, Task task) {
  if (!handle->running.load()) return false;
  {
    std::lock_guard lock(handle->queue_mutex);
    handle->tasks.push_back(std::move(task));
  }
  handle->queue_cv.notify_one();
  return true;
}

std::shared_ptr<BridgeCore> core_of(const BridgeHandle* handle) { return handle->core; }

bool has_sdk(const BridgeHandle* handle) { return handle->has_sdk; }

void destroy_bridge(BridgeHandle* handle) {
  if (handle->worker.joinable() && handle->worker.get_id() == std::this_thread::get_id()) {
    return;  // joining our own thread would deadlock; destroy must come from outside the callback
  }
  BridgeCore& core = *handle->core;
  core.running.store(false);
  handle->running.store(false);
  {
    // Taking the lock orders the flag before the worker's next wait.
    std::lock_guard lock(handle->queue_mutex);
  }
  handle->queue_cv.notify_all();
  // The worker uses the client without a lock, so it must have ended before the client is
  // disconnected and released.
  if (handle->worker.joinable()) handle->worker.join();
  if (core.client) {
    core.client->disconnect();
    core.client.reset();
  }
  // A shared_ptr obtained through core_of can outlive the handle, so secrets and snapshots are
  // cleared now rather than left to the core's destructor.
  core.wipe_tokens();
  core.reset_caches();
  handle->tasks.clear();
  delete handle;
}

}  // namespace kestrum::discord_bridge
