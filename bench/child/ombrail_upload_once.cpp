// One whole drop-service upload as the program makes it, for bench_ombrail_upload: create,
// presigned PUT with the streamed SHA-256 and a progress event per chunk through the
// desktop's event queue, complete. The device identity is already stored, as after a first
// upload. ombrail_upload_once <ca.pem> <port> <file>; exit status 0 when the link came back.
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "bench_upload_input.h"
#include "build_config.h"
#include "main_loop_events.h"
#include "support/memory_credential_store.h"
#include "support/test_ombrail.h"
#include "support/test_transport.h"
#include "upload/ombrail/device_identity.h"
#include "upload/ombrail/ombrail_client.h"
#include "upload/upload_records.h"

namespace kestrum {
namespace {

int upload_once(const std::string& ca_file, const std::string& port, const std::filesystem::path& path) {
  std::ifstream ca(ca_file);
  std::stringstream pem;
  pem << ca.rdbuf();
  testing::TestTransportOptions options;
  options.extra_roots_pem.push_back(pem.str());
  for (const auto& host : testing::ombrail_host_names()) options.connect_to.push_back(host + ":443:127.0.0.1:" + port);
  auto store = std::make_shared<testing::MemoryCredentialStore>();
  store->put(std::string(kDeviceIdEntry), std::string(36, 'i'));
  store->put(std::string(kDeviceTokenEntry), std::string(43, 't'));
  const auto client = testing::OmbrailTestAccess::make(testing::TestTransportFactory::make(options), store);

  auto events = std::make_shared<bench::MainLoopEvents>();
  const UploadInput input = bench::upload_input_for(path);
  const auto outcome = upload_to_ombrail(*client, input, make_progress_sink(events), {});
  return outcome ? 0 : 1;
}

}  // namespace
}  // namespace kestrum

int main(int argc, char** argv) {
  if (argc != 4) return 2;
  return kestrum::upload_once(argv[1], argv[2], argv[3]);
}
