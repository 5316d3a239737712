// A Discord client over the scripted bridge, with an in-memory credential store, a recorded
// event sink and a monotonic clock the test moves.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "discord/client.h"
#include "support/memory_credential_store.h"
#include "support/recording_event_sink.h"
#include "support/scripted_bridge.h"

namespace kestrum::testing {

// The events' names and payload texts, in order.
inline std::vector<std::pair<std::string, std::string>> event_texts(const RecordingEventSink& sink) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& event : sink.events()) out.emplace_back(event.name, event.payload.dump());
  return out;
}

// Waits until the event `name` with this payload text has come; false after the time-out.
inline bool wait_for_event(const RecordingEventSink& sink, std::string_view name, std::string_view payload,
                           std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
  return sink.wait_until(
      [&](const std::vector<RecordedEvent>& events) {
        return std::any_of(events.begin(), events.end(),
                           [&](const RecordedEvent& e) { return e.name == name && e.payload.dump() == payload; });
      },
      timeout);
}

class DiscordClientFixture : public ::testing::Test {
 protected:
  static constexpr std::chrono::seconds kNoAnswer{20};

  void make_client(std::optional<std::uint64_t> application_id = 42,
                   std::chrono::milliseconds confirmation_wait = kNoAnswer) {
    DiscordClientOptions options;
    options.monotonic_now = [this] { return start_ + std::chrono::nanoseconds(clock_ns_.load()); };
    options.confirmation_wait = confirmation_wait;
    auto made = DiscordClient::create(bridge.api(), application_id, "http://127.0.0.1/callback", sink, store,
                                      std::move(options));
    ASSERT_TRUE(made) << made.error().debug_string();
    client = std::move(*made);
  }

  void advance(std::chrono::nanoseconds by) { clock_ns_ += by.count(); }

  // Starts a send on its own thread and waits until the bridge has it.
  std::future<Result<SentMessage>> start_send(std::string recipient = "123", std::string text = "hello") {
    const auto before = bridge.sends().size();
    auto future = std::async(std::launch::async,
                             [this, recipient, text] { return client->send_direct_message(recipient, text); });
    EXPECT_TRUE(bridge.wait_for_sends(before + 1));
    return future;
  }

  std::string last_request_id() const { return bridge.sends().back().request_id; }

  // Fires a send-result event for the last send.
  void answer(std::uint32_t kind, std::string_view fields) {
    bridge.fire(kind, R"({"requestId":")" + last_request_id() + "\"" + std::string(fields) + "}");
  }

  ScriptedBridge bridge;
  std::shared_ptr<RecordingEventSink> sink = std::make_shared<RecordingEventSink>();
  std::shared_ptr<MemoryCredentialStore> store = std::make_shared<MemoryCredentialStore>();
  std::unique_ptr<DiscordClient> client;

 private:
  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
  std::atomic<std::int64_t> clock_ns_{0};
};

template <class T>
Result<T> get_within(std::future<Result<T>>& future, std::chrono::seconds limit = std::chrono::seconds(10)) {
  if (future.wait_for(limit) != std::future_status::ready) {
    ADD_FAILURE() << "the send did not end";
    std::abort();  // a hung waiter would hang the whole suite
  }
  return future.get();
}

}  // namespace kestrum::testing
