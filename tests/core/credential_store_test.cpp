/*
 * Exercises a caching credential store against an in-memory backend whose calls can be counted,
 * failed or held, so that what the cache remembers can be told apart from what the backend holds.
 * Test and backend share one block of state: the race tests set its flags under the mutex and wait
 * on its condition variable to park a call at a chosen point. They arm a hold, start a call on
 * another thread, wait until it is parked, act on the same entry, then release it. The last test
 * uses the platform store instead, with the session bus address pointing nowhere.
 */
#include "core/credential_store.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdlib>
#include <future>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "core/error_catalogue.h"
#include "core/secret_service_store.h"
#include "support/thread_state.h"

namespace kestrum {
namespace {

using namespace std::chrono_literals;

// A backend that counts its calls, can be told to fail, and can hold a read until released.
class ScriptedBackend final : public CredentialBackend {
 public:
  // Kept apart from the backend because the store takes ownership of that object; the test reaches
  // the counters and flags through its own shared_ptr.
  struct Shared {
    std::mutex mutex;
    std::condition_variable changed;
    std::map<std::string, std::string> entries;
    int reads = 0;
    int writes = 0;
    int erases = 0;
    bool fail = false;
    bool hold_reads = false;
    bool read_waiting = false;
    bool hold_next_write = false;  // the next write is applied, then answered late
    // Set by the parked write and cleared by the test, so it both announces that the write is
    // waiting and lets it go.
    bool write_waiting = false;
  };

  explicit ScriptedBackend(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}

  Result<void> write(std::string_view name, std::string_view value) override {
    std::unique_lock lock(shared_->mutex);
    // Counted before the failure check, so a call that fails still shows as having reached the
    // backend.
    ++shared_->writes;
    if (shared_->fail) return fail(credential_store_error("backend down"));
    shared_->entries.insert_or_assign(std::string(name), std::string(value));
    if (shared_->hold_next_write) {
      // Disarmed before waiting: the wait gives up the mutex, and a second write must be able to
      // pass while this one is parked.
      shared_->hold_next_write = false;
      shared_->write_waiting = true;
      shared_->changed.notify_all();
      shared_->changed.wait(lock, [&] { return !shared_->write_waiting; });
    }
    return {};
  }

  Result<std::optional<std::string>> read(std::string_view name) override {
    std::unique_lock lock(shared_->mutex);
    ++shared_->reads;
    if (shared_->fail) return fail(credential_store_error("backend down"));
    // Copied before the hold, so a set or delete that lands while the read is parked changes the
    // entries but not this answer, which is then stale.
    std::optional<std::string> seen;
    if (auto found = shared_->entries.find(std::string(name)); found != shared_->entries.end()) seen = found->second;
    // What was read is answered late, as a slow keyring would.
    if (shared_->hold_reads) {
      shared_->read_waiting = true;
      shared_->changed.notify_all();
      shared_->changed.wait(lock, [&] { return !shared_->hold_reads; });
    }
    return seen;
  }

  Result<void> erase(std::string_view name) override {
    std::lock_guard lock(shared_->mutex);
    ++shared_->erases;
    if (shared_->fail) return fail(credential_store_error("backend down"));
    // Erasing a name that is not there also succeeds, which the delete of "never-stored" relies
    // on.
    shared_->entries.erase(std::string(name));
    return {};
  }

 private:
  std::shared_ptr<Shared> shared_;
};

// The entry's state, or a marker that fails every comparison when the call failed.
std::optional<std::string> entry(CredentialStore& store, std::string_view name) {
  auto result = store.get(name);
  EXPECT_TRUE(result) << (result ? "" : result.error().debug_string());
  return result ? *result : std::optional<std::string>("<get failed>");
}

// `backend` must stay declared before `store`, whose initialiser copies it. GoogleTest builds a
// fresh fixture for each test, so counters start at zero and the cache starts empty.
class CredentialCacheTest : public ::testing::Test {
 protected:
  std::shared_ptr<ScriptedBackend::Shared> backend = std::make_shared<ScriptedBackend::Shared>();
  OsCredentialStore store{std::make_unique<ScriptedBackend>(backend)};

  int reads() {
    std::lock_guard lock(backend->mutex);
    return backend->reads;
  }
  void set_backend_entry(const std::string& name, const std::string& value) {
    std::lock_guard lock(backend->mutex);
    backend->entries[name] = value;
  }
  void set_backend_failing(bool failing) {
    std::lock_guard lock(backend->mutex);
    backend->fail = failing;
  }
};

TEST_F(CredentialCacheTest, AbsenceIsRememberedUntilTheNameIsWrittenThroughTheStore) {
  EXPECT_EQ(entry(store, "gofile:token"), std::optional<std::string>());
  EXPECT_EQ(entry(store, "gofile:token"), std::optional<std::string>());
  EXPECT_EQ(reads(), 1);

  // Another program creating the entry is not seen while the absence is cached.
  set_backend_entry("gofile:token", "from elsewhere");
  EXPECT_EQ(entry(store, "gofile:token"), std::optional<std::string>());

  ASSERT_TRUE(store.set("gofile:token", "mine"));
  EXPECT_EQ(entry(store, "gofile:token"), std::optional<std::string>("mine"));
  // Still one read: the set replaced the cached absence with "mine", so the get had no need to
  // ask.
  EXPECT_EQ(reads(), 1);
}

TEST_F(CredentialCacheTest, DeleteOfAnAbsentEntrySucceedsAndTheNextGetAsksTheBackend) {
  ASSERT_TRUE(store.set("device", "v1"));
  ASSERT_TRUE(store.delete_entry("device"));
  ASSERT_TRUE(store.delete_entry("never-stored"));
  EXPECT_EQ(entry(store, "device"), std::optional<std::string>());
  EXPECT_EQ(entry(store, "never-stored"), std::optional<std::string>());
  // One read for each name. A delete that cached the absence would give 0 here, and one that left
  // the cache alone would have returned "v1" above.
  EXPECT_EQ(reads(), 2);
}

TEST_F(CredentialCacheTest, BackendFailuresLeaveTheCacheAsItWas) {
  ASSERT_TRUE(store.set("device", "v1"));
  set_backend_failing(true);

  auto set = store.set("device", "v2");
  ASSERT_FALSE(set);
  EXPECT_EQ(set.error().code(), errors::kCredentialStoreError);
  EXPECT_EQ(set.error().internal_cause(), std::optional<std::string>("backend down"));
  EXPECT_FALSE(store.delete_entry("device"));
  // The backend is still failing, so "v1" can come from the cache alone; neither the failed set
  // nor the failed delete disturbed it.
  EXPECT_EQ(entry(store, "device"), std::optional<std::string>("v1"));

  // A failed read caches nothing: once the backend is back, the entry is read again.
  EXPECT_FALSE(store.get("other"));
  set_backend_failing(false);
  set_backend_entry("other", "found");
  EXPECT_EQ(entry(store, "other"), std::optional<std::string>("found"));
}

TEST_F(CredentialCacheTest, EntriesThePlatformStoreWouldRefuseAreRefusedBeforeTheBackend) {
  struct Case {
    std::string name;
    std::string value;
    bool accepted;
  };
  const std::string emoji = "\xF0\x9F\x94\x91";  // two UTF-16 units
  std::string emoji_640, emoji_641;
  for (int i = 0; i < 640; ++i) emoji_640 += emoji;
  emoji_641 = emoji_640 + emoji;
  std::string e_acute_1280;
  for (int i = 0; i < 1280; ++i) e_acute_1280 += "\xC3\xA9";  // 2,560 bytes, 1,280 units
  // Values are limited by UTF-16 units, not bytes: 640 emoji make 2 x 640 = 1,280 units and pass
  // although they take 2,560 bytes, while one more makes 1,282 and is refused. Names pass at 513
  // characters and fail at 514. The NUL case gives its length, 10, because a plain literal would
  // end at "nul" and be accepted.
  const Case cases[] = {
      {"n", std::string(1280, 'a'), true},
      {"n", std::string(1281, 'a'), false},
      {"n", emoji_640, true},
      {"n", emoji_641, false},
      {"n", e_acute_1280, true},
      {"n", "bad \xFF utf-8", false},
      {"n", std::string("nul\0inside", 10), false},
      {std::string(513, 'x'), "v", true},
      {std::string(514, 'x'), "v", false},
      {"bad \xC3", "v", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name.substr(0, 16) + " / " + std::to_string(c.value.size()) + " bytes");
    auto result = store.set(c.name, c.value);
    EXPECT_EQ(result.has_value(), c.accepted);
    if (!c.accepted) {
      EXPECT_EQ(result.error().code(), errors::kCredentialStoreError);
    }
  }
}

TEST_F(CredentialCacheTest, ValueOverTheLimitLeavesTheCachedValueAndTheBackendUntouched) {
  ASSERT_TRUE(store.set("discord", "kept"));
  const int writes_before = backend->writes;
  EXPECT_FALSE(store.set("discord", std::string(1281, 'a')));
  EXPECT_EQ(backend->writes, writes_before);
  EXPECT_EQ(entry(store, "discord"), std::optional<std::string>("kept"));
  // No read at all shows that "kept" was still cached after the refused set, not fetched again.
  EXPECT_EQ(reads(), 0);
}

// A get that read the backend before a set or delete must not cache what it read.
TEST_F(CredentialCacheTest, GetRacingAWriteNeverCachesTheOlderState) {
  for (const bool deleting : {false, true}) {
    SCOPED_TRACE(deleting ? "delete" : "set");
    // Each round needs its own name: an entry cached by the first round would answer the second
    // get without a backend read, and the wait for `read_waiting` would never end.
    const std::string name = deleting ? "raced-delete" : "raced-set";
    set_backend_entry(name, "old");
    {
      std::lock_guard lock(backend->mutex);
      backend->hold_reads = true;
      // The previous round left this true; without the reset the test could go on before the new
      // get had read the old value.
      backend->read_waiting = false;
    }
    auto slow_get = std::async(std::launch::async, [&] { return store.get(name); });
    {
      std::unique_lock lock(backend->mutex);
      backend->changed.wait(lock, [&] { return backend->read_waiting; });
    }
    // Runs while the read is parked, so it must finish without waiting for that get; the read is
    // released further down.
    ASSERT_TRUE(deleting ? store.delete_entry(name) : store.set(name, "new"));
    {
      std::lock_guard lock(backend->mutex);
      backend->hold_reads = false;
    }
    backend->changed.notify_all();
    ASSERT_TRUE(slow_get.get());

    // The slow get came back last, carrying "old". Had it stored that, this get would return "old"
    // instead of "new" or nothing.
    EXPECT_EQ(entry(store, name), deleting ? std::optional<std::string>() : std::optional<std::string>("new"));
  }
}

// Two writers of one entry: the first one's keyring write is answered late. Whatever the
// order, the cache must end with what the keyring holds, never the older value.
TEST_F(CredentialCacheTest, TwoWritersRacingLeaveTheCacheAsTheBackend) {
  for (const bool second_deletes : {false, true}) {
    SCOPED_TRACE(second_deletes ? "set then delete" : "set then set");
    const std::string name = second_deletes ? "raced-writers-delete" : "raced-writers-set";
    {
      std::lock_guard lock(backend->mutex);
      backend->hold_next_write = true;
    }
    auto first = std::async(std::launch::async, [&] { return store.set(name, "first"); });
    {
      std::unique_lock lock(backend->mutex);
      backend->changed.wait(lock, [&] { return backend->write_waiting; });
    }
    // Passes the second writer's thread id out, so that its state can be watched from here.
    std::promise<pid_t> second_thread;
    auto second_thread_id = second_thread.get_future();
    auto second = std::async(std::launch::async, [&] {
      second_thread.set_value(testing::current_thread_id());
      return second_deletes ? store.delete_entry(name) : store.set(name, "second");
    });
    // The second writer either finishes (nothing orders it) or waits on a lock for the first.
    ASSERT_TRUE(testing::wait_until_in_syscall(second_thread_id.get(), testing::lock_syscalls(), 20s,
                                               [&] { return second.wait_for(0s) == std::future_status::ready; }));
    {
      std::lock_guard lock(backend->mutex);
      backend->write_waiting = false;
    }
    backend->changed.notify_all();
    ASSERT_TRUE(first.get());
    ASSERT_TRUE(second.get());

    std::optional<std::string> in_backend;
    {
      std::lock_guard lock(backend->mutex);
      if (auto found = backend->entries.find(name); found != backend->entries.end()) in_backend = found->second;
    }
    // The first write was applied before the second writer started, so the backend ends with the
    // second writer's result.
    EXPECT_EQ(in_backend, second_deletes ? std::optional<std::string>() : std::optional<std::string>("second"));
    EXPECT_EQ(entry(store, name), in_backend);
  }
}

// Without a Secret Service on the session bus nothing is kept anywhere else.
TEST(SecretServiceStoreTest, WithoutASecretServiceEveryCallFails) {
  const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  // Copied into a string because setenv may invalidate the pointer getenv returned.
  const std::optional<std::string> saved_bus = bus != nullptr ? std::optional<std::string>(bus) : std::nullopt;
  ASSERT_EQ(setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/kestrum-test-bus", 1), 0);
  auto store = new_os_credential_store();
  auto set = store->set("kestrum-test", "value");
  auto get = store->get("kestrum-test");
  auto erase = store->delete_entry("kestrum-test");
  // Restored before the assertions, since a failing ASSERT leaves the test at once. A variable
  // that was unset is unset again, not left empty.
  saved_bus ? setenv("DBUS_SESSION_BUS_ADDRESS", saved_bus->c_str(), 1) : unsetenv("DBUS_SESSION_BUS_ADDRESS");
  ASSERT_FALSE(set);
  ASSERT_FALSE(get);
  ASSERT_FALSE(erase);
  for (const auto& error : {set.error(), get.error(), erase.error()}) {
    EXPECT_EQ(error.code(), errors::kCredentialStoreError);
    EXPECT_TRUE(error.recoverable());
  }
}

}  // namespace
}  // namespace kestrum
