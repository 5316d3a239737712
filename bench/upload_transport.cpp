// Uploads a file over loopback TLS, each upload a whole process: bench_upload_once
// (child/upload_once.cpp: our transport alone, without hashing or events, trusting the test
// authority, linked with the upload library only) beside `curl -T`, interleaved after one
// warm-up of each, against the same server (loopback_tls_sink.h: large reads, no lock, so
// neither side is capped), a process of its own on the CPUs the benchmark was not given
// (loopback_server_process.h). A 1 MiB upload shows the fixed cost of a process (start,
// trust roots, handshake); 250 MiB shows the throughput. The peak resident memory of each
// child is printed: it must not grow with the file. Pin it, the children inherit the CPUs:
//
//   taskset -c 0,1 build/bench/bench_upload_transport      # 2 CPUs, server on the other 6
//   taskset -c 0-5 build/bench/bench_upload_transport      # 6 CPUs, server on the other 2
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "support/temp_dir.h"

#include "drafts_bench_support.h"
#include "interleaved.h"
#include "loopback_server_process.h"
#include "loopback_services.h"
#include "upload_bench_support.h"

extern char** environ;

namespace kestrum {
namespace {

constexpr std::int64_t kMiB = static_cast<std::int64_t>(bench::kMiB);

// Runs a program to its end; its peak resident memory goes to `peak_kib`.
bool run(std::vector<std::string> args, long& peak_kib) {
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_t child = 0;
  if (posix_spawnp(&child, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return false;
  int status = 0;
  rusage usage{};
  if (wait4(child, &status, 0, &usage) != child) return false;
  peak_kib = std::max(peak_kib, usage.ru_maxrss);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

int compare(const std::string& child) {
  testing::TempDir dir;
  const std::string ca_file = (dir.path() / "ca.pem").string();
  bench::LoopbackServerProcess server(bench::sibling_program("bench_loopback_server"), ca_file);
  std::printf("%s\n", server.server_note().c_str());
  const std::string connect_to = std::string(bench::kPlainHost) + ":443:127.0.0.1:" + std::to_string(server.port());
  const std::string url = "https://" + std::string(bench::kPlainHost) + std::string(bench::kPlainPath);

  struct Size {
    std::int64_t bytes;
    int rounds;
    const char* name;
  } sizes[] = {{kMiB, 21, "upload_transport_1MiB"}, {250 * kMiB, 7, "upload_transport_250MiB"}};
  for (const auto& size : sizes) {
    const std::string path = (dir.path() / ("upload-" + std::to_string(size.bytes) + ".bin")).string();
    bench::write_random_file(path, static_cast<std::uint64_t>(size.bytes));
    long ours_peak = 0;
    long curl_peak = 0;
    const auto all_received = [&] {
      const auto requests = server.take_requests();
      return requests.size() == 1 && requests.front().body_bytes == static_cast<std::uint64_t>(size.bytes);
    };
    const auto ours = [&] { return run({child, ca_file, connect_to, path}, ours_peak) && all_received(); };
    const auto curl = [&] {
      // Straight to the server, as the test transport goes, whatever proxy the machine sets.
      return run({"curl", "-sS", "--fail", "-o", "/dev/null", "-H", "Expect:", "--cacert", ca_file, "--connect-to",
                  connect_to, "--noproxy", "*", "-T", path, url},
                 curl_peak) &&
             all_received();
    };
    // One of each first, so the file is in the page cache for both.
    if (!ours() || !curl()) {
      std::printf("%s: a warm-up run failed\n", size.name);
      return 1;
    }
    if (bench::run_interleaved(std::string(size.name) + ", whole processes, ours / curl -T", size.rounds, ours, curl,
                               static_cast<double>(size.bytes), size.name, server.server_note()) < 0) {
      return 1;
    }
    std::printf("  peak resident memory: ours %.1f MiB, curl %.1f MiB\n", ours_peak / 1024.0, curl_peak / 1024.0);
  }
  return 0;
}

}  // namespace
}  // namespace kestrum

int main() { return kestrum::compare(kestrum::bench::sibling_program("bench_upload_once").string()); }
