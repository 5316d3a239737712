// One whole drop-service upload as a whole process (child/ombrail_upload_once.cpp: create,
// presigned PUT with the streamed SHA-256 and a progress event per chunk through the
// desktop's event queue, complete with that checksum) beside the same work done by the
// usual tools in one pipeline: `openssl dgst -sha256` of the file (the same digest code as
// ours: coreutils' sha256sum has none of its hardware paths), then curl making the same three
// requests in one process (`curl ... --next ... -T file ... --next ...`), the complete
// request carrying that digest. dash runs the pipeline and execs into curl, so the
// reference pays one shell start (about a millisecond) beside the tools.
//
// The server (bench_loopback_server) is a process of its own, pinned to the CPUs the
// benchmark was not given: each side's client alone uses the benchmark's CPUs. When the
// benchmark holds every CPU, the server shares them and the ratio line says so. Runs
// alternate (ours, reference, ours...) after one warm-up of each, for a 1 MiB file (fixed
// costs: start, trust roots, handshakes) and a 250 MiB one (throughput):
//
//   taskset -c 0,1 build/bench/bench_ombrail_upload      # 2 CPUs, server on the other 6
//   taskset -c 0-5 build/bench/bench_ombrail_upload      # 6 CPUs, server on the other 2
//   bench_ombrail_upload [pairs for 250 MiB, default 7] [pairs for 1 MiB, default 21]
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "core/json.h"
#include "drafts_bench_support.h"
#include "interleaved.h"
#include "loopback_server_process.h"
#include "loopback_services.h"
#include "support/temp_dir.h"
#include "upload_bench_support.h"

namespace kestrum {
namespace {

// openssl's SHA-256 of the file, then curl making the child's three requests with the same headers
// and bodies, the digest in the last one: sh -c SCRIPT sh FILE curl ARGS... appends the
// complete request's body and URL to the arguments it is given.
std::vector<std::string> hash_then_curl(const std::string& ca_file, int port, const std::string& file,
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
  const std::string script =
      "set -e; sum=$(openssl dgst -sha256 -r -- \"$1\"); shift; "
      "exec \"$@\" --data-binary \"{\\\"checksumSha256\\\":\\\"${sum%% *}\\\"}\" " +
      bench::ombrail_api_url(bench::ombrail_complete_path());
  std::vector<std::string> argv = {"sh", "-c", script, "sh", file, "curl"};
  const auto add = [&](std::vector<std::string> request) {
    if (argv.size() > 6) argv.push_back("--next");
    argv.insert(argv.end(), connection.begin(), connection.end());
    argv.insert(argv.end(), request.begin(), request.end());
  };
  add({"-H", bearer, "-H", "Content-Type: application/json", "--data-binary", create,
       bench::ombrail_api_url("/v1/uploads")});
  add({"-H", "content-type: application/octet-stream", "-H", "if-none-match: *", "-H",
       "x-amz-meta-expected-size: " + std::to_string(size), "-H",
       "x-amz-meta-upload-id: " + std::string(bench::kUploadId), "-T", file, bench::ombrail_storage_url()});
  add({"-H", bearer, "-H", "Content-Type: application/json"});
  return argv;
}

int compare(const std::string& child, int large_pairs, int small_pairs) {
  testing::TempDir dir;
  const std::string ca_file = (dir.path() / "ca.pem").string();
  bench::LoopbackServerProcess server(bench::sibling_program("bench_loopback_server"), ca_file);
  std::printf("%s\n", server.server_note().c_str());

  struct Size {
    std::uint64_t bytes;
    int pairs;
    const char* name;
  } sizes[] = {{bench::kMiB, small_pairs, "ombrail_upload_1MiB"}, {250 * bench::kMiB, large_pairs, "ombrail_upload_250MiB"}};
  for (const auto& size : sizes) {
    const std::string file = (dir.path() / ("upload-" + std::to_string(size.bytes) + ".bin")).string();
    bench::write_random_file(file, size.bytes);
    const std::string checksum = R"({"checksumSha256":")" + bench::sha256_hex_of_file(file) + R"("})";
    // The whole file was stored and the complete request carried its digest.
    const auto served = [&] {
      bool stored = false;
      bool completed = false;
      for (const auto& request : server.take_requests()) {
        if (request.method == "PUT") stored = request.body_bytes == size.bytes;
        if (request.target == bench::ombrail_complete_path()) completed = request.body == checksum;
      }
      return stored && completed;
    };
    std::vector<double> ours_cpu;
    std::vector<double> curl_cpu;
    const auto ours = bench::counting_cpu(
        [&] { return bench::run_process({child, ca_file, std::to_string(server.port()), file}) && served(); },
        ours_cpu);
    const auto curl = bench::counting_cpu(
        [&] { return bench::run_process(hash_then_curl(ca_file, server.port(), file, size.bytes)) && served(); },
        curl_cpu);
    // One of each first, so the file is in the page cache for both.
    if (!ours() || !curl()) {
      std::printf("%s: a warm-up run failed\n", size.name);
      return 1;
    }
    if (bench::run_interleaved(std::string(size.name) + ", whole processes, ours / openssl dgst then curl", size.pairs,
                               ours, curl, static_cast<double>(size.bytes), size.name, server.server_note()) < 0) {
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
  return kestrum::compare(kestrum::bench::sibling_program("bench_ombrail_upload_once").string(), large_pairs,
                          small_pairs);
}
