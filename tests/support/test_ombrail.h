// The drop service client for tests: the real host names of the build, reached on a
// loopback server through the test transport, beside a credential store the test chooses.
#pragma once

#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "build_config.h"
#include "core/credential_store.h"
#include "support/test_transport.h"
#include "upload/ombrail/ombrail_client.h"

namespace kestrum::testing {

// API, drop and storage hosts, as compiled in; serve all three from one scripted server.
inline std::vector<std::string> ombrail_host_names() {
  return {build::kOmbrailApiHost, build::kOmbrailDropHost, build::kOmbrailStorageHost};
}

class OmbrailTestAccess {
 public:
  // The client over `transport`, with the built-in API base.
  static std::shared_ptr<OmbrailClient> make(std::shared_ptr<http::HttpsTransport> transport,
                                             std::shared_ptr<CredentialStore> store) {
    auto client =
        OmbrailClient::create(std::string("https://") + build::kOmbrailApiHost, std::move(transport), std::move(store));
    if (!client) throw std::runtime_error("test drop service client: " + client.error().debug_string());
    return *client;
  }

  // Construction with another base text or a transport that failed to build, for the
  // checks construction makes.
  static Result<std::shared_ptr<OmbrailClient>> create(
      std::string_view api_base, http::TransportResult<std::shared_ptr<http::HttpsTransport>> transport,
      std::shared_ptr<CredentialStore> store) {
    return OmbrailClient::create(api_base, std::move(transport), std::move(store));
  }
};

// A client that reaches `server` (serving ombrail_host_names()) and trusts `authority`.
inline std::shared_ptr<OmbrailClient> loopback_ombrail_client(
    const ScriptedHttpsServer& server, const TestCertificateAuthority& authority,
    std::shared_ptr<CredentialStore> store, std::chrono::milliseconds request_timeout = http::kRequestTimeout) {
  return OmbrailTestAccess::make(loopback_transport(server, authority, request_timeout), std::move(store));
}

}  // namespace kestrum::testing
