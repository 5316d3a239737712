// One upload that falls back to GoFile, for bench_gofile_fallback_upload, in one of two ways:
//
// - "client": the two clients alone, as the job calls them: the drop service's create
//   request answered 503, then the file sent to GoFile as a multipart form with a progress
//   event per chunk through the desktop's event queue, its reply judged and the guest token
//   kept. This is the work curl's two requests do.
// - "job": the whole upload job as the program runs it after a file is dropped: the draft of
//   the file, the same two clients, the history row written in the database (made by the
//   benchmark beforehand, scanner off).
//
// gofile_upload_once client|job <ca.pem> <port> <database> <drafts folder> <file>; exit
// status 0 when a GoFile link came back.
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "app/app_state.h"
#include "app/upload_job.h"
#include "bench_upload_input.h"
#include "build_config.h"
#include "files/draft_from_paths.h"
#include "main_loop_events.h"
#include "support/memory_credential_store.h"
#include "support/test_ombrail.h"
#include "support/test_transport.h"
#include "upload/gofile/gofile_client.h"
#include "upload/ombrail/device_identity.h"
#include "upload/ombrail/ombrail_client.h"
#include "upload/upload_records.h"
#include "upload/upload_services.h"

namespace kestrum {
namespace {

testing::TestTransportOptions transport_options(const std::string& ca_file, const std::string& port) {
  std::ifstream ca(ca_file);
  std::stringstream pem;
  pem << ca.rdbuf();
  testing::TestTransportOptions options;
  options.extra_roots_pem.push_back(pem.str());
  auto hosts = testing::ombrail_host_names();
  hosts.insert(hosts.end(), {build::kGoFileUploadHost, build::kGoFileApiHost});
  for (const auto& host : hosts) options.connect_to.push_back(host + ":443:127.0.0.1:" + port);
  return options;
}

std::shared_ptr<testing::MemoryCredentialStore> stored_device() {
  auto store = std::make_shared<testing::MemoryCredentialStore>();
  store->put(std::string(kDeviceIdEntry), std::string(36, 'i'));
  store->put(std::string(kDeviceTokenEntry), std::string(43, 't'));
  return store;
}

std::shared_ptr<const UploadServices> services(const testing::TestTransportOptions& options,
                                               std::shared_ptr<CredentialStore> credentials) {
  auto transport = testing::TestTransportFactory::make(options);
  auto gofile = std::make_shared<const HttpsGoFileTransport>(transport);
  return std::make_shared<const UploadServices>(
      UploadServices{testing::OmbrailTestAccess::make(transport, credentials),
                     std::make_shared<GoFileClient>(kGoFileClientLabel, credentials, std::move(gofile))});
}

int clients_alone(const testing::TestTransportOptions& options, const std::filesystem::path& path) {
  const auto clients = services(options, stored_device());
  auto events = std::make_shared<bench::MainLoopEvents>();
  const ProgressSink progress = make_progress_sink(events);
  const UploadInput input = bench::upload_input_for(path);
  if (upload_to_ombrail(*clients->primary, input, progress, {})) return 1;  // the drop service must be down
  const GoFileClient& gofile = *clients->fallback;
  auto reply = gofile.transport().upload(input, progress, {});
  if (!reply || !check_gofile_status(*reply, false)) return 1;
  auto upload = parse_gofile_upload(reply->body);
  if (!upload || !upload->guest_token) return 1;
  return gofile.credentials().set(gofile_guest_token_entry(gofile.label(), upload->content_id), *upload->guest_token)
             ? 0
             : 1;
}

int whole_job(const testing::TestTransportOptions& options, const std::filesystem::path& database,
              const std::filesystem::path& drafts_dir, const std::string& path) {
  AppState::Sources sources;
  sources.credential_store = [] { return stored_device(); };
  sources.upload_services =
      [&options](std::shared_ptr<CredentialStore> credentials) -> Result<std::shared_ptr<const UploadServices>> {
    return services(options, std::move(credentials));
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
  if (argc != 7) return 2;
  const std::string mode = argv[1];
  const auto options = kestrum::transport_options(argv[2], argv[3]);
  if (mode == "client") return kestrum::clients_alone(options, argv[6]);
  if (mode == "job") return kestrum::whole_job(options, argv[4], argv[5], argv[6]);
  return 2;
}
