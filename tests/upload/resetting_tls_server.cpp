#include "upload/resetting_tls_server.h"

#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <stdexcept>
#include <thread>

namespace kestrum::testing {

struct ResettingTlsServer::State {
  SSL_CTX* context = nullptr;
  int listener = -1;
  int port = 0;
  std::size_t reset_after = 0;
  std::atomic<bool> stopping{false};
  std::thread worker;

  // Waits for the descriptor to be readable, giving up when the server stops.
  bool wait_readable(int fd) {
    while (!stopping.load()) {
      pollfd entry{fd, POLLIN, 0};
      const int ready = ::poll(&entry, 1, 50);
      if (ready > 0) return true;
      if (ready < 0) return false;
    }
    return false;
  }

  void serve_one(int fd) {
    SSL* ssl = SSL_new(context);
    SSL_set_fd(ssl, fd);
    if (SSL_accept(ssl) == 1) {
      std::size_t received = 0;
      char buffer[16 * 1024];
      while (received < reset_after && wait_readable(fd)) {
        const int got = SSL_read(ssl, buffer, sizeof buffer);
        if (got <= 0) break;
        received += static_cast<std::size_t>(got);
      }
    }
    // A zero linger time makes close() send RST instead of FIN.
    linger hard{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    SSL_free(ssl);
    ::close(fd);
  }

  void run() {
    while (wait_readable(listener)) {
      const int fd = ::accept(listener, nullptr, nullptr);
      if (fd >= 0) serve_one(fd);
    }
  }
};

ResettingTlsServer::ResettingTlsServer(const TestCertificateAuthority& authority, std::vector<std::string> host_names,
                                       std::size_t reset_after_bytes)
    : state_(std::make_unique<State>()) {
  state_->reset_after = reset_after_bytes;
  const LoadedCertificate leaf = load_certificate(authority.issue(host_names));
  state_->context = SSL_CTX_new(TLS_server_method());
  const bool ok = state_->context != nullptr && SSL_CTX_use_certificate(state_->context, leaf.certificate) == 1 &&
                  SSL_CTX_use_PrivateKey(state_->context, leaf.key) == 1;
  X509_free(leaf.certificate);
  EVP_PKEY_free(leaf.key);
  if (!ok) throw std::runtime_error("resetting server: TLS set-up failed");

  state_->listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (state_->listener < 0 || ::bind(state_->listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(state_->listener, 4) != 0 ||
      ::getsockname(state_->listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    throw std::runtime_error("resetting server: cannot listen");
  }
  state_->port = ntohs(address.sin_port);
  state_->worker = std::thread([state = state_.get()] { state->run(); });
}

ResettingTlsServer::~ResettingTlsServer() {
  state_->stopping.store(true);
  state_->worker.join();
  ::close(state_->listener);
  SSL_CTX_free(state_->context);
}

std::string ResettingTlsServer::connect_to(const std::string& host) const {
  return host + ":443:127.0.0.1:" + std::to_string(state_->port);
}

}  // namespace kestrum::testing
