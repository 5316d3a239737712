// One whole upload job that falls back to GoFile (the drop service answers 503, then the
// 250 MiB file goes out as a multipart form with a progress event per chunk and the row
// lands in the history) against the loopback fakes, beside `curl -F file=@...` to the same
// GoFile server. Runs are interleaved (ours, curl, ours, curl...) so machine drift favours
// neither; prints medians and spread, the throughput ratio and the growth of peak memory.
//
//   bench_gofile_fallback_upload [runs per size, default 5]

#include <atomic>
#include <cstdio>
#include <map>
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

namespace kestrum {
namespace {

using namespace bench;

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

  // One draft per file, made before the timed runs.
  std::string draft(const std::filesystem::path& path) {
    auto& id = draft_ids[path];
    if (id.empty()) {
      auto drafts = state->drafts().lock();
      id = draft_from_paths(**drafts, {path.string()})->id;
    }
    return id;
  }
  std::map<std::filesystem::path, std::string> draft_ids;

  // One whole job; wall < 0 when it failed.
  Timing ours(const std::filesystem::path& path) {
    const std::string draft_id = draft(path);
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
    const Timing timing =
        timed_curl({"curl", "-sS", "--fail", "-o", "/dev/null", "-H", "Expect:", "--cacert", ca_file.string(),
                    "--connect-to", gofile.connect_to(build::kGoFileUploadHost), "--noproxy", "*", "-F",
                    "file=@" + path.string() + ";type=application/octet-stream", upload_url()},
                   peak_kib);
    const auto last = gofile.requests().back();
    return last.body_complete && last.body_bytes == size ? timing : Timing{};
  }
};

int run(int runs) {
  Fixture fixture;
  return run_interleaved(
      runs, fixture.dir.path(), "GoFile fallback job", "curl -F",
      [&](const std::filesystem::path& path, std::uint64_t size) {
        (void)size;
        return fixture.ours(path);
      },
      [&](const std::filesystem::path& path, std::uint64_t size, long& peak_kib) {
        return fixture.curl(path, size, peak_kib);
      });
}

}  // namespace
}  // namespace kestrum

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  return kestrum::run(runs);
}
