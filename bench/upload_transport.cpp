// Uploads a file over loopback TLS, each upload a whole process: bench_upload_once
// (child/upload_once.cpp: our transport alone, without hashing or events, trusting the test
// authority, linked with the upload library only) beside `curl -T`, interleaved after one
// warm-up of each, against the same server (loopback_tls_sink.h: large reads, no lock, so
// neither side is capped). A 1 MiB upload shows the fixed cost of a process (start, trust
// roots, handshake); 250 MiB shows the throughput. The peak resident memory of each child is
// printed: it must not grow with the file. Pin it, the children inherit the CPUs:
//
//   taskset -c 2,3 build/bench/bench_upload_transport      # 2 CPUs
//   taskset -c 0-7 build/bench/bench_upload_transport      # 8 CPUs
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <string>
#include <vector>

#include "support/temp_dir.h"
#include "support/test_tls.h"
#include "support/test_transport.h"
#include "upload/http/https_transport.h"

#include "interleaved.h"
#include "loopback_tls_sink.h"
#include "upload_bench_support.h"

extern char** environ;

namespace kestrum {
namespace {

constexpr std::string_view kHost = "upload.kestrum.test";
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
  testing::TestCertificateAuthority authority;
  std::atomic<std::uint64_t> received{0};
  bench::LoopbackTlsSink server(authority, {std::string(kHost)}, [&](const bench::SinkRequest& request) {
    received = request.body_bytes;
    return bench::SinkReply{200, ""};
  });
  testing::TempDir dir;
  const std::string ca_file = dir.write("ca.pem", authority.certificate_pem());
  const std::string connect_to = server.connect_to(kHost);
  const std::string url = "https://" + std::string(kHost) + "/upload";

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
    const auto all_received = [&] { return received.exchange(0) == static_cast<std::uint64_t>(size.bytes); };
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
                               static_cast<double>(size.bytes), size.name) < 0) {
      return 1;
    }
    std::printf("  peak resident memory: ours %.1f MiB, curl %.1f MiB\n", ours_peak / 1024.0, curl_peak / 1024.0);
  }
  return 0;
}

}  // namespace
}  // namespace kestrum

int main() {
  // The child program is built beside this one.
  const auto self = std::filesystem::read_symlink("/proc/self/exe");
  return kestrum::compare((self.parent_path() / "bench_upload_once").string());
}
