// One whole drop-service upload (create, presigned PUT with the streamed SHA-256 and a
// progress event per chunk, complete) to the loopback fake, beside `curl -T` of the same
// file to the same storage URL on the same server. Runs are interleaved (ours, curl, ours,
// curl...) so machine drift favours neither; prints medians and spread of each, the ratio
// of throughputs, and how much the process's peak memory grew with each file size.
//
//   bench_ombrail_upload [runs per size, default 5]
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "build_config.h"
#include "core/json.h"
#include "support/memory_credential_store.h"
#include "support/scripted_https_server.h"
#include "support/temp_dir.h"
#include "support/test_ombrail.h"
#include "support/test_tls.h"
#include "upload/ombrail/device_identity.h"
#include "upload/ombrail/ombrail_client.h"

extern char** environ;

namespace kestrum {
namespace {

constexpr std::uint64_t kMiB = 1024 * 1024;
constexpr std::string_view kUploadId = "BenchUpload_0001";

std::string storage_url() {
  return "https://" + std::string(build::kOmbrailStorageHost) + "/ombrail-drop-production/uploads/" +
         std::string(kUploadId) +
         "?X-Amz-Algorithm=AWS4-HMAC-SHA256&X-Amz-Credential=bench&X-Amz-Expires=300&X-Amz-Signature=" +
         std::string(64, 'f');
}

std::string share_url() { return "https://" + std::string(build::kOmbrailDropHost) + "/d/" + std::string(kUploadId); }

void write_random_file(const std::filesystem::path& path, std::uint64_t size) {
  std::ofstream out(path, std::ios::binary);
  std::mt19937_64 generator(42);
  std::vector<std::uint64_t> block(kMiB / sizeof(std::uint64_t));
  for (std::uint64_t written = 0; written < size; written += kMiB) {
    for (auto& word : block) word = generator();
    out.write(reinterpret_cast<const char*>(block.data()),
              static_cast<std::streamsize>(std::min(kMiB, size - written)));
  }
}

// A /proc/<pid>/status figure in KiB ("VmHWM", "VmRSS"); 0 once the process is gone.
long status_kib(const std::string& pid, std::string_view field) {
  std::ifstream status("/proc/" + pid + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with(field)) return std::strtol(line.c_str() + field.size() + 1, nullptr, 10);
  }
  return 0;
}

// Clears this process's peak so that the next reading covers only what runs from now on.
void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

// CPU seconds this process has used so far (client and the in-process server alike).
double process_cpu_seconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

double seconds_of(const timeval& time) {
  return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_usec) / 1e6;
}

// Wall and CPU seconds of one run; CPU covers both ends, the server being in this process.
struct Timing {
  double wall = -1;
  double cpu = 0;
};

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

struct Fixture {
  testing::TestCertificateAuthority authority;
  testing::ScriptedHttpsServer server{authority, testing::ombrail_host_names()};
  testing::TempDir dir;
  std::filesystem::path ca_file = dir.write("ca.pem", authority.certificate_pem());
  std::shared_ptr<testing::MemoryCredentialStore> store = std::make_shared<testing::MemoryCredentialStore>();
  std::shared_ptr<OmbrailClient> client = testing::loopback_ombrail_client(server, authority, store);

  Fixture() {
    server.record_bodies(false);
    store->put(std::string(kDeviceIdEntry), std::string(36, 'i'));
    store->put(std::string(kDeviceTokenEntry), std::string(43, 't'));
  }

  // One whole upload; wall < 0 when it failed.
  Timing ours(const std::filesystem::path& path, std::uint64_t size) {
    OrderedJson headers = {{"content-type", "application/octet-stream"},
                           {"if-none-match", "*"},
                           {"x-amz-meta-upload-id", kUploadId},
                           {"x-amz-meta-expected-size", std::to_string(size)}};
    OrderedJson created = {
        {"uploadId", kUploadId}, {"uploadUrl", storage_url()}, {"requiredHeaders", headers}, {"shareUrl", share_url()}};
    server.enqueue({.status = 201, .body = created.dump()});
    server.enqueue({.status = 200, .body = ""});
    server.enqueue({.status = 200, .body = OrderedJson{{"shareUrl", share_url()}, {"expiresAt", "x"}}.dump()});
    std::atomic<std::uint64_t> events{0};
    const UploadInput input{.job_id = "bench",
                            .path = path,
                            .file_name = "bench.bin",
                            .mime_type = "application/octet-stream",
                            .title = "",
                            .description = "",
                            .size = size,
                            .ttl_seconds = 3600};
    const double cpu_before = process_cpu_seconds();
    const auto start = std::chrono::steady_clock::now();
    const auto outcome = upload_to_ombrail(*client, input, [&](UploadProgress) { ++events; }, {});
    const double elapsed = seconds_since(start);
    if (!outcome) {
      std::fprintf(stderr, "upload failed: %s\n", outcome.error().debug_string().c_str());
      return {};
    }
    return {elapsed, process_cpu_seconds() - cpu_before};
  }

  // `curl -T` of the file to the same storage URL; its peak memory goes to `peak_kib`.
  Timing curl(const std::filesystem::path& path, std::uint64_t size, long& peak_kib) {
    server.enqueue({.status = 200, .body = ""});
    std::vector<std::string> args = {"curl",
                                     "-sS",
                                     "--fail",
                                     "-o",
                                     "/dev/null",
                                     "-H",
                                     "Expect:",
                                     "--cacert",
                                     ca_file.string(),
                                     "--connect-to",
                                     server.connect_to(build::kOmbrailStorageHost),
                                     "--noproxy",
                                     "*",
                                     "-T",
                                     path.string(),
                                     storage_url()};
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    const double cpu_before = process_cpu_seconds();
    const auto start = std::chrono::steady_clock::now();
    pid_t child = 0;
    if (posix_spawnp(&child, "curl", nullptr, nullptr, argv.data(), environ) != 0) return {};
    // Sampled while it runs: getrusage would charge curl with the memory it shared with us
    // before it executed.
    int status = 0;
    rusage child_usage{};
    while (wait4(child, &status, WNOHANG, &child_usage) == 0) {
      peak_kib = std::max(peak_kib, status_kib(std::to_string(child), "VmHWM:"));
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    const double elapsed = seconds_since(start);
    const bool complete = server.requests().back().body_bytes == size;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || !complete) return {};
    return {elapsed,
            process_cpu_seconds() - cpu_before + seconds_of(child_usage.ru_utime) + seconds_of(child_usage.ru_stime)};
  }
};

double median(std::vector<double> values) {
  std::ranges::sort(values);
  const std::size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

int run(int runs) {
  Fixture fixture;
  long curl_peak_kib = 0;
  for (const std::uint64_t size : {25 * kMiB, 250 * kMiB}) {
    const auto path = fixture.dir / ("upload-" + std::to_string(size) + ".bin");
    write_random_file(path, size);
    // One of each first, so that the file is in the page cache for both.
    if (fixture.ours(path, size).wall < 0 || fixture.curl(path, size, curl_peak_kib).wall < 0) return 1;
    reset_peak();
    const long rss_before = status_kib("self", "VmRSS:");
    std::vector<double> ours;
    std::vector<double> reference;
    std::vector<double> ratios;      // per pair: our throughput over curl's
    std::vector<double> cpu_ratios;  // per pair: CPU seconds of ours over curl's, both ends counted
    for (int i = 0; i < runs; ++i) {
      const Timing a = fixture.ours(path, size);
      const Timing b = fixture.curl(path, size, curl_peak_kib);
      if (a.wall < 0 || b.wall < 0) return 1;
      ours.push_back(a.wall);
      reference.push_back(b.wall);
      ratios.push_back(b.wall / a.wall);
      cpu_ratios.push_back(a.cpu / b.cpu);
    }
    const long growth_kib = status_kib("self", "VmHWM:") - rss_before;
    const double mib = static_cast<double>(size) / static_cast<double>(kMiB);
    const auto rate = [&](double seconds) { return mib / seconds; };
    std::printf(
        "%4.0f MiB  upload_to_ombrail median %7.1f MiB/s (%.1f-%.1f)   curl -T median %7.1f MiB/s (%.1f-%.1f)\n", mib,
        rate(median(ours)), rate(std::ranges::max(ours)), rate(std::ranges::min(ours)), rate(median(reference)),
        rate(std::ranges::max(reference)), rate(std::ranges::min(reference)));
    std::printf("          throughput ratio ours/curl: median %.3f (pairs %.3f-%.3f, %d pairs)\n", median(ratios),
                std::ranges::min(ratios), std::ranges::max(ratios), runs);
    std::printf("          CPU time ratio ours/curl (client and server): median %.3f (pairs %.3f-%.3f)\n",
                median(cpu_ratios), std::ranges::min(cpu_ratios), std::ranges::max(cpu_ratios));
    std::printf("          peak memory above the resident set before the runs: %.1f MiB (server included)\n",
                static_cast<double>(growth_kib) / 1024.0);
  }
  std::printf("curl peak resident set: %.1f MiB\n", static_cast<double>(curl_peak_kib) / 1024.0);
  return 0;
}

}  // namespace
}  // namespace kestrum

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  return kestrum::run(runs);
}
