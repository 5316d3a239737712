// Uploads a file over loopback TLS to the scripted test server, with the transport and,
// in the same run against the same server, with `curl -T`. Reports the throughput of
// both, their ratio, and the peak resident memory, which must not grow with the file.
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "support/scripted_https_server.h"
#include "support/temp_dir.h"
#include "support/test_tls.h"
#include "support/test_transport.h"
#include "upload/http/https_transport.h"

#include "bench_ratio.h"

extern char** environ;

namespace kestrum {
namespace {

constexpr std::string_view kHost = "upload.kestrum.test";
constexpr std::int64_t kMiB = 1024 * 1024;

struct Bench {
  testing::TestCertificateAuthority authority;
  testing::ScriptedHttpsServer server{authority, {std::string(kHost)}};
  std::shared_ptr<http::HttpsTransport> transport = testing::loopback_transport(server, authority);
  testing::TempDir dir;
  std::filesystem::path ca_file = dir.write("ca.pem", authority.certificate_pem());
  std::map<std::int64_t, std::filesystem::path> files;
  std::map<std::string, double> bytes_per_second;

  Bench() { server.record_bodies(false); }

  const std::filesystem::path& file(std::int64_t size) {
    auto& path = files[size];
    if (path.empty()) {
      path = dir / ("upload-" + std::to_string(size) + ".bin");
      std::ofstream out(path, std::ios::binary);
      std::mt19937_64 generator(42);
      std::vector<std::uint64_t> block(kMiB / sizeof(std::uint64_t));
      for (std::int64_t written = 0; written < size; written += kMiB) {
        for (auto& word : block) word = generator();
        out.write(reinterpret_cast<const char*>(block.data()), std::min<std::int64_t>(kMiB, size - written));
      }
    }
    return path;
  }
};

Bench& bench() {
  static Bench instance;
  return instance;
}

long peak_rss_kib(int who) {
  rusage usage{};
  getrusage(who, &usage);
  return usage.ru_maxrss;
}

// VmHWM of a running process, in KiB; 0 once it is gone.
long high_water_kib(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("VmHWM:")) return std::strtol(line.c_str() + 6, nullptr, 10);
  }
  return 0;
}

void BM_TransportUpload(benchmark::State& state) {
  const std::int64_t size = state.range(0);
  auto& b = bench();
  const auto& path = b.file(size);
  const long rss_before = peak_rss_kib(RUSAGE_SELF);
  std::atomic<std::uint64_t> observed{0};
  for (auto _ : state) {
    auto file = http::UploadFile::open(path);
    if (!file) {
      state.SkipWithError(file.error().c_str());
      return;
    }
    auto reply = b.transport->send(
        {.method = http::HttpMethod::kPut,
         .url = *http::Url::parse("https://" + std::string(kHost) + "/upload"),
         .headers = {{"content-type", "application/octet-stream"}},
         .body = http::FileBody{std::move(*file), static_cast<std::uint64_t>(size),
                                [&](std::span<const std::byte> chunk) { observed += chunk.size(); }}});
    if (!reply || reply->status != 200 || b.server.requests().back().body_bytes != static_cast<std::uint64_t>(size)) {
      state.SkipWithError(reply ? "upload incomplete" : reply.error().text.c_str());
      return;
    }
  }
  state.SetBytesProcessed(state.iterations() * size);
  state.counters["peak_rss_MiB"] = static_cast<double>(peak_rss_kib(RUSAGE_SELF)) / 1024.0;
  state.counters["rss_growth_MiB"] = static_cast<double>(peak_rss_kib(RUSAGE_SELF) - rss_before) / 1024.0;
  if (observed.load() != static_cast<std::uint64_t>(state.iterations() * size))
    state.SkipWithError("chunks went unobserved");
}

void BM_CurlToolUpload(benchmark::State& state) {
  const std::int64_t size = state.range(0);
  auto& b = bench();
  const auto& path = b.file(size);
  const std::string connect_to = b.server.connect_to(kHost);
  const std::string url = "https://" + std::string(kHost) + "/upload";
  // Straight to the server, as the test transport goes, whatever proxy the machine sets.
  std::vector<std::string> args = {
      "curl",    "-sS",          "--fail",   "-o",        "/dev/null", "-H", "Expect:", "--cacert",
      b.ca_file, "--connect-to", connect_to, "--noproxy", "*",         "-T", path,      url};
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  long curl_peak_kib = 0;
  for (auto _ : state) {
    pid_t child = 0;
    if (posix_spawnp(&child, "curl", nullptr, nullptr, argv.data(), environ) != 0) {
      state.SkipWithError("curl could not be started");
      return;
    }
    // curl's own high-water mark, sampled while it runs: getrusage would charge it the
    // parent's memory, which the child shares until it executes curl.
    int status = 0;
    while (waitpid(child, &status, WNOHANG) == 0) {
      curl_peak_kib = std::max(curl_peak_kib, high_water_kib(child));
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 ||
        b.server.requests().back().body_bytes != static_cast<std::uint64_t>(size)) {
      state.SkipWithError("curl upload failed");
      return;
    }
  }
  state.SetBytesProcessed(state.iterations() * size);
  state.counters["curl_peak_rss_MiB"] = static_cast<double>(curl_peak_kib) / 1024.0;
}

BENCHMARK(BM_TransportUpload)
    ->Arg(25 * kMiB)
    ->Arg(250 * kMiB)
    ->Iterations(5)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CurlToolUpload)->Arg(250 * kMiB)->Iterations(5)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kestrum

int main(int argc, char** argv) {
  // Same file, same server: the time ratio is the inverse of the throughput ratio.
  return kestrum::bench::run_with_ratio(argc, argv, "BM_TransportUpload/262144000", "BM_CurlToolUpload/262144000");
}
