/*
 * api() fills a function table whose entries log commands, keep sent messages and hand out copies
 * of the texts the test has scripted. The handle is the ScriptedBridge itself, but create and
 * free_string receive none and use g_current, the bridge last constructed or last asked for its
 * table. Events go the other way: create stores the client's callback, and fire() runs it on the
 * calling thread. The mutex guards the logs, the callback and the count of texts handed out.
 */
#include "support/scripted_bridge.h"

#include <algorithm>
#include <cstring>

namespace kestrum::testing {
namespace {

// create() has no handle: it answers the bridge that made the table last.
ScriptedBridge* g_current = nullptr;

ScriptedBridge& of(void* handle) { return *static_cast<ScriptedBridge*>(handle); }

}  // namespace

struct ScriptedBridgeAccess {
  static void* create(std::uint64_t application_id, BridgeEventCallbackFn callback, void* user_data) {
    ScriptedBridge& bridge = *g_current;
    // The scripted failure returns before anything is stored, so it leaves no "create" entry in
    // the log.
    if (bridge.fail_create) return nullptr;
    std::lock_guard lock(bridge.mutex_);
    bridge.application_id_ = application_id;
    bridge.callback_ = callback;
    bridge.user_data_ = user_data;
    bridge.calls_.push_back("create " + std::to_string(application_id));
    return &bridge;
  }
  static void destroy(void* handle) {
    if (handle == nullptr) return;
    // Runs before the mutex is taken, so the hook may fire events or read the logs, both of which
    // lock it.
    if (of(handle).during_destroy) of(handle).during_destroy();
    std::lock_guard lock(of(handle).mutex_);
    // Only a mark: the object is not deleted, so the test can still read its logs afterwards.
    of(handle).destroyed_ = true;
    of(handle).calls_.push_back("destroy");
  }
  static BridgeText refresh_token(void* handle) {
    auto& bridge = of(handle);
    // hand_out() locks the mutex itself, so it has to finish before the lock below is taken.
    BridgeText text = bridge.hand_out(bridge.refresh_token);
    std::lock_guard lock(bridge.mutex_);
    // Pairs the copy's address with the token, so free_string can tell this buffer from ordinary
    // texts.
    bridge.secrets_.emplace_back(text.data, bridge.refresh_token);
    return text;
  }
  static void free_string(BridgeText text) {
    if (text.data == nullptr) return;
    ScriptedBridge& bridge = *g_current;
    {
      std::lock_guard lock(bridge.mutex_);
      // hand_out() adds one and this takes one off, so 0 means that every text has come back.
      --bridge.outstanding_;
      auto it = std::find_if(bridge.secrets_.begin(), bridge.secrets_.end(),
                             [&](const auto& s) { return s.first == text.data; });
      if (it != bridge.secrets_.end()) {
        // Looks at the bytes while the buffer still exists: the token goes on the zeroed list only
        // if the client overwrote all of it. all_of is true for an empty range, hence the length
        // test below.
        const bool zeroed = std::all_of(text.data, text.data + text.len, [](char c) { return c == 0; });
        if (zeroed && text.len > 0) bridge.zeroed_.push_back(it->second);
        // The address is dropped because a later allocation may reuse it for a text that is no
        // secret.
        bridge.secrets_.erase(it);
      }
    }
    delete[] text.data;
  }
  // Logs the call whether or not it is accepted; send_text instead words a refusal differently and
  // keeps no Send for it.
  static bool queued(void* handle, std::string call) {
    auto& bridge = of(handle);
    bridge.record(std::move(call));
    return bridge.accept;
  }
  static bool send_text(void* handle, const char* recipient, const char* message, const char* request_id) {
    auto& bridge = of(handle);
    if (!bridge.accept) {
      bridge.record(std::string("refused send ") + recipient);
      return false;
    }
    {
      std::lock_guard lock(bridge.mutex_);
      bridge.calls_.push_back(std::string("send ") + recipient);
      bridge.sends_.push_back({recipient, message, request_id});
    }
    // Wakes wait_for_sends(), after the lock is released so that the waiter can take it at once.
    bridge.changed_.notify_all();
    return true;
  }
};

ScriptedBridge::ScriptedBridge() { g_current = this; }
ScriptedBridge::~ScriptedBridge() {
  // A newer bridge may have taken over as current, and must stay so when an older one goes.
  if (g_current == this) g_current = nullptr;
}

BridgeApi ScriptedBridge::api() {
  // Set again here, so with two bridges alive the one whose table was fetched last answers create.
  g_current = this;
  BridgeApi api;
  api.create = ScriptedBridgeAccess::create;
  api.destroy = ScriptedBridgeAccess::destroy;
  api.is_valid = [](void* h) { return h != nullptr && of(h).valid; };
  api.status = [](void* h) { return of(h).status; };
  api.build_info_json = [](void* h) { return of(h).hand_out(of(h).build_info); };
  api.capabilities_json = [](void* h) { return of(h).hand_out(of(h).capabilities); };
  api.current_user_json = [](void* h) { return of(h).hand_out(of(h).current_user); };
  api.friends_json = [](void* h) { return of(h).hand_out(of(h).friends); };
  api.refresh_token = ScriptedBridgeAccess::refresh_token;
  api.free_string = ScriptedBridgeAccess::free_string;
  api.authorize = [](void* h) { return ScriptedBridgeAccess::queued(h, "authorize"); };
  api.resume = [](void* h, const char* token) {
    return ScriptedBridgeAccess::queued(h, std::string("resume ") + token);
  };
  api.disconnect = [](void* h) { return ScriptedBridgeAccess::queued(h, "disconnect"); };
  api.refresh_friends = [](void* h) { return ScriptedBridgeAccess::queued(h, "refresh_friends"); };
  api.send_text = ScriptedBridgeAccess::send_text;
  api.open_message = [](void* h, const char* id) { return ScriptedBridgeAccess::queued(h, std::string("open ") + id); };
  api.open_social_settings = [](void* h) { return ScriptedBridgeAccess::queued(h, "open_social_settings"); };
  return api;
}

BridgeText ScriptedBridge::hand_out(const std::string& text) {
  // One byte longer than the text, for a terminating NUL that the length leaves out: "abc" takes 4
  // bytes and reports 3. free_string releases it with the matching delete[].
  auto* data = new char[text.size() + 1];
  std::memcpy(data, text.data(), text.size());
  data[text.size()] = '\0';
  std::lock_guard lock(mutex_);
  ++outstanding_;
  return {data, text.size()};
}

void ScriptedBridge::record(std::string call) {
  std::lock_guard lock(mutex_);
  calls_.push_back(std::move(call));
}

std::vector<std::string> ScriptedBridge::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

std::vector<ScriptedBridge::Send> ScriptedBridge::sends() const {
  std::lock_guard lock(mutex_);
  return sends_;
}

bool ScriptedBridge::wait_for_sends(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  // The condition is tested before the first wait, so sends that have already come count.
  return changed_.wait_for(lock, timeout, [&] { return sends_.size() >= count; });
}

void ScriptedBridge::fire(std::uint32_t kind, std::string_view json) { fire_bytes(kind, json.data(), json.size()); }

void ScriptedBridge::fire_bytes(std::uint32_t kind, const char* data, std::size_t len) {
  BridgeEventCallbackFn callback;
  void* user_data;
  {
    std::lock_guard lock(mutex_);
    // Copied out so that the callback runs without the mutex; a client that calls the bridge from
    // inside it would otherwise deadlock.
    callback = callback_;
    user_data = user_data_;
  }
  // The payload lives only for the call, as the bridge's does.
  std::string copy(data, len);
  // With no callback stored, the event is dropped.
  if (callback != nullptr) callback(user_data, kind, copy.c_str(), len);
}

}  // namespace kestrum::testing
