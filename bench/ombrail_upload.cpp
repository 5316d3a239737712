// One whole drop-service upload as a whole process (child/ombrail_upload_once.cpp: create,
// presigned PUT with the streamed SHA-256 and a progress event per chunk through the
// desktop's event queue, complete) beside curl making the same three requests in one process
// (`curl ... --next ... -T file ... --next ...`), to the same loopback TLS server, which reads
// bodies in large pieces without a lock and caps neither side. Runs alternate (ours, curl,
// ours, curl...) after one warm-up of each, for a 1 MiB file (fixed costs: start, trust
// roots, handshakes) and a 250 MiB one (throughput). Pin it, the children inherit the CPUs:
//
//   taskset -c 2,3 build/bench/bench_ombrail_upload      # 2 CPUs
//   taskset -c 0-7 build/bench/bench_ombrail_upload      # 8 CPUs
//   bench_ombrail_upload [pairs for 250 MiB, default 7] [pairs for 1 MiB, default 21]
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "build_config.h"
#include "core/json.h"
#include "interleaved.h"
#include "loopback_tls_sink.h"
#include "support/temp_dir.h"
#include "support/test_ombrail.h"
#include "support/test_tls.h"
#include "upload_bench_support.h"

namespace kestrum {
namespace {

constexpr std::string_view kUploadId = "BenchUpload_0001";
constexpr std::string_view kStoragePath = "/ombrail-drop-production/uploads/";

std::string api_url(std::string_view path) { return "https://" + std::string(build::kOmbrailApiHost) + std::string(path); }

std::string storage_url() {
  return "https://" + std::string(build::kOmbrailStorageHost) + std::string(kStoragePath) + std::string(kUploadId) +
         "?X-Amz-Algorithm=AWS4-HMAC-SHA256&X-Amz-Credential=bench&X-Amz-Expires=300&X-Amz-Signature=" +
         std::string(64, 'f');
}

std::string share_url() { return "https://" + std::string(build::kOmbrailDropHost) + "/d/" + std::string(kUploadId); }

// The drop service's three answers; the size the PUT carried is kept to check each run.
struct DropService {
  std::atomic<std::uint64_t> stored_bytes{0};

  bench::SinkReply answer(const bench::SinkRequest& request) {
    if (request.method == "PUT" && request.target.starts_with(kStoragePath)) {
      stored_bytes = request.body_bytes;
      return {200, ""};
    }
    if (request.method == "POST" && request.target == "/v1/uploads") {
      const auto body = Json::parse(request.body, nullptr, false);
      const std::uint64_t size = body.is_object() ? body.value("sizeBytes", std::uint64_t{0}) : 0;
      const OrderedJson headers = {{"content-type", "application/octet-stream"},
                                   {"if-none-match", "*"},
                                   {"x-amz-meta-upload-id", kUploadId},
                                   {"x-amz-meta-expected-size", std::to_string(size)}};
      return {201, OrderedJson{{"uploadId", kUploadId},
                               {"uploadUrl", storage_url()},
                               {"requiredHeaders", headers},
                               {"shareUrl", share_url()}}
                       .dump()};
    }
    if (request.method == "POST" && request.target.ends_with("/complete")) {
      return {200, OrderedJson{{"shareUrl", share_url()}, {"expiresAt", "2026-12-18T09:00:00+00:00"}}.dump()};
    }
    return {404, "{}"};
  }
};

// The same three requests as the child makes, with the same headers and bodies.
std::vector<std::string> curl_three_requests(const std::string& ca_file, int port, const std::string& file,
                                             std::uint64_t size) {
  std::vector<std::string> connection = {"-sS", "--fail", "-o", "/dev/null", "--cacert", ca_file, "--noproxy", "*",
                                         "-H",  "Expect:"};
  for (const auto& host : testing::ombrail_host_names()) {
    connection.push_back("--connect-to");
    connection.push_back(host + ":443:127.0.0.1:" + std::to_string(port));
  }
  const std::string bearer = "Authorization: Bearer " + std::string(36, 'i') + "." + std::string(43, 't');
  const std::string create = OrderedJson{{"fileName", std::filesystem::path(file).filename().string()},
                                         {"title", "bench"},
                                         {"description", ""},
                                         {"contentType", "application/octet-stream"},
                                         {"sizeBytes", size},
                                         {"expiresInSeconds", 3600}}
                                 .dump();
  std::vector<std::string> argv = {"curl"};
  const auto add = [&](std::vector<std::string> request) {
    if (argv.size() > 1) argv.push_back("--next");
    argv.insert(argv.end(), connection.begin(), connection.end());
    argv.insert(argv.end(), request.begin(), request.end());
  };
  add({"-H", bearer, "-H", "Content-Type: application/json", "--data-binary", create, api_url("/v1/uploads")});
  add({"-H", "content-type: application/octet-stream", "-H", "if-none-match: *", "-H",
       "x-amz-meta-expected-size: " + std::to_string(size), "-H",
       "x-amz-meta-upload-id: " + std::string(kUploadId), "-T", file, storage_url()});
  add({"-H", bearer, "-H", "Content-Type: application/json", "--data-binary",
       R"({"checksumSha256":")" + std::string(64, '0') + R"("})",
       api_url("/v1/uploads/" + std::string(kUploadId) + "/complete")});
  return argv;
}

int compare(const std::string& child, int large_pairs, int small_pairs) {
  testing::TestCertificateAuthority authority;
  DropService service;
  bench::LoopbackTlsSink server(authority, testing::ombrail_host_names(),
                                [&](const bench::SinkRequest& request) { return service.answer(request); });
  testing::TempDir dir;
  const std::string ca_file = dir.write("ca.pem", authority.certificate_pem());

  struct Size {
    std::uint64_t bytes;
    int pairs;
    const char* name;
  } sizes[] = {{bench::kMiB, small_pairs, "ombrail_upload_1MiB"}, {250 * bench::kMiB, large_pairs, "ombrail_upload_250MiB"}};
  for (const auto& size : sizes) {
    const std::string file = (dir.path() / ("upload-" + std::to_string(size.bytes) + ".bin")).string();
    bench::write_random_file(file, size.bytes);
    const auto stored = [&] { return service.stored_bytes.exchange(0) == size.bytes; };
    std::vector<double> ours_cpu;
    std::vector<double> curl_cpu;
    const auto ours = bench::counting_cpu(
        [&] { return bench::run_process({child, ca_file, std::to_string(server.port()), file}) && stored(); }, ours_cpu);
    const auto curl = bench::counting_cpu(
        [&] { return bench::run_process(curl_three_requests(ca_file, server.port(), file, size.bytes)) && stored(); },
        curl_cpu);
    // One of each first, so the file is in the page cache for both.
    if (!ours() || !curl()) {
      std::printf("%s: a warm-up run failed\n", size.name);
      return 1;
    }
    if (bench::run_interleaved(std::string(size.name) + ", whole processes, ours / curl", size.pairs, ours, curl,
                               static_cast<double>(size.bytes), size.name) < 0) {
      return 1;
    }
    bench::print_cpu_ratio(ours_cpu, curl_cpu);
  }
  return 0;
}

}  // namespace
}  // namespace kestrum

int main(int argc, char** argv) {
  const int large_pairs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
  const int small_pairs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 21;
  // The child program is built beside this one.
  const auto self = std::filesystem::read_symlink("/proc/self/exe");
  return kestrum::compare((self.parent_path() / "bench_ombrail_upload_once").string(), large_pairs, small_pairs);
}
