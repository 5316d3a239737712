// The passes over the owed take-downs, against both services as scripted servers on
// loopback TLS and a real SQLite file: each row is sent once however many passes run, a
// row another pass holds is left to it, an odd row is skipped, and a quit ends them.
#include "app/take_downs.h"

#include <gtest/gtest.h>

#include <thread>

#include "app/job_fixture.h"
#include "app/upload_job.h"
#include "db/take_downs.h"

namespace kestrum::testing {
namespace {

const std::string kHeldId = "AbC123_-xyZ7890A";
const std::string kSecondId = "AbC123_-xyZ7890B";
const std::string kThirdId = "AbC123_-xyZ7890C";

class TakeDownPassTest : public JobFixture {
 protected:
  void TearDown() override { join_passes(); }

  // The state's background work on threads of its own, which the test joins.
  void run_passes_on_threads(AppState& on) {
    on.set_background_runner([this](std::move_only_function<void()> work) {
      std::lock_guard lock(threads_mutex_);
      threads_.emplace_back(std::move(work));
    });
  }
  void join_passes() {
    std::vector<std::thread> threads;
    {
      std::lock_guard lock(threads_mutex_);
      threads.swap(threads_);
    }
    for (auto& thread : threads) thread.join();
  }

  void keep(UploadService service, const std::string& id, const std::string& at) {
    auto database = state->database().lock();
    const std::optional<std::string> scope =
        service == UploadService::kGoFile ? std::optional<std::string>(kGoFileClientLabel) : std::nullopt;
    ASSERT_TRUE(keep_pending_take_down(**database, {service, id, scope, at}));
  }

  std::vector<std::string> owed_ids() {
    auto database = state->database().lock();
    auto rows = list_pending_take_downs(**database);
    if (!rows) throw std::runtime_error(rows.error().debug_string());
    std::vector<std::string> ids;
    for (const auto& row : *rows) ids.push_back(row.remote_id);
    return ids;
  }

  std::int64_t table_size() {
    auto database = state->database().lock();
    auto statement = (*database)->prepare("SELECT COUNT(*) FROM pending_take_downs");
    EXPECT_TRUE(statement && statement->step().value_or(false));
    return statement->column_int64(0).value_or(-1);
  }

 private:
  std::mutex threads_mutex_;
  std::vector<std::thread> threads_;
};

std::size_t count_of(const std::vector<std::string>& lines, const std::string& line) {
  return static_cast<std::size_t>(std::ranges::count(lines, line));
}

// A pass stalls on its first deletion (of either service). Meanwhile another pass is asked
// for and the start's pass runs beside it: no row is sent twice, the held one is left to
// its pass, the others are sent once, a row this version cannot read is skipped and kept.
// The quit then ends the stalled deletion at once, its row staying owed for the next start.
TEST_F(TakeDownPassTest, EachRowIsSentOnceAndAQuitEndsTheDeletionInFlight) {
  const struct {
    const char* label;
    UploadService held;
  } cases[] = {
      {"drop service", UploadService::kOmbrail},
      {"GoFile", UploadService::kGoFile},
  };
  store_identity();
  store->put(gofile_guest_token_entry(kGoFileClientLabel, kHeldId), kGoFileToken);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    state = make_state(kRequestTimeout);
    run_passes_on_threads(*state);
    {
      auto database = state->database().lock();
      ASSERT_TRUE((*database)->execute(
          "DELETE FROM pending_take_downs; PRAGMA ignore_check_constraints = ON;"
          "INSERT INTO pending_take_downs VALUES ('dropbox', 'odd', NULL, '2026-01-01T00:00:00+00:00');"
          "PRAGMA ignore_check_constraints = OFF;"));
    }
    keep(c.held, kHeldId, "2026-01-02T00:00:00+00:00");
    keep(UploadService::kOmbrail, kSecondId, "2026-01-03T00:00:00+00:00");
    keep(UploadService::kOmbrail, kThirdId, "2026-01-04T00:00:00+00:00");
    ScriptedHttpsServer& held_server = c.held == UploadService::kGoFile ? gofile : primary;
    const std::size_t held_before = held_server.requests().size();
    const std::size_t primary_before = primary.requests().size();
    held_server.enqueue({.stall = true});

    start_take_down_pass(state);
    ASSERT_TRUE(held_server.wait_for_requests(held_before + 1, 20s));
    start_take_down_pass(state);  // a job's fallback asks for another pass
    primary.enqueue({.status = 204});
    primary.enqueue({.status = 204});
    auto left = send_pending_take_downs(*state);  // and one runs beside it
    ASSERT_TRUE(left) << left.error().debug_string();
    EXPECT_EQ(*left, 1u);
    EXPECT_EQ(owed_ids(), std::vector<std::string>{kHeldId});

    EXPECT_TRUE(close_uploads(*state, 5s));  // well before the deletion's own limit (10 s)
    join_passes();
    EXPECT_EQ(owed_ids(), std::vector<std::string>{kHeldId});
    EXPECT_EQ(table_size(), 2);  // the odd row too

    std::vector<std::string> lines = request_lines(primary);
    lines.erase(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(primary_before));
    const std::string held_line =
        c.held == UploadService::kGoFile ? "DELETE /contents" : "DELETE /v1/uploads/" + kHeldId;
    std::vector<std::string> held_lines = request_lines(held_server);
    held_lines.erase(held_lines.begin(), held_lines.begin() + static_cast<std::ptrdiff_t>(held_before));
    EXPECT_EQ(held_lines.size(), c.held == UploadService::kGoFile ? 1u : 3u);
    EXPECT_EQ(count_of(held_lines, held_line), 1u);
    EXPECT_EQ(count_of(lines, "DELETE /v1/uploads/" + kSecondId), 1u);
    EXPECT_EQ(count_of(lines, "DELETE /v1/uploads/" + kThirdId), 1u);
  }
}

}  // namespace
}  // namespace kestrum::testing
