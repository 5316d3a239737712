// The end-to-end build's upload services: GoFile's real host names sent to a loopback
// port, trusting a certificate authority read from a file, both named at run time by
// KESTRUM_E2E_SERVICE_PORT and KESTRUM_E2E_CA_FILE. Without them the services are the
// shipped ones. The drop service keeps its compiled-in hosts.
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "build_config.h"
#include "shell/e2e_hooks.h"
#include "shell/probe.h"
#include "support/test_transport.h"
#include "upload/gofile/gofile_client.h"
#include "upload/ombrail/ombrail_client.h"
#include "upload/upload_services.h"

namespace kestrum::e2e {

AppState::Sources service_sources() {
  AppState::Sources sources = AppState::default_sources();
  const char* ca_file = std::getenv("KESTRUM_E2E_CA_FILE");
  const char* port = std::getenv("KESTRUM_E2E_SERVICE_PORT");
  if (ca_file == nullptr || port == nullptr) return sources;
  std::ifstream in(ca_file);
  std::stringstream pem;
  pem << in.rdbuf();
  testing::TestTransportOptions options;
  options.extra_roots_pem.push_back(pem.str());
  for (const char* host : {build::kGoFileUploadHost, build::kGoFileApiHost, build::kGoFilePageHost}) {
    options.connect_to.push_back(std::string(host) + ":443:127.0.0.1:" + port);
  }
  probe("services", std::string("loopback:") + port);
  sources.upload_services =
      [options](std::shared_ptr<CredentialStore> store) -> Result<std::shared_ptr<const UploadServices>> {
    auto primary = KESTRUM_TRY(new_ombrail_client(store));
    auto transport = std::make_shared<const HttpsGoFileTransport>(testing::TestTransportFactory::make(options));
    auto fallback = std::make_shared<GoFileClient>(kGoFileClientLabel, std::move(store), std::move(transport));
    return std::make_shared<const UploadServices>(UploadServices{std::move(primary), std::move(fallback)});
  };
  return sources;
}

}  // namespace kestrum::e2e
