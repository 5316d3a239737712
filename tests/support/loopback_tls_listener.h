// A TLS listening socket on 127.0.0.1 with a certificate of a test authority, for the raw
// servers that misbehave in ways an HTTP server library does not (resets mid-request).
#pragma once

#include <atomic>
#include <string>
#include <vector>

#include "support/test_tls.h"

struct ssl_ctx_st;  // OpenSSL's SSL_CTX

namespace kestrum::testing {

class LoopbackTlsListener {
 public:
  LoopbackTlsListener(const TestCertificateAuthority& authority, const std::vector<std::string>& host_names);
  ~LoopbackTlsListener();
  LoopbackTlsListener(const LoopbackTlsListener&) = delete;
  LoopbackTlsListener& operator=(const LoopbackTlsListener&) = delete;

  ssl_ctx_st* context() const { return context_; }
  int descriptor() const { return listener_; }
  int port() const { return port_; }
  // The CURLOPT_CONNECT_TO entry sending `host`:443 here.
  std::string connect_to(const std::string& host) const;

  // Waits until `fd` is readable; false once `stopping` is set or polling fails.
  static bool wait_readable(int fd, const std::atomic<bool>& stopping);
  // Closes `fd` with RST instead of FIN (no TLS close either).
  static void close_with_reset(int fd);

 private:
  ssl_ctx_st* context_ = nullptr;
  int listener_ = -1;
  int port_ = 0;
};

}  // namespace kestrum::testing
