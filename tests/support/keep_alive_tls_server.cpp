#include "support/keep_alive_tls_server.h"

#include <netinet/in.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>

namespace kestrum::testing {
namespace {

struct Step {
  bool reset = false;
  int status = 200;
  std::string body = "{}";
};

}  // namespace

struct KeepAliveTlsServer::State {
  SSL_CTX* context = nullptr;
  int listener = -1;
  int port = 0;
  std::atomic<bool> stopping{false};
  std::thread acceptor;
  std::vector<std::thread> connections;

  mutable std::mutex mutex;
  std::deque<Step> steps;
  std::vector<Request> requests;
  int accepted = 0;

  bool wait_readable(int fd) const {
    while (!stopping.load()) {
      pollfd entry{fd, POLLIN, 0};
      const int ready = ::poll(&entry, 1, 20);
      if (ready > 0) return true;
      if (ready < 0) return false;
    }
    return false;
  }

  // Reads until `buffer` holds `want` bytes; false when the peer or the server stops first.
  bool read_until(SSL* ssl, int fd, std::string& buffer, std::size_t want) const {
    char chunk[16 * 1024];
    while (buffer.size() < want) {
      if (SSL_pending(ssl) == 0 && !wait_readable(fd)) return false;
      const int got = SSL_read(ssl, chunk, sizeof chunk);
      if (got <= 0) return false;
      buffer.append(chunk, static_cast<std::size_t>(got));
    }
    return true;
  }

  // One request: its line, headers and Content-Length body; false at the connection's end.
  bool read_request(SSL* ssl, int fd, std::string& pending, Request& out) const {
    std::size_t end = std::string::npos;
    char chunk[16 * 1024];
    while ((end = pending.find("\r\n\r\n")) == std::string::npos) {
      if (SSL_pending(ssl) == 0 && !wait_readable(fd)) return false;
      const int got = SSL_read(ssl, chunk, sizeof chunk);
      if (got <= 0) return false;
      pending.append(chunk, static_cast<std::size_t>(got));
    }
    const std::string head = pending.substr(0, end);
    pending.erase(0, end + 4);
    const std::size_t line_end = head.find("\r\n");
    const std::string line = head.substr(0, line_end);
    out.line = line.substr(0, line.rfind(' '));
    std::size_t length = 0;
    for (std::size_t at = line_end; at != std::string::npos && at < head.size();) {
      const std::size_t next = head.find("\r\n", at + 2);
      const std::string header = head.substr(at + 2, next == std::string::npos ? std::string::npos : next - at - 2);
      if (header.size() > 15 && strncasecmp(header.c_str(), "content-length:", 15) == 0) {
        length = std::strtoull(header.c_str() + 15, nullptr, 10);
      }
      at = next;
    }
    if (!read_until(ssl, fd, pending, length)) return false;
    out.body = pending.substr(0, length);
    pending.erase(0, length);
    return true;
  }

  void serve(int fd, int connection) {
    SSL* ssl = SSL_new(context);
    SSL_set_fd(ssl, fd);
    bool reset = false;
    if (SSL_accept(ssl) == 1) {
      std::string pending;
      Request request;
      while (!reset && read_request(ssl, fd, pending, request)) {
        request.connection = connection;
        Step step;
        {
          std::lock_guard lock(mutex);
          requests.push_back(request);
          if (!steps.empty()) {
            step = std::move(steps.front());
            steps.pop_front();
          }
        }
        if (step.reset) {
          reset = true;
          break;
        }
        const std::string reply = "HTTP/1.1 " + std::to_string(step.status) +
                                  " Scripted\r\nContent-Type: application/json\r\nContent-Length: " +
                                  std::to_string(step.body.size()) + "\r\n\r\n" + step.body;
        if (SSL_write(ssl, reply.data(), static_cast<int>(reply.size())) <= 0) break;
      }
    }
    if (reset) {
      // A zero linger time makes close() send RST instead of FIN.
      linger hard{1, 0};
      ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    }
    SSL_free(ssl);
    ::close(fd);
  }

  void run() {
    while (wait_readable(listener)) {
      const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      int connection = 0;
      {
        std::lock_guard lock(mutex);
        connection = ++accepted;
      }
      connections.emplace_back([this, fd, connection] { serve(fd, connection); });
    }
  }
};

KeepAliveTlsServer::KeepAliveTlsServer(const TestCertificateAuthority& authority, std::vector<std::string> host_names)
    : state_(std::make_unique<State>()) {
  const LoadedCertificate leaf = load_certificate(authority.issue(host_names));
  state_->context = SSL_CTX_new(TLS_server_method());
  const bool ok = state_->context != nullptr && SSL_CTX_use_certificate(state_->context, leaf.certificate) == 1 &&
                  SSL_CTX_use_PrivateKey(state_->context, leaf.key) == 1;
  X509_free(leaf.certificate);
  EVP_PKEY_free(leaf.key);
  if (!ok) throw std::runtime_error("keep-alive server: TLS set-up failed");

  state_->listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (state_->listener < 0 || ::bind(state_->listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(state_->listener, 16) != 0 ||
      ::getsockname(state_->listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    throw std::runtime_error("keep-alive server: cannot listen");
  }
  state_->port = ntohs(address.sin_port);
  state_->acceptor = std::thread([state = state_.get()] { state->run(); });
}

KeepAliveTlsServer::~KeepAliveTlsServer() {
  state_->stopping.store(true);
  state_->acceptor.join();
  for (auto& connection : state_->connections) connection.join();
  ::close(state_->listener);
  SSL_CTX_free(state_->context);
}

void KeepAliveTlsServer::enqueue_answer(int status, std::string body) {
  std::lock_guard lock(state_->mutex);
  state_->steps.push_back({.reset = false, .status = status, .body = std::move(body)});
}

void KeepAliveTlsServer::enqueue_reset() {
  std::lock_guard lock(state_->mutex);
  state_->steps.push_back({.reset = true});
}

std::string KeepAliveTlsServer::connect_to(const std::string& host) const {
  return host + ":443:127.0.0.1:" + std::to_string(state_->port);
}

std::vector<KeepAliveTlsServer::Request> KeepAliveTlsServer::requests() const {
  std::lock_guard lock(state_->mutex);
  return state_->requests;
}

}  // namespace kestrum::testing
