// A bridge over a fresh fake SDK, with the events it delivers recorded.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "kestrum_discord_bridge.h"
#include "sdk/fake_sdk.h"

namespace kestrum::discord_bridge::testing {

namespace fake = discord_sdk::fake;

struct Event {
  uint32_t kind;
  std::string payload;
  bool operator==(const Event&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const Event& event) {
  return out << "{" << event.kind << ", " << event.payload << "}";
}

// The user data given to the bridge: every event, with the thread it came on.
class EventLog {
 public:
  static void callback(void* user_data, uint32_t kind, const char* payload, size_t len) {
    static_cast<EventLog*>(user_data)->record(kind, std::string(payload, len), payload[len] == '\0');
  }

  void record(uint32_t kind, std::string payload, bool nul_terminated) {
    {
      std::lock_guard lock(mutex_);
      if (closed_) ++after_close_;
      if (!nul_terminated) ++unterminated_;
      events_.push_back({kind, std::move(payload)});
      threads_.push_back(std::this_thread::get_id());
    }
    changed_.notify_all();
  }

  bool wait_count(std::size_t count, fake::Timeout timeout = fake::kWait) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return events_.size() >= count; });
  }

  std::vector<Event> events() {
    std::lock_guard lock(mutex_);
    return events_;
  }
  std::vector<std::thread::id> threads() {
    std::lock_guard lock(mutex_);
    return threads_;
  }
  // Everything recorded from here on counts as an event after destroy.
  void close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
  }
  int after_close() {
    std::lock_guard lock(mutex_);
    return after_close_;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    events_.clear();
    threads_.clear();
    closed_ = false;
  }
  int unterminated() {
    std::lock_guard lock(mutex_);
    return unterminated_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Event> events_;
  std::vector<std::thread::id> threads_;
  bool closed_ = false;
  int after_close_ = 0;
  int unterminated_ = 0;
};

// Takes a BridgeString, frees it and answers its text; every copy, even an
// empty one, ends in a NUL.
inline std::string take(BridgeString text) {
  if (text.data != nullptr) {
    EXPECT_EQ(text.data[text.len], '\0');
  }
  std::string out = text.data == nullptr ? std::string("<null>") : std::string(text.data, text.len);
  kestrum_discord_bridge_free_string(text);
  return out;
}

inline constexpr uint64_t kApplicationId = 1234;

inline discord_sdk::ClientResult failure(int32_t http_status, std::string error, bool retryable = false,
                                         float retry_after = 0.0f) {
  discord_sdk::ClientResult result;
  result.successful = false;
  result.type = 2;
  result.error_code = 40003;
  result.status = http_status;
  result.retryable = retryable;
  result.retry_after = retry_after;
  result.error = std::move(error);
  return result;
}

inline discord_sdk::User user(uint64_t id, std::string name, int32_t status = discord_sdk::kUserOnline,
                              std::string avatar = "") {
  return {id, name, name + " Display", std::move(avatar), status};
}

inline discord_sdk::Relationship friend_of(discord_sdk::User who,
                                           int32_t discord_type = discord_sdk::kRelationshipFriend,
                                           int32_t game_type = discord_sdk::kRelationshipNone) {
  return {discord_type, game_type, std::move(who)};
}

class BridgeTest : public ::testing::Test {
 protected:
  void SetUp() override { sdk = std::make_shared<fake::FakeSdk>(); }

  void TearDown() override { destroy(); }

  // Creates the bridge over `sdk`.
  BridgeHandle* create(uint64_t application_id = kApplicationId) {
    fake::install_next(sdk);
    handle = kestrum_discord_bridge_create(application_id, &EventLog::callback, &log);
    return handle;
  }

  // Starts over with a new fake and no bridge, for one row of a table.
  void fresh() {
    destroy();
    log.clear();
    sdk = std::make_shared<fake::FakeSdk>();
    seen_ = 0;
  }

  void destroy() {
    if (handle == nullptr) return;
    kestrum_discord_bridge_destroy(handle);
    handle = nullptr;
    log.close();
  }

  // Signs in along the happy path and waits for its events.
  void sign_in() {
    ASSERT_TRUE(kestrum_discord_bridge_authorize(handle));
    ASSERT_TRUE(wait_for_state(KESTRUM_BRIDGE_STATUS_CONNECTED));
    ASSERT_TRUE(settle());
  }

  // Waits until the bridge reports `status` in an event not yet taken by
  // new_events(), or the time-out.
  bool wait_for_state(int32_t status) {
    const std::string wanted = std::string(R"({"state":")") + state_text(status) + "\"}";
    for (std::size_t seen = seen_;; ++seen) {
      if (!log.wait_count(seen + 1)) return false;
      if (log.events()[seen] == Event{KESTRUM_BRIDGE_EVENT_STATE, wanted}) return true;
    }
  }

  // Lets every queued task and every delivery that is already due run: three
  // whole pumps cover a task queued just before the call and what it queues.
  bool settle() { return sdk->wait_pumps(3); }

  // Waits for `count` events beyond those new_events() has taken.
  bool wait_new(std::size_t count) { return log.wait_count(seen_ + count); }

  // The events recorded since the last call.
  std::vector<Event> new_events() {
    auto all = log.events();
    std::vector<Event> fresh(all.begin() + static_cast<std::ptrdiff_t>(seen_), all.end());
    seen_ = all.size();
    return fresh;
  }

  static const char* state_text(int32_t status) {
    static const char* const kNames[] = {"?",          "disconnected", "authorizing", "connected",
                                         "refreshing", "rateLimited",  "error"};
    return kNames[status];
  }

  std::shared_ptr<fake::FakeSdk> sdk;
  EventLog log;
  BridgeHandle* handle = nullptr;

 private:
  std::size_t seen_ = 0;
};

inline Event state(const char* name) {
  return {KESTRUM_BRIDGE_EVENT_STATE, std::string(R"({"state":")") + name + "\"}"};
}
inline Event state(const char* name, const char* detail) {
  return {KESTRUM_BRIDGE_EVENT_STATE, std::string(R"({"state":")") + name + R"(","detail":")" + detail + "\"}"};
}
inline Event reason(const char* why) {
  return {KESTRUM_BRIDGE_EVENT_SIGN_IN_NEEDED, std::string(R"({"reason":")") + why + "\"}"};
}
inline Event user_changed() { return {KESTRUM_BRIDGE_EVENT_USER_CHANGED, R"({"updated":true})"}; }
inline Event friends_count(int count) {
  return {KESTRUM_BRIDGE_EVENT_FRIENDS_CHANGED, R"({"count":)" + std::to_string(count) + "}"};
}

}  // namespace kestrum::discord_bridge::testing
