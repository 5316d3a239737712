// One whole upload job that falls back to GoFile (the drop service answers 503, then the
// 250 MiB file goes out as a multipart form with a progress event per chunk and the row
// lands in the history) against the loopback fakes, beside `curl -F file=@...` to the same
// GoFile server. Runs are interleaved (ours, curl, ours, curl...) so machine drift favours
// neither; prints medians and spread, the throughput ratio and the growth of peak memory.
//
//   bench_gofile_fallback_upload [runs per size, default 5]
#include <spawn.h>
#include <sys/wait.h>

#include <atomic>
#include <cstdio>
#include <thread>

#include "app/app_state.h"
#include "app/upload_job.h"
#include "build_config.h"
#include "db/settings_store.h"
#include "files/draft_from_paths.h"
#include "support/memory_credential_store.h"
#include "support/scripted_https_server.h"
#include "support/temp_dir.h"
#include "support/test_ombrail.h"
#include "support/test_tls.h"
#include "support/test_transport.h"
#include "upload/gofile/gofile_client.h"
#include "upload/ombrail/device_identity.h"
#include "upload/upload_services.h"
#include "upload_bench_support.h"

extern char** environ;

namespace kestrum {
namespace {

using namespace bench;

struct Timing {
  double wall = -1;
  double cpu = 0;
};

// Counts progress events; the page is not the subject here.
struct CountingSink final : EventSink {
  std::atomic<std::uint64_t> events{0};
  void emit(std::string_view, const OrderedJson&) noexcept override { ++events; }
};

std::string upload_url() { return std::string("https://") + build::kGoFileUploadHost + "/uploadfile"; }

struct Fixture {
  testing::TestCertificateAuthority authority;
  testing::ScriptedHttpsServer primary{authority, testing::ombrail_host_names()};
  testing::ScriptedHttpsServer gofile{authority, {build::kGoFileUploadHost, build::kGoFileApiHost}};
  testing::TempDir dir;
  std::filesystem::path ca_file = dir.write("ca.pem", authority.certificate_pem());
  std::shared_ptr<testing::MemoryCredentialStore> store = std::make_shared<testing::MemoryCredentialStore>();
  std::shared_ptr<CountingSink> events = std::make_shared<CountingSink>();
  std::shared_ptr<AppState> state;

  Fixture() {
    gofile.record_bodies(false);
    store->put(std::string(kDeviceIdEntry), std::string(36, 'i'));
    store->put(std::string(kDeviceTokenEntry), std::string(43, 't'));
    AppState::Sources sources;
    sources.credential_store = [this] { return store; };
    sources.upload_services =
        [this](std::shared_ptr<CredentialStore> credentials) -> Result<std::shared_ptr<const UploadServices>> {
      auto transport = std::make_shared<const HttpsGoFileTransport>(testing::loopback_transport(gofile, authority));
      return std::make_shared<const UploadServices>(
          UploadServices{testing::loopback_ombrail_client(primary, authority, credentials),
                         std::make_shared<GoFileClient>(kGoFileClientLabel, credentials, std::move(transport))});
    };
    state = *AppState::create(dir / "kestrum.sqlite3", dir / "drafts", events, std::move(sources));
    // Scanning 250 MiB of random bytes would measure the scanner, not the upload.
    auto database = state->database().lock();
    AppSettings settings = default_settings();
    settings.scanner_enabled = false;
    (void)store_settings(**database, settings);
  }

  std::string draft(const std::filesystem::path& path) {
    auto drafts = state->drafts().lock();
    return draft_from_paths(**drafts, {path.string()})->id;
  }

  // One whole job; wall < 0 when it failed.
  Timing ours(const std::string& draft_id) {
    primary.enqueue({.status = 503, .body = "{}"});
    OrderedJson data = {{"downloadPage", std::string("https://") + build::kGoFilePageHost + "/d/Bench1"},
                        {"parentFolder", "bench-folder"},
                        {"guestToken", std::string(32, 'g')}};
    gofile.enqueue({.status = 200, .body = OrderedJson{{"status", "ok"}, {"data", data}}.dump()});
    const double cpu_before = process_cpu_seconds();
    const auto start = std::chrono::steady_clock::now();
    auto result = run_upload_job(events, state, UploadRequest{draft_id, "bench", "", 3600, false});
    const double elapsed = seconds_since(start);
    if (!result || !result->fallback_used) {
      std::fprintf(stderr, "upload failed: %s\n", result ? "no fallback" : result.error().debug_string().c_str());
      return {};
    }
    return {elapsed, process_cpu_seconds() - cpu_before};
  }

  // `curl -F file=@...` to the same GoFile server; its peak memory goes to `peak_kib`.
  Timing curl(const std::filesystem::path& path, std::uint64_t size, long& peak_kib) {
    gofile.enqueue({.status = 200, .body = R"({"status":"ok"})"});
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
                                     gofile.connect_to(build::kGoFileUploadHost),
                                     "--noproxy",
                                     "*",
                                     "-F",
                                     "file=@" + path.string() + ";type=application/octet-stream",
                                     upload_url()};
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    const double cpu_before = process_cpu_seconds();
    const auto start = std::chrono::steady_clock::now();
    pid_t child = 0;
    if (posix_spawnp(&child, "curl", nullptr, nullptr, argv.data(), environ) != 0) return {};
    int status = 0;
    rusage child_usage{};
    while (wait4(child, &status, WNOHANG, &child_usage) == 0) {
      peak_kib = std::max(peak_kib, status_kib(std::to_string(child), "VmHWM:"));
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    const double elapsed = seconds_since(start);
    const bool complete = gofile.requests().back().body_complete && gofile.requests().back().body_bytes == size;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || !complete) return {};
    return {elapsed,
            process_cpu_seconds() - cpu_before + seconds_of(child_usage.ru_utime) + seconds_of(child_usage.ru_stime)};
  }
};

int run(int runs) {
  Fixture fixture;
  long curl_peak_kib = 0;
  for (const std::uint64_t size : {25 * kMiB, 250 * kMiB}) {
    const auto path = fixture.dir / ("upload-" + std::to_string(size) + ".bin");
    write_random_file(path, size);
    const std::string draft_id = fixture.draft(path);
    // One of each first, so that the file is in the page cache for both.
    if (fixture.ours(draft_id).wall < 0 || fixture.curl(path, size, curl_peak_kib).wall < 0) return 1;
    reset_peak();
    const long rss_before = status_kib("self", "VmRSS:");
    std::vector<double> ours, reference, ratios, cpu_ratios;
    for (int i = 0; i < runs; ++i) {
      const Timing a = fixture.ours(draft_id);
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
        "%4.0f MiB  GoFile fallback job median %7.1f MiB/s (%.1f-%.1f)   curl -F median %7.1f MiB/s (%.1f-%.1f)\n", mib,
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
