/*
 * Runs an HTTP CONNECT proxy inside the test process, on a loopback port the kernel picks. The
 * constructor starts an accepting thread; each accepted client gets a thread of its own, which
 * reads the request, records the target, connects to the one fixed local port and then relays
 * bytes. The polls in these threads also watch a shared eventfd, which is how the destructor ends
 * them. A mutex guards the target and thread lists while threads run. The destructor joins the
 * acceptor before the tunnels, and closes the shared descriptors only after both.
 */
#include "upload/loopback_connect_proxy.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace kestrum::testing {

namespace {

sockaddr_in loopback(int port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  return address;
}

bool write_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    // A send may take fewer bytes than asked, hence the loop. MSG_NOSIGNAL turns a closed peer
    // into an error return instead of a SIGPIPE that would end the test process.
    const ssize_t written = ::send(fd, data, size, MSG_NOSIGNAL);
    if (written <= 0) return false;
    data += written;
    size -= static_cast<std::size_t>(written);
  }
  return true;
}

}  // namespace

struct LoopbackConnectProxy::State {
  int tunnel_to_port = 0;
  int listener = -1;
  int stop = -1;  // an eventfd made readable when the proxy closes
  int port = 0;
  std::thread acceptor;
  mutable std::mutex mutex;
  std::vector<std::string> targets;
  std::vector<std::thread> tunnels;

  // Waits for `fd` or the stop signal; false once stopping.
  bool wait_readable(int fd) const {
    std::array<pollfd, 2> fds{{{fd, POLLIN, 0}, {stop, POLLIN, 0}}};
    // The stop signal wins when both descriptors are ready, so no new work starts during shutdown.
    return ::poll(fds.data(), fds.size(), -1) > 0 && fds[1].revents == 0;
  }

  void accept_loop() {
    while (wait_readable(listener)) {
      const int client = ::accept(listener, nullptr, nullptr);
      if (client < 0) continue;
      std::lock_guard lock(mutex);
      tunnels.emplace_back([this, client] {
        serve(client);
        ::close(client);
      });
    }
  }

  void serve(int client) {
    std::string request;
    char buffer[16 * 1024];
    // The header may arrive in pieces, so the whole text is searched again after each one; the
    // size bound ends the loop for a client that never sends the blank line.
    while (request.find("\r\n\r\n") == std::string::npos && request.size() < sizeof buffer) {
      if (!wait_readable(client)) return;
      const ssize_t got = ::recv(client, buffer, sizeof buffer, 0);
      if (got <= 0) return;
      request.append(buffer, static_cast<std::size_t>(got));
    }
    if (!request.starts_with("CONNECT ")) return;
    // The search starts after the 8 bytes of "CONNECT ". For "CONNECT service.kestrum.test:443
    // HTTP/1.1" it finds the space at 32, and the 24 bytes between are the target.
    const auto target_end = request.find(' ', 8);
    if (target_end == std::string::npos) return;
    {
      std::lock_guard lock(mutex);
      targets.push_back(request.substr(8, target_end - 8));
    }
    const int upstream = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_in address = loopback(tunnel_to_port);
    if (upstream < 0 || ::connect(upstream, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        !write_all(client, "HTTP/1.1 200 Connection established\r\n\r\n", 39)) {
      if (upstream >= 0) ::close(upstream);
      return;
    }
    pump(client, upstream);
    ::close(upstream);
  }

  // Copies bytes both ways until either side closes or the proxy stops.
  void pump(int client, int upstream) const {
    char buffer[16 * 1024];
    while (true) {
      std::array<pollfd, 3> fds{{{client, POLLIN, 0}, {upstream, POLLIN, 0}, {stop, POLLIN, 0}}};
      if (::poll(fds.data(), fds.size(), -1) <= 0 || fds[2].revents != 0) return;
      for (int side = 0; side < 2; ++side) {
        if (fds[side].revents == 0) continue;
        const ssize_t got = ::recv(fds[side].fd, buffer, sizeof buffer, 0);
        // The peer of side 0 is 1 and the reverse. An end of stream on either side ends both
        // directions.
        if (got <= 0 || !write_all(fds[1 - side].fd, buffer, static_cast<std::size_t>(got))) return;
      }
    }
  }
};

LoopbackConnectProxy::LoopbackConnectProxy(int tunnel_to_port) : state_(std::make_unique<State>()) {
  state_->tunnel_to_port = tunnel_to_port;
  state_->stop = ::eventfd(0, EFD_CLOEXEC);
  state_->listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // Port 0 lets the kernel choose a free port; getsockname then overwrites this address with the
  // real one.
  sockaddr_in address = loopback(0);
  socklen_t length = sizeof address;
  if (state_->stop < 0 || state_->listener < 0 ||
      ::bind(state_->listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(state_->listener, 16) != 0 ||
      ::getsockname(state_->listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    // A constructor that throws never reaches the destructor, so the descriptors are closed here.
    if (state_->listener >= 0) ::close(state_->listener);
    if (state_->stop >= 0) ::close(state_->stop);
    throw std::runtime_error("loopback proxy: cannot listen");
  }
  state_->port = ntohs(address.sin_port);
  state_->acceptor = std::thread([state = state_.get()] { state->accept_loop(); });
}

LoopbackConnectProxy::~LoopbackConnectProxy() {
  const std::uint64_t one = 1;
  // Nothing reads the eventfd, so this single write keeps it readable for every thread that polls
  // it.
  static_cast<void>(::write(state_->stop, &one, sizeof one));
  state_->acceptor.join();
  // With the acceptor joined no thread can be added, so the list is walked without the mutex.
  for (auto& tunnel : state_->tunnels) tunnel.join();
  ::close(state_->listener);
  ::close(state_->stop);
}

std::string LoopbackConnectProxy::address() const { return "http://127.0.0.1:" + std::to_string(state_->port); }

std::vector<std::string> LoopbackConnectProxy::targets() const {
  std::lock_guard lock(state_->mutex);
  return state_->targets;
}

}  // namespace kestrum::testing
