// An upload that falls back to GoFile, 250 MiB, each side a whole process against the same
// loopback server (bench_loopback_server, a process of its own pinned to the CPUs the
// benchmark was not given; given every CPU it shares them and the ratio lines say so):
//
// - gofile_fallback_upload_250MiB: our two clients alone (child/gofile_upload_once.cpp
//   "client": the drop service's create request answered 503, the multipart form with a
//   progress event per chunk through the desktop's event queue, the reply judged, the guest
//   token kept) beside curl making the same two requests in one process (the create
//   request, then `-F file=@...`).
// - gofile_fallback_job_cost: the whole upload job ("job": the file's draft, the same
//   clients, the history row and its database syncs) beside those clients alone, so the
//   job's own cost is said apart from the clients'.
//
// Runs alternate after one warm-up of each. Pin it, the children inherit the CPUs:
//
//   taskset -c 0,1 build/bench/bench_gofile_fallback_upload      # 2 CPUs, server on the other 6
//   taskset -c 0-5 build/bench/bench_gofile_fallback_upload      # 6 CPUs, server on the other 2
//   bench_gofile_fallback_upload [pairs, default 7]
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "app/app_state.h"
#include "db/settings_store.h"
#include "drafts_bench_support.h"
#include "interleaved.h"
#include "loopback_server_process.h"
#include "loopback_services.h"
#include "support/memory_credential_store.h"
#include "support/temp_dir.h"
#include "upload_bench_support.h"

namespace kestrum {
namespace {

// The database the job opens: the scanner is off (scanning 250 MiB of random bytes would
// measure the scanner, not the upload).
bool prepare_database(const std::filesystem::path& database, const std::filesystem::path& drafts) {
  AppState::Sources sources;
  sources.credential_store = [] { return std::make_shared<testing::MemoryCredentialStore>(); };
  sources.upload_services = [](std::shared_ptr<CredentialStore>) -> Result<std::shared_ptr<const UploadServices>> {
    return std::shared_ptr<const UploadServices>();
  };
  auto state = AppState::create(database, drafts, nullptr, std::move(sources));
  if (!state) return false;
  auto connection = (*state)->database().lock();
  if (!connection) return false;
  AppSettings settings = default_settings();
  settings.scanner_enabled = false;
  return store_settings(**connection, settings).has_value();
}

std::vector<std::string> curl_two_requests(const std::string& ca_file, int port, const std::string& file) {
  std::vector<std::string> connection = {"-sS", "-o", "/dev/null", "--cacert", ca_file, "--noproxy", "*", "-H", "Expect:"};
  for (const auto& host : bench::loopback_service_hosts()) {
    connection.push_back("--connect-to");
    connection.push_back(host + ":443:127.0.0.1:" + std::to_string(port));
  }
  std::vector<std::string> argv = {"curl"};
  argv.insert(argv.end(), connection.begin(), connection.end());
  argv.insert(argv.end(), {"-H", "Authorization: Bearer " + std::string(36, 'i') + "." + std::string(43, 't'), "-H",
                           "Content-Type: application/json", "--data-binary", R"({"fileName":"x","sizeBytes":1})",
                           bench::ombrail_api_url("/v1/uploads"), "--next"});
  argv.insert(argv.end(), connection.begin(), connection.end());
  argv.insert(argv.end(),
              {"--fail", "-F", "file=@" + file + ";type=application/octet-stream", bench::gofile_upload_url()});
  return argv;
}

int compare(const std::string& child, int pairs) {
  testing::TempDir dir;
  const std::string ca_file = (dir.path() / "ca.pem").string();
  bench::LoopbackServerProcess server(bench::sibling_program("bench_loopback_server"), ca_file, true);
  std::printf("%s\n", server.server_note().c_str());
  const auto database = dir.path() / "kestrum.sqlite3";
  const auto drafts = dir.path() / "drafts";
  if (!prepare_database(database, drafts)) {
    std::printf("the benchmark's database could not be made\n");
    return 1;
  }
  const std::uint64_t size = 250 * bench::kMiB;
  const std::string file = (dir.path() / "upload.bin").string();
  bench::write_random_file(file, size);
  // The create request was refused and the form (the file and a few hundred bytes of part
  // headers around it) reached GoFile.
  const auto sent = [&] {
    bool refused = false;
    bool uploaded = false;
    for (const auto& request : server.take_requests()) {
      if (request.target == "/v1/uploads") refused = true;
      if (request.target == "/uploadfile") uploaded = request.body_bytes > size && request.body_bytes < size + 1024;
    }
    return refused && uploaded;
  };
  const auto run_child = [&](const char* mode) {
    return bench::run_process(
               {child, mode, ca_file, std::to_string(server.port()), database.string(), drafts.string(), file}) &&
           sent();
  };
  std::vector<double> clients_cpu;
  std::vector<double> curl_cpu;
  const auto clients = bench::counting_cpu([&] { return run_child("client"); }, clients_cpu);
  const auto job = [&] { return run_child("job"); };
  const auto curl = bench::counting_cpu(
      [&] { return bench::run_process(curl_two_requests(ca_file, server.port(), file)) && sent(); }, curl_cpu);
  if (!clients() || !job() || !curl()) {
    std::printf("a warm-up run failed\n");
    return 1;
  }
  if (bench::run_interleaved("gofile_fallback_upload_250MiB, whole processes, our clients / curl", pairs, clients,
                              curl, static_cast<double>(size), "gofile_fallback_upload_250MiB",
                              server.server_note()) < 0) {
    return 1;
  }
  bench::print_cpu_ratio(clients_cpu, curl_cpu);
  if (bench::run_interleaved("gofile_fallback_job_cost, whole processes, the whole job / the clients alone", pairs,
                              job, clients, static_cast<double>(size), "gofile_fallback_job_cost",
                              server.server_note()) < 0) {
    return 1;
  }
  return 0;
}

}  // namespace
}  // namespace kestrum

int main(int argc, char** argv) {
  const int pairs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
  return kestrum::compare(kestrum::bench::sibling_program("bench_gofile_upload_once").string(), pairs);
}
