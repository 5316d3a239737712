#include "support/loopback_tls_listener.h"

#include <netinet/in.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace kestrum::testing {

LoopbackTlsListener::LoopbackTlsListener(const TestCertificateAuthority& authority,
                                         const std::vector<std::string>& host_names) {
  const LoadedCertificate leaf = load_certificate(authority.issue(host_names));
  context_ = SSL_CTX_new(TLS_server_method());
  const bool ok = context_ != nullptr && SSL_CTX_use_certificate(context_, leaf.certificate) == 1 &&
                  SSL_CTX_use_PrivateKey(context_, leaf.key) == 1;
  // The context took its own references, so these are released whether or not the set-up worked.
  X509_free(leaf.certificate);
  EVP_PKEY_free(leaf.key);
  if (!ok) {
    // A constructor that throws gets no destructor call, so each failure path frees what exists by
    // then; SSL_CTX_free accepts null.
    SSL_CTX_free(context_);
    throw std::runtime_error("loopback TLS listener: TLS set-up failed");
  }
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  // sin_port is still 0, which makes bind choose a free port; getsockname then reads the choice
  // back into `address`.
  if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener_, 16) != 0 || ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    if (listener_ >= 0) ::close(listener_);
    SSL_CTX_free(context_);
    throw std::runtime_error("loopback TLS listener: cannot listen");
  }
  port_ = ntohs(address.sin_port);
}

LoopbackTlsListener::~LoopbackTlsListener() {
  ::close(listener_);
  SSL_CTX_free(context_);
}

std::string LoopbackTlsListener::connect_to(const std::string& host) const {
  return host + ":443:127.0.0.1:" + std::to_string(port_);
}

bool LoopbackTlsListener::wait_readable(int fd, const std::atomic<bool>& stopping) {
  while (!stopping.load()) {
    pollfd entry{fd, POLLIN, 0};
    // Wakes every 20 ms to look at `stopping`. A hang-up or socket error also counts as ready, and
    // the caller's next read meets it.
    const int ready = ::poll(&entry, 1, 20);
    if (ready > 0) return true;
    if (ready < 0) return false;
  }
  return false;
}

void LoopbackTlsListener::close_with_reset(int fd) {
  // A zero linger time makes close() send RST instead of FIN.
  linger hard{1, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
  ::close(fd);
}

}  // namespace kestrum::testing
