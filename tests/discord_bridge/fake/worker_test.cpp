// The worker thread: where SDK calls and events run, and how tear-down ends them.
#include <algorithm>
#include <set>

#include "bridge_harness.h"
#include "core/bridge_core.h"

namespace kestrum::discord_bridge::testing {
namespace {

TEST_F(BridgeTest, SdkCallsAndEventsRunOnTheWorker) {
  sdk->set_relationships({friend_of(user(7, "ann"))});
  ASSERT_NE(create(), nullptr);
  sign_in();
  ASSERT_TRUE(kestrum_discord_bridge_send_text(handle, "7", "hi", "r"));
  ASSERT_TRUE(kestrum_discord_bridge_refresh_friends(handle));
  ASSERT_TRUE(kestrum_discord_bridge_disconnect(handle));
  ASSERT_TRUE(wait_for_state(KESTRUM_BRIDGE_STATUS_DISCONNECTED));
  ASSERT_TRUE(settle());
  const auto worker = sdk->pump_thread();
  destroy();

  const auto me = std::this_thread::get_id();
  ASSERT_NE(worker, me);
  const std::set<std::string> set_up = {"init",
                                        "set_application_id",
                                        "set_status_changed_callback",
                                        "set_relationship_groups_updated_callback",
                                        "set_relationship_created_callback",
                                        "set_relationship_deleted_callback",
                                        "set_user_updated_callback",
                                        "set_token_expiration_callback"};
  const auto calls = sdk->calls();
  ASSERT_GT(calls.size(), set_up.size() + 1);
  // Set-up, in order, on the creating thread.
  for (std::size_t i = 0; i < set_up.size(); ++i) {
    EXPECT_TRUE(set_up.count(calls[i].name)) << calls[i].name;
    EXPECT_EQ(calls[i].thread, me) << calls[i].name;
  }
  EXPECT_EQ(calls[2].name, "set_status_changed_callback");
  EXPECT_EQ(calls[7].name, "set_token_expiration_callback");
  // The last disconnect, on the destroying thread once the worker has stopped.
  EXPECT_EQ(calls.back().name, "disconnect");
  EXPECT_EQ(calls.back().thread, me);
  // Everything in between on the worker.
  for (std::size_t i = set_up.size(); i + 1 < calls.size(); ++i) {
    EXPECT_EQ(calls[i].thread, worker) << calls[i].name;
  }
  const auto threads = log.threads();
  EXPECT_TRUE(std::all_of(threads.begin(), threads.end(), [&](auto id) { return id == worker; }));
  EXPECT_EQ(log.unterminated(), 0);
}

TEST_F(BridgeTest, PumpRunsBeforeAnySignIn) {
  ASSERT_NE(create(), nullptr);
  ASSERT_TRUE(sdk->wait_for_call("run_callbacks", 3));
  EXPECT_TRUE(sdk->calls_named("authorize").empty());
}

TEST(BridgeWorker, DestroyWakesAnIdleWorker) {
  auto sdk = std::make_shared<fake::FakeSdk>();
  BridgeOptions options;
  options.pump_interval = std::chrono::hours(1);  // only a wake-up can end the worker's wait
  BridgeHandle* handle = create_bridge(kApplicationId, nullptr, nullptr, fake::make_fake_client(sdk), options);
  ASSERT_NE(handle, nullptr);
  ASSERT_TRUE(kestrum_discord_bridge_refresh_friends(handle));  // a task wakes it once
  ASSERT_TRUE(sdk->wait_for_call("run_callbacks"));
  kestrum_discord_bridge_destroy(handle);  // would wait an hour without the wake-up
  EXPECT_EQ(sdk->clients_alive(), 0);
}

TEST(BridgeWorker, WorkerThatCannotStartReleasesEverything) {
  auto sdk = std::make_shared<fake::FakeSdk>();
  BridgeOptions options;
  options.start_thread = [](std::function<void()>) -> std::thread {
    throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
  };
  EXPECT_EQ(create_bridge(kApplicationId, nullptr, nullptr, fake::make_fake_client(sdk), options), nullptr);
  EXPECT_EQ(sdk->clients_alive(), 0);
}

TEST_F(BridgeTest, TasksQueuedAsDestroyBeginsNeverRun) {
  ASSERT_NE(create(), nullptr);
  sign_in();
  sdk->hold_pump();
  ASSERT_TRUE(sdk->wait_pump_held());
  ASSERT_TRUE(kestrum_discord_bridge_send_text(handle, "7", "never", "r1"));
  ASSERT_TRUE(kestrum_discord_bridge_refresh_friends(handle));
  sdk->fire_status(discord_sdk::kStatusDisconnected);  // delivered inside the held pump, after destroy began
  const std::size_t events_before = log.events().size();
  const std::size_t snapshots_before = sdk->calls_named("current_user").size();

  std::thread destroyer([this] { destroy(); });
  // Destroy has begun once the bridge refuses new work.
  while (kestrum_discord_bridge_refresh_friends(handle)) std::this_thread::yield();
  sdk->release_pump();
  destroyer.join();

  EXPECT_TRUE(sdk->calls_named("send_user_message").empty());
  EXPECT_EQ(sdk->calls_named("current_user").size(), snapshots_before);
  EXPECT_EQ(log.events().size(), events_before);
  EXPECT_EQ(log.after_close(), 0);
  EXPECT_EQ(sdk->clients_alive(), 0);
}

TEST(BridgeWorker, TaskOfATakenBatchDoesNotStartOnceDestroyBegan) {
  auto sdk = std::make_shared<fake::FakeSdk>();
  BridgeHandle* handle = create_bridge(kApplicationId, nullptr, nullptr, fake::make_fake_client(sdk));
  ASSERT_NE(handle, nullptr);
  auto core = core_of(handle);
  std::atomic<bool> first_started = false;
  std::atomic<bool> second_ran = false;
  sdk->hold_pump();  // both tasks wait for the same turn, so the worker takes them as one batch
  ASSERT_TRUE(sdk->wait_pump_held());
  ASSERT_TRUE(post_task(handle, [&] {
    first_started = true;
    // Still running when tear-down begins: the rest of its batch must not start.
    const auto deadline = std::chrono::steady_clock::now() + fake::kWait;
    while (core->running.load() && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  }));
  ASSERT_TRUE(post_task(handle, [&] { second_ran = true; }));
  sdk->release_pump();
  const auto deadline = std::chrono::steady_clock::now() + fake::kWait;
  while (!first_started && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  ASSERT_TRUE(first_started);
  kestrum_discord_bridge_destroy(handle);
  EXPECT_FALSE(second_ran);
  EXPECT_FALSE(core->running.load());
}

// The callback may call back into the bridge; destroy from inside it does nothing.
struct Reentrant {
  BridgeHandle* handle = nullptr;
  EventLog log;
  std::string user_seen;
  int32_t status_seen = 0;
  bool queued = false;

  static void callback(void* data, uint32_t kind, const char* payload, size_t len) {
    auto* self = static_cast<Reentrant*>(data);
    if (kind == KESTRUM_BRIDGE_EVENT_USER_CHANGED) {
      kestrum_discord_bridge_destroy(self->handle);  // returns at once, without effect
      self->user_seen = take(kestrum_discord_bridge_current_user_json(self->handle));
      self->status_seen = kestrum_discord_bridge_status(self->handle);
      self->queued = kestrum_discord_bridge_refresh_friends(self->handle);
    }
    EventLog::callback(&self->log, kind, payload, len);
  }
};

TEST(BridgeWorker, CallbackMayCallTheBridge) {
  auto sdk = std::make_shared<fake::FakeSdk>();
  Reentrant reentrant;
  fake::install_next(sdk);
  reentrant.handle = kestrum_discord_bridge_create(kApplicationId, &Reentrant::callback, &reentrant);
  ASSERT_NE(reentrant.handle, nullptr);
  sdk->fire_status(discord_sdk::kStatusReady);
  ASSERT_TRUE(reentrant.log.wait_count(2));
  ASSERT_TRUE(sdk->wait_for_call("current_user", 2));  // the refresh queued from inside the callback ran
  kestrum_discord_bridge_destroy(reentrant.handle);
  EXPECT_EQ(reentrant.user_seen.rfind(R"({"id":"1",)", 0), 0u);
  EXPECT_EQ(reentrant.status_seen, KESTRUM_BRIDGE_STATUS_CONNECTED);
  EXPECT_TRUE(reentrant.queued);
}

}  // namespace
}  // namespace kestrum::discord_bridge::testing
