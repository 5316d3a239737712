// A TLS listener on 127.0.0.1 that takes one connection at a time, reads a given number of
// bytes of the request and then resets the connection (RST, no TLS close), so a client is
// cut off in the middle of sending a body.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "support/test_tls.h"

namespace kestrum::testing {

class ResettingTlsServer {
 public:
  ResettingTlsServer(const TestCertificateAuthority& authority, std::vector<std::string> host_names,
                     std::size_t reset_after_bytes);
  ~ResettingTlsServer();
  ResettingTlsServer(const ResettingTlsServer&) = delete;
  ResettingTlsServer& operator=(const ResettingTlsServer&) = delete;

  // The CURLOPT_CONNECT_TO entry sending `host`:443 here.
  std::string connect_to(const std::string& host) const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace kestrum::testing
