// The test-only way to build the HTTPS transport: trust a certificate authority made at
// test time, send the real host names to a loopback server (CURLOPT_CONNECT_TO), shorten
// the time-outs. Production code cannot reach any of this.
#pragma once

#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/scripted_https_server.h"
#include "support/test_tls.h"
#include "upload/http/https_transport.h"

namespace kestrum::testing {

struct TestTransportOptions {
  std::vector<std::string> extra_roots_pem;  // trusted beside the built-in roots
  std::vector<std::string> connect_to;
  std::chrono::milliseconds connect_timeout = http::kConnectTimeout;
  std::chrono::milliseconds request_timeout = http::kRequestTimeout;
  // Off so that a proxy set on the machine cannot intercept loopback tests; on only in the
  // test of the proxy route itself.
  bool use_environment_proxy = false;
};

class TestTransportFactory {
 public:
  static std::shared_ptr<http::HttpsTransport> make(const TestTransportOptions& options) {
    http::HttpsTransport::Policy policy;
    for (const auto& pem : options.extra_roots_pem) policy.extra_roots_pem += pem + "\n";
    policy.connect_to = options.connect_to;
    policy.connect_timeout = options.connect_timeout;
    policy.request_timeout = options.request_timeout;
    policy.use_environment_proxy = options.use_environment_proxy;
    auto transport = http::HttpsTransport::create(std::move(policy));
    if (!transport) throw std::runtime_error("test transport: " + transport.error().text);
    return *transport;
  }
};

// A transport that trusts `authority` and reaches `server` under each of its host names.
inline std::shared_ptr<http::HttpsTransport> loopback_transport(
    const ScriptedHttpsServer& server, const TestCertificateAuthority& authority,
    std::chrono::milliseconds request_timeout = http::kRequestTimeout) {
  TestTransportOptions options;
  options.extra_roots_pem.push_back(authority.certificate_pem());
  for (const auto& host : server.host_names()) options.connect_to.push_back(server.connect_to(host));
  options.request_timeout = request_timeout;
  return TestTransportFactory::make(options);
}

}  // namespace kestrum::testing
