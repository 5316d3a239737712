// One whole upload job that falls back to GoFile as a whole process (child/gofile_upload_once.cpp:
// the draft, the drop service answering 503, the file sent as a multipart form with a
// progress event per chunk through the desktop's event queue, the guest token and the history
// row kept) beside curl making the same two requests in one process (the create request, then
// `-F file=@...`), to the same loopback TLS server, which reads bodies in large pieces without
// a lock and caps neither side. Runs alternate (ours, curl, ours, curl...) after one warm-up of
// each. Pin it, the children inherit the CPUs:
//
//   taskset -c 2,3 build/bench/bench_gofile_fallback_upload      # 2 CPUs
//   taskset -c 0-7 build/bench/bench_gofile_fallback_upload      # 8 CPUs
//   bench_gofile_fallback_upload [pairs, default 7]
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "app/app_state.h"
#include "build_config.h"
#include "core/json.h"
#include "db/settings_store.h"
#include "interleaved.h"
#include "loopback_tls_sink.h"
#include "support/memory_credential_store.h"
#include "support/temp_dir.h"
#include "support/test_ombrail.h"
#include "support/test_tls.h"
#include "upload_bench_support.h"

namespace kestrum {
namespace {

// The drop service is down; GoFile takes the file. The form's size is kept to check each run.
struct Services {
  std::atomic<std::uint64_t> form_bytes{0};

  bench::SinkReply answer(const bench::SinkRequest& request) {
    if (request.target == "/v1/uploads") return {503, "{}"};
    if (request.target == "/uploadfile") {
      form_bytes = request.body_bytes;
      const OrderedJson data = {{"downloadPage", std::string("https://") + build::kGoFilePageHost + "/d/Bench1"},
                                {"parentFolder", "bench-folder"},
                                {"guestToken", std::string(32, 'g')}};
      return {200, OrderedJson{{"status", "ok"}, {"data", data}}.dump()};
    }
    return {404, "{}"};
  }
};

std::vector<std::string> hosts() {
  auto names = testing::ombrail_host_names();
  names.insert(names.end(), {build::kGoFileUploadHost, build::kGoFileApiHost});
  return names;
}

// The database the child opens: the scanner is off (scanning 250 MiB of random bytes would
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
  for (const auto& host : hosts()) {
    connection.push_back("--connect-to");
    connection.push_back(host + ":443:127.0.0.1:" + std::to_string(port));
  }
  std::vector<std::string> argv = {"curl"};
  argv.insert(argv.end(), connection.begin(), connection.end());
  argv.insert(argv.end(), {"-H", "Authorization: Bearer " + std::string(36, 'i') + "." + std::string(43, 't'), "-H",
                           "Content-Type: application/json", "--data-binary", R"({"fileName":"x","sizeBytes":1})",
                           std::string("https://") + build::kOmbrailApiHost + "/v1/uploads", "--next"});
  argv.insert(argv.end(), connection.begin(), connection.end());
  argv.insert(argv.end(), {"--fail", "-F", "file=@" + file + ";type=application/octet-stream",
                           std::string("https://") + build::kGoFileUploadHost + "/uploadfile"});
  return argv;
}

int compare(const std::string& child, int pairs) {
  testing::TestCertificateAuthority authority;
  Services services;
  bench::LoopbackTlsSink server(authority, hosts(),
                                [&](const bench::SinkRequest& request) { return services.answer(request); });
  testing::TempDir dir;
  const std::string ca_file = dir.write("ca.pem", authority.certificate_pem());
  const auto database = dir.path() / "kestrum.sqlite3";
  const auto drafts = dir.path() / "drafts";
  if (!prepare_database(database, drafts)) {
    std::printf("the benchmark's database could not be made\n");
    return 1;
  }
  const std::uint64_t size = 250 * bench::kMiB;
  const std::string file = (dir.path() / "upload.bin").string();
  bench::write_random_file(file, size);
  // A form is the file and a few hundred bytes of part headers around it.
  const auto sent = [&] {
    const std::uint64_t bytes = services.form_bytes.exchange(0);
    return bytes > size && bytes < size + 1024;
  };
  std::vector<double> ours_cpu;
  std::vector<double> curl_cpu;
  const auto ours = bench::counting_cpu(
      [&] {
        return bench::run_process(
                   {child, ca_file, std::to_string(server.port()), database.string(), drafts.string(), file}) &&
               sent();
      },
      ours_cpu);
  const auto curl = bench::counting_cpu(
      [&] { return bench::run_process(curl_two_requests(ca_file, server.port(), file)) && sent(); }, curl_cpu);
  if (!ours() || !curl()) {
    std::printf("a warm-up run failed\n");
    return 1;
  }
  if (bench::run_interleaved("gofile_fallback_upload_250MiB, whole processes, ours / curl", pairs, ours, curl,
                              static_cast<double>(size), "gofile_fallback_upload_250MiB") < 0) {
    return 1;
  }
  bench::print_cpu_ratio(ours_cpu, curl_cpu);
  return 0;
}

}  // namespace
}  // namespace kestrum

int main(int argc, char** argv) {
  const int pairs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
  const auto self = std::filesystem::read_symlink("/proc/self/exe");
  return kestrum::compare((self.parent_path() / "bench_gofile_upload_once").string(), pairs);
}
