// A forward proxy on 127.0.0.1 that answers CONNECT and tunnels every connection to one
// loopback port, whatever host was asked for; it records the targets it was asked for.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace kestrum::testing {

class LoopbackConnectProxy {
 public:
  explicit LoopbackConnectProxy(int tunnel_to_port);
  ~LoopbackConnectProxy();  // closes every tunnel
  LoopbackConnectProxy(const LoopbackConnectProxy&) = delete;
  LoopbackConnectProxy& operator=(const LoopbackConnectProxy&) = delete;

  // "http://127.0.0.1:PORT", for the proxy variables.
  std::string address() const;
  // The CONNECT targets received, e.g. "service.kestrum.test:443".
  std::vector<std::string> targets() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace kestrum::testing
