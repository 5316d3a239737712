// Listing 10,000 history entries as the page's JSON, beside the sqlite3 command-line
// tool printing the same rows with ".mode json" from the same file: each a whole process
// (ours is bench_history_list_once, beside this program) with its output dropped,
// interleaved, on the CPUs this program was given. Both open the file the same way, for
// reading and writing without schema work (the running program's connection has done its
// migrations at start-up, long before a listing).
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/json.h"
#include "core/store_time.h"
#include "core/uuid.h"
#include "db/database.h"
#include "db/history.h"
#include "support/temp_dir.h"

#include "interleaved.h"

extern char** environ;

namespace kestrum {
namespace {

constexpr int kEntries = 10'000;

constexpr const char* kToolQuery =
    "SELECT id, title, service, legacy_service, remote_id, object_key, size, mime_type, created_at, "
    "expires_at, deleted_at, status FROM history ORDER BY created_at DESC";

template <class T>
T must(Result<T> result) {
  if (!result) throw std::runtime_error(result.error().debug_string());
  if constexpr (!std::is_void_v<T>) return std::move(*result);
}

HistoryEntry sample_entry(int i) {
  HistoryEntry e;
  e.id = new_uuid_v4();
  e.title = "Quarterly report \"draft\" " + std::to_string(i) + " – données.pdf";
  e.service = i % 3 == 0 ? UploadService::kGoFile : (i % 7 == 0 ? UploadService::kLegacy : UploadService::kOmbrail);
  if (e.service == UploadService::kGoFile) e.credential_scope = new_uuid_v4();
  if (e.service == UploadService::kLegacy) e.legacy_service = "transfer";
  e.remote_id = "rm_" + std::to_string(1'000'000 + i);
  if (e.service == UploadService::kOmbrail) e.object_key = "uploads/2026/" + e.id;
  e.size = 1'000 + static_cast<std::uint64_t>(i) * 7'919;
  e.mime_type = i % 2 ? "application/pdf" : "application/zip";
  e.created_at = format_store_timestamp(StoreInstant{std::chrono::sys_days{std::chrono::year{2026} / 1 / 1}} +
                                        std::chrono::milliseconds(i * 60'001LL));
  e.expires_at = "2027-01-01T00:00:00Z";
  if (i % 5 == 0) e.deleted_at = e.created_at;
  e.status = i % 5 == 0 ? "deleted" : "available";
  return e;
}

struct Fixture {
  testing::TempDir dir;
  std::filesystem::path file = dir / "kestrum.sqlite3";
  Connection db = must(open_database(file));

  Fixture() {
    must(db.execute("BEGIN"));
    for (int i = 0; i < kEntries; ++i) must(insert_history_entry(db, sample_entry(i)));
    must(db.execute("COMMIT"));
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

// Runs a program with its output on a pipe and returns everything it printed.
std::string run_capturing(const std::vector<std::string>& command) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  std::vector<char*> argv;
  for (const auto& arg : command) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  if (rc != 0) {
    ::close(fds[0]);
    throw std::runtime_error("cannot start " + command[0]);
  }
  std::string out;
  char buffer[1 << 16];
  for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;) out.append(buffer, static_cast<std::size_t>(n));
  ::close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error(command[0] + " failed");
  return out;
}

std::size_t json_array_size(const std::string& text) { return must(parse_json_strict(text)).size(); }

// The listing through the records and their JSON values, as the page form is defined.
std::string history_page_through_records(Connection& db) {
  auto entries = must(list_history_entries(db));
  OrderedJson page = OrderedJson::array();
  for (auto& entry : entries) page.push_back(history_entry_to_json(std::move(entry)));
  return must(write_json(page));
}

int compare(const std::filesystem::path& list_once) {
  auto& f = fixture();
  const std::vector<std::string> ours = {list_once.string(), f.file.string()};
  const std::vector<std::string> tool = {"sqlite3", "-batch", f.file.string(), ".mode json", kToolQuery};
  const std::string page = must(history_page_json(f.db));
  if (page != history_page_through_records(f.db) || page != run_capturing(ours) ||
      json_array_size(page) != kEntries || json_array_size(run_capturing(tool)) != kEntries) {
    std::printf("the listings differ\n");
    return 1;
  }
  std::printf("%d rows, %zu bytes of page JSON\n", kEntries, page.size());
  const double ratio = bench::run_interleaved(
      "history listing as page JSON vs sqlite3 .mode json, whole processes", 21,
      [&] { return bench::run_process(ours); }, [&] { return bench::run_process(tool); }, 0, "history_list");
  return ratio > 0 ? 0 : 1;
}

}  // namespace
}  // namespace kestrum

int main() {
  return kestrum::compare(std::filesystem::read_symlink("/proc/self/exe").parent_path() / "bench_history_list_once");
}
