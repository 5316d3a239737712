// One whole drop-service upload (create, presigned PUT with the streamed SHA-256 and a
// progress event per chunk, complete) to the loopback fake, beside `curl -T` of the same
// file to the same storage URL on the same server. Runs are interleaved (ours, curl, ours,
// curl...) so machine drift favours neither; prints medians and spread of each, the ratio
// of throughputs, and how much the process's peak memory grew with each file size.
//
//   bench_ombrail_upload [runs per size, default 5]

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
#include "upload_bench_support.h"

namespace kestrum {
namespace {

using namespace bench;

constexpr std::string_view kUploadId = "BenchUpload_0001";

std::string storage_url() {
  return "https://" + std::string(build::kOmbrailStorageHost) + "/ombrail-drop-production/uploads/" +
         std::string(kUploadId) +
         "?X-Amz-Algorithm=AWS4-HMAC-SHA256&X-Amz-Credential=bench&X-Amz-Expires=300&X-Amz-Signature=" +
         std::string(64, 'f');
}

std::string share_url() { return "https://" + std::string(build::kOmbrailDropHost) + "/d/" + std::string(kUploadId); }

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
    const Timing timing = timed_curl(
        {"curl", "-sS", "--fail", "-o", "/dev/null", "-H", "Expect:", "--cacert", ca_file.string(), "--connect-to",
         server.connect_to(build::kOmbrailStorageHost), "--noproxy", "*", "-T", path.string(), storage_url()},
        peak_kib);
    return server.requests().back().body_bytes == size ? timing : Timing{};
  }
};

int run(int runs) {
  Fixture fixture;
  return run_interleaved(
      runs, fixture.dir.path(), "upload_to_ombrail", "curl -T",
      [&](const std::filesystem::path& path, std::uint64_t size) { return fixture.ours(path, size); },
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
