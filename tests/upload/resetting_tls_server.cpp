/*
 * Runs a TLS endpoint on one worker thread that cuts each connection off with a reset. run() waits
 * for a connection, accepts it and lets serve_one() finish before taking the next. serve_one()
 * counts decrypted bytes, and a failed handshake ends in the same reset.
 */
#include "upload/resetting_tls_server.h"

#include <openssl/ssl.h>
#include <sys/socket.h>

#include <atomic>
#include <thread>

#include "support/loopback_tls_listener.h"

namespace kestrum::testing {

struct ResettingTlsServer::State {
  State(const TestCertificateAuthority& authority, const std::vector<std::string>& host_names)
      : listener(authority, host_names) {}

  LoopbackTlsListener listener;
  std::size_t reset_after = 0;
  std::atomic<bool> stopping{false};
  std::thread worker;

  void serve_one(int fd) {
    SSL* ssl = SSL_new(listener.context());
    SSL_set_fd(ssl, fd);
    if (SSL_accept(ssl) == 1) {
      std::size_t received = 0;
      // A TLS record carries at most 16 KiB of plaintext, so one read can empty it. Leftovers
      // would sit inside the SSL object, where waiting on fd cannot see them.
      char buffer[16 * 1024];
      while (received < reset_after && LoopbackTlsListener::wait_readable(fd, stopping)) {
        const int got = SSL_read(ssl, buffer, sizeof buffer);
        if (got <= 0) break;
        received += static_cast<std::size_t>(got);
      }
    }
    // SSL_free sends no close_notify and leaves fd open, because SSL_set_fd does not take
    // ownership of it.
    SSL_free(ssl);
    LoopbackTlsListener::close_with_reset(fd);
  }

  void run() {
    while (LoopbackTlsListener::wait_readable(listener.descriptor(), stopping)) {
      const int fd = ::accept(listener.descriptor(), nullptr, nullptr);
      if (fd >= 0) serve_one(fd);
    }
  }
};

ResettingTlsServer::ResettingTlsServer(const TestCertificateAuthority& authority, std::vector<std::string> host_names,
                                       std::size_t reset_after_bytes)
    : state_(std::make_unique<State>(authority, host_names)) {
  // Set before the thread starts, so the worker can read it without a lock.
  state_->reset_after = reset_after_bytes;
  state_->worker = std::thread([state = state_.get()] { state->run(); });
}

ResettingTlsServer::~ResettingTlsServer() {
  // The worker uses a raw pointer to State, so it must be joined before state_ is freed.
  state_->stopping.store(true);
  state_->worker.join();
}

std::string ResettingTlsServer::connect_to(const std::string& host) const { return state_->listener.connect_to(host); }

}  // namespace kestrum::testing
