// The end-to-end build's upload services: GoFile's real host names sent to a loopback
// port, trusting a certificate authority read from a file, both named at run time by
// KESTRUM_E2E_SERVICE_PORT and KESTRUM_E2E_CA_FILE; with KESTRUM_E2E_PRIMARY_PORT the drop
// service's hosts go to a loopback port as well. Without them the services are the
// shipped ones.
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>

#include "build_config.h"
#include "shell/e2e_hooks.h"
#include "shell/probe.h"
#include "support/test_ombrail.h"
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
  const auto routed = [&](const std::vector<std::string>& hosts, const char* to_port) {
    testing::TestTransportOptions options;
    options.extra_roots_pem.push_back(pem.str());
    for (const auto& host : hosts) options.connect_to.push_back(host + ":443:127.0.0.1:" + to_port);
    return options;
  };
  const auto gofile = routed({build::kGoFileUploadHost, build::kGoFileApiHost, build::kGoFilePageHost}, port);
  const char* primary_port = std::getenv("KESTRUM_E2E_PRIMARY_PORT");
  std::optional<testing::TestTransportOptions> primary;
  if (primary_port != nullptr) primary = routed(testing::ombrail_host_names(), primary_port);
  probe("services", std::string("loopback:") + port + (primary ? std::string(" primary:") + primary_port : ""));
  sources.upload_services =
      [gofile, primary](std::shared_ptr<CredentialStore> store) -> Result<std::shared_ptr<const UploadServices>> {
    auto drop_service = KESTRUM_TRY(
        primary ? testing::OmbrailTestAccess::create(std::string("https://") + build::kOmbrailApiHost,
                                                     testing::TestTransportFactory::make(*primary), store)
                : new_ombrail_client(store));
    auto transport = std::make_shared<const HttpsGoFileTransport>(testing::TestTransportFactory::make(gofile));
    auto fallback = std::make_shared<GoFileClient>(kGoFileClientLabel, std::move(store), std::move(transport));
    return std::make_shared<const UploadServices>(UploadServices{std::move(drop_service), std::move(fallback)});
  };
  return sources;
}

}  // namespace kestrum::e2e
