// Uploads a file over loopback TLS to the scripted test server, each upload a whole
// process: bench_upload_once (child/upload_once.cpp: our transport, trusting the test
// authority, linked with the upload library only) beside `curl -T`, interleaved, against the same server. A 1 MiB
// upload shows the fixed cost of a process (start, trust roots, handshake); 250 MiB shows the throughput. The peak
// resident memory of each child is printed: it must not grow with the file.
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "support/scripted_https_server.h"
#include "support/temp_dir.h"
#include "support/test_tls.h"
#include "support/test_transport.h"
#include "upload/http/https_transport.h"

#include "interleaved.h"

extern char** environ;

namespace kestrum {
namespace {

constexpr std::string_view kHost = "upload.kestrum.test";
constexpr std::int64_t kMiB = 1024 * 1024;

std::filesystem::path random_file(const testing::TempDir& dir, std::int64_t size) {
  auto path = dir / ("upload-" + std::to_string(size) + ".bin");
  std::ofstream out(path, std::ios::binary);
  std::mt19937_64 generator(42);
  std::vector<std::uint64_t> block(kMiB / sizeof(std::uint64_t));
  for (std::int64_t written = 0; written < size; written += kMiB) {
    for (auto& word : block) word = generator();
    out.write(reinterpret_cast<const char*>(block.data()), std::min<std::int64_t>(kMiB, size - written));
  }
  return path;
}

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
  testing::ScriptedHttpsServer server{authority, {std::string(kHost)}};
  server.record_bodies(false);
  testing::TempDir dir;
  const std::string ca_file = dir.write("ca.pem", authority.certificate_pem());
  const std::string connect_to = server.connect_to(kHost);
  const std::string url = "https://" + std::string(kHost) + "/upload";

  struct Size {
    std::int64_t bytes;
    int rounds;
  } sizes[] = {{kMiB, 21}, {250 * kMiB, 5}};
  for (const auto& size : sizes) {
    const std::string path = random_file(dir, size.bytes);
    long ours_peak = 0;
    long curl_peak = 0;
    auto received = [&] { return server.requests().back().body_bytes == static_cast<std::uint64_t>(size.bytes); };
    bench::run_interleaved(
        std::to_string(size.bytes / kMiB) + " MiB upload, whole process", size.rounds,
        [&] {
          return run({child, ca_file, connect_to, path}, ours_peak) && received();
        },
        [&] {
          // Straight to the server, as the test transport goes, whatever proxy the machine sets.
          return run({"curl", "-sS", "--fail", "-o", "/dev/null", "-H", "Expect:", "--cacert", ca_file, "--connect-to",
                      connect_to, "--noproxy", "*", "-T", path, url},
                     curl_peak) &&
                 received();
        },
        static_cast<double>(size.bytes));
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
