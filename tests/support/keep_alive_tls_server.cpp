/*
 * One acceptor thread takes connections from the loopback listener and gives each its own thread,
 * which does the TLS handshake and then reads requests one after another. Each request is recorded
 * and takes the next step from a queue shared by all connections, so the script follows the order
 * in which requests arrive, whatever connection they use. A step either sends a reply and keeps
 * the connection open, or resets it. The waits for data watch a stop flag, which the destructor
 * sets before it joins the threads.
 */
#include "support/keep_alive_tls_server.h"

#include <openssl/ssl.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <thread>

#include "support/loopback_tls_listener.h"

namespace kestrum::testing {
namespace {

// A default Step is also the answer given once the script has run out.
struct Step {
  bool reset = false;
  int status = 200;
  std::string body = "{}";
};

}  // namespace

struct KeepAliveTlsServer::State {
  State(const TestCertificateAuthority& authority, const std::vector<std::string>& host_names)
      : listener(authority, host_names) {}

  LoopbackTlsListener listener;
  std::atomic<bool> stopping{false};
  std::thread acceptor;
  // Grown by the acceptor thread without the mutex; the destructor reads it only after joining
  // that thread.
  std::vector<std::thread> connections;

  mutable std::mutex mutex;
  std::deque<Step> steps;
  std::vector<Request> requests;
  int accepted = 0;

  // Reads more of the connection into `buffer`; false when the peer or the server stops.
  bool read_more(SSL* ssl, int fd, std::string& buffer) const {
    // Bytes that OpenSSL has already decrypted no longer make the socket readable, so polling
    // while some are pending could wait for data that is already here.
    if (SSL_pending(ssl) == 0 && !LoopbackTlsListener::wait_readable(fd, stopping)) return false;
    char chunk[16 * 1024];
    const int got = SSL_read(ssl, chunk, sizeof chunk);
    if (got <= 0) return false;
    buffer.append(chunk, static_cast<std::size_t>(got));
    return true;
  }

  // One request: its line, headers and Content-Length body; false at the connection's end.
  bool read_request(SSL* ssl, int fd, std::string& pending, Request& out) const {
    std::size_t end = std::string::npos;
    while ((end = pending.find("\r\n\r\n")) == std::string::npos) {
      if (!read_more(ssl, fd, pending)) return false;
    }
    const std::string head = pending.substr(0, end);
    // Whatever follows the blank line stays in `pending`: first this request's body, then perhaps
    // the start of the next request, which the next call picks up.
    pending.erase(0, end + 4);
    const std::size_t line_end = head.find("\r\n");
    const std::string line = head.substr(0, line_end);
    // Cuts off the HTTP version: "POST /a HTTP/1.1" becomes "POST /a".
    out.line = line.substr(0, line.rfind(' '));
    std::size_t length = 0;
    // `at` stands on the line break before a header, so the header's text starts at `at + 2`. A
    // head with no headers has no line break, and the loop is skipped.
    for (std::size_t at = line_end; at != std::string::npos && at < head.size();) {
      const std::size_t next = head.find("\r\n", at + 2);
      const std::string header = head.substr(at + 2, next == std::string::npos ? std::string::npos : next - at - 2);
      // 15 is the length of "content-length:", and strtoull skips the space after it. Without this
      // header the length stays 0 and the body is empty.
      if (header.size() > 15 && strncasecmp(header.c_str(), "content-length:", 15) == 0) {
        length = std::strtoull(header.c_str() + 15, nullptr, 10);
      }
      at = next;
    }
    while (pending.size() < length) {
      if (!read_more(ssl, fd, pending)) return false;
    }
    out.body = pending.substr(0, length);
    pending.erase(0, length);
    return true;
  }

  void serve(int fd, int connection) {
    SSL* ssl = SSL_new(listener.context());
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
          // Recorded before the reply or reset goes out, so a client that has seen either will
          // find its request in requests().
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
    // SSL_set_fd leaves the descriptor for the caller to close, so it is still open here and can
    // be ended by a reset or a normal close.
    SSL_free(ssl);
    if (reset) {
      LoopbackTlsListener::close_with_reset(fd);
    } else {
      ::close(fd);
    }
  }

  void run() {
    while (LoopbackTlsListener::wait_readable(listener.descriptor(), stopping)) {
      const int fd = ::accept4(listener.descriptor(), nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      int connection = 0;
      {
        std::lock_guard lock(mutex);
        // Counted up before use, so the first connection is number 1.
        connection = ++accepted;
      }
      connections.emplace_back([this, fd, connection] { serve(fd, connection); });
    }
  }
};

KeepAliveTlsServer::KeepAliveTlsServer(const TestCertificateAuthority& authority, std::vector<std::string> host_names)
    : state_(std::make_unique<State>(authority, host_names)) {
  // The thread starts once State is complete and borrows a raw pointer to it, which stays good
  // because the destructor joins the thread before state_ goes.
  state_->acceptor = std::thread([state = state_.get()] { state->run(); });
}

KeepAliveTlsServer::~KeepAliveTlsServer() {
  state_->stopping.store(true);
  // The acceptor goes first, since it could still add to `connections` while the loop below walks
  // it.
  state_->acceptor.join();
  for (auto& connection : state_->connections) connection.join();
}

void KeepAliveTlsServer::enqueue_answer(int status, std::string body) {
  std::lock_guard lock(state_->mutex);
  state_->steps.push_back({.reset = false, .status = status, .body = std::move(body)});
}

void KeepAliveTlsServer::enqueue_reset() {
  std::lock_guard lock(state_->mutex);
  state_->steps.push_back({.reset = true});
}

std::string KeepAliveTlsServer::connect_to(const std::string& host) const { return state_->listener.connect_to(host); }

std::vector<KeepAliveTlsServer::Request> KeepAliveTlsServer::requests() const {
  std::lock_guard lock(state_->mutex);
  return state_->requests;
}

}  // namespace kestrum::testing
