// One whole upload job that falls back to GoFile, as the program runs it after a file is
// dropped, for bench_gofile_fallback_upload: the draft of the file, the drop service
// answering 503 to the create request, the file sent to GoFile as a multipart form with a
// progress event per chunk through the desktop's event queue, the guest token stored, the
// history row written. The database (scanner off) is made by the benchmark beforehand.
// gofile_upload_once <ca.pem> <port> <database> <drafts folder> <file>; exit status 0 when the
// job answered a GoFile link.
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "app/app_state.h"
#include "app/upload_job.h"
#include "build_config.h"
#include "files/draft_from_paths.h"
#include "main_loop_events.h"
#include "support/memory_credential_store.h"
#include "support/test_ombrail.h"
#include "support/test_transport.h"
#include "upload/gofile/gofile_client.h"
#include "upload/ombrail/device_identity.h"
#include "upload/upload_services.h"

namespace kestrum {
namespace {

int upload_once(const std::string& ca_file, const std::string& port, const std::filesystem::path& database,
                const std::filesystem::path& drafts_dir, const std::string& path) {
  std::ifstream ca(ca_file);
  std::stringstream pem;
  pem << ca.rdbuf();
  testing::TestTransportOptions options;
  options.extra_roots_pem.push_back(pem.str());
  auto hosts = testing::ombrail_host_names();
  hosts.insert(hosts.end(), {build::kGoFileUploadHost, build::kGoFileApiHost});
  for (const auto& host : hosts) options.connect_to.push_back(host + ":443:127.0.0.1:" + port);

  AppState::Sources sources;
  sources.credential_store = [] {
    auto store = std::make_shared<testing::MemoryCredentialStore>();
    store->put(std::string(kDeviceIdEntry), std::string(36, 'i'));
    store->put(std::string(kDeviceTokenEntry), std::string(43, 't'));
    return store;
  };
  sources.upload_services =
      [&options](std::shared_ptr<CredentialStore> credentials) -> Result<std::shared_ptr<const UploadServices>> {
    auto transport = testing::TestTransportFactory::make(options);
    auto gofile = std::make_shared<const HttpsGoFileTransport>(transport);
    return std::make_shared<const UploadServices>(
        UploadServices{testing::OmbrailTestAccess::make(transport, credentials),
                       std::make_shared<GoFileClient>(kGoFileClientLabel, credentials, std::move(gofile))});
  };
  auto events = std::make_shared<bench::MainLoopEvents>();
  auto state = AppState::create(database, drafts_dir, events, std::move(sources));
  if (!state) return 3;
  std::string draft_id;
  {
    auto drafts = (*state)->drafts().lock();
    if (!drafts) return 3;
    auto draft = draft_from_paths(**drafts, {path});
    if (!draft) return 3;
    draft_id = draft->id;
  }
  auto result = run_upload_job(events, *state, UploadRequest{draft_id, "bench", "", 3600, false});
  return result && result->fallback_used ? 0 : 1;
}

}  // namespace
}  // namespace kestrum

int main(int argc, char** argv) {
  if (argc != 6) return 2;
  return kestrum::upload_once(argv[1], argv[2], argv[3], argv[4], argv[5]);
}
