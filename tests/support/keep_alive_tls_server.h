// A keep-alive HTTPS server on 127.0.0.1 that answers from a script and can die the way a
// busy service does: after reading a request in full, it resets the connection (RST) with
// no reply byte. Used to show that no request is ever sent twice.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "support/test_tls.h"

namespace kestrum::testing {

class KeepAliveTlsServer {
 public:
  KeepAliveTlsServer(const TestCertificateAuthority& authority, std::vector<std::string> host_names);
  ~KeepAliveTlsServer();  // closes every connection
  KeepAliveTlsServer(const KeepAliveTlsServer&) = delete;
  KeepAliveTlsServer& operator=(const KeepAliveTlsServer&) = delete;

  // Steps are used in order, one per request; once none is left, 200 with "{}".
  void enqueue_answer(int status, std::string body = "{}");
  // The next request is read in full, then its connection is reset without a reply.
  void enqueue_reset();

  // The CURLOPT_CONNECT_TO entry sending `host`:443 here.
  std::string connect_to(const std::string& host) const;

  struct Request {
    std::string line;  // "METHOD target"
    int connection;    // 1 for the first connection accepted, and so on
    std::string body;
  };
  std::vector<Request> requests() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace kestrum::testing
