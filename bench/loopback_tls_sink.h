// The server of the upload benchmarks: HTTPS/1.1 on 127.0.0.1 with a certificate of a test
// authority, one thread per connection, request bodies read in large pieces and counted
// (never kept, apart from small JSON bodies), replies chosen by a routing function. It holds
// no lock while reading, so neither our client nor curl is capped by the server: both meet
// the same TLS cost on the far end and nothing else.
#pragma once

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <charconv>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "support/loopback_tls_listener.h"
#include "support/test_tls.h"

namespace kestrum::bench {

struct SinkRequest {
  std::string method;
  std::string target;
  std::string body;  // kept only up to kKeptBodyBytes (the JSON of service calls)
  std::uint64_t body_bytes = 0;
};

struct SinkReply {
  int status = 200;
  std::string body{};
};

class LoopbackTlsSink {
 public:
  static constexpr std::size_t kKeptBodyBytes = 64 * 1024;
  using Route = std::function<SinkReply(const SinkRequest&)>;

  // `route` answers each request once its body has been read; it runs on the connection's thread.
  LoopbackTlsSink(const testing::TestCertificateAuthority& authority, const std::vector<std::string>& host_names,
                  Route route)
      : listener_(authority, host_names), route_(std::move(route)) {
    // Whole socket reads of many records at once, as a server built for uploads would do.
    SSL_CTX_set_read_ahead(listener_.context(), 1);
    SSL_CTX_set_default_read_buffer_len(listener_.context(), kReadBytes);
    acceptor_ = std::thread([this] { accept_loop(); });
  }

  ~LoopbackTlsSink() {
    stopping_ = true;
    ::shutdown(listener_.descriptor(), SHUT_RDWR);
    acceptor_.join();
    {
      std::lock_guard lock(mutex_);
      for (auto& connection : connections_) ::shutdown(connection.fd, SHUT_RDWR);
    }
    for (auto& connection : connections_) connection.thread.join();
  }

  LoopbackTlsSink(const LoopbackTlsSink&) = delete;
  LoopbackTlsSink& operator=(const LoopbackTlsSink&) = delete;

  int port() const { return listener_.port(); }
  std::string connect_to(std::string_view host) const { return listener_.connect_to(std::string(host)); }

 private:
  static constexpr std::size_t kReadBytes = 256 * 1024;

  struct Connection {
    int fd;
    std::thread thread;
  };

  void accept_loop() {
    while (!stopping_) {
      const int fd = ::accept4(listener_.descriptor(), nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) {
        if (stopping_) return;
        continue;
      }
      const int on = 1;
      ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
      std::lock_guard lock(mutex_);
      connections_.push_back({fd, std::thread()});
      connections_.back().thread = std::thread([this, fd] { serve(fd); });
    }
  }

  void serve(int fd) {
    SSL* tls = SSL_new(listener_.context());
    if (tls != nullptr && SSL_set_fd(tls, fd) == 1 && SSL_accept(tls) == 1) {
      auto buffer = std::make_unique_for_overwrite<char[]>(kReadBytes);
      std::string pending;  // bytes read past the end of the previous piece
      while (serve_one(tls, buffer.get(), pending)) {
      }
    }
    SSL_free(tls);
    ERR_clear_error();
    ::close(fd);
  }

  // Reads one request to its end and answers it; false when the connection is over.
  bool serve_one(SSL* tls, char* buffer, std::string& pending) {
    std::size_t head_end = std::string::npos;
    while ((head_end = pending.find("\r\n\r\n")) == std::string::npos) {
      const int got = SSL_read(tls, buffer, static_cast<int>(kReadBytes));
      if (got <= 0) return false;
      pending.append(buffer, static_cast<std::size_t>(got));
    }
    SinkRequest request;
    const std::string_view head(pending.data(), head_end);
    const std::size_t first_space = head.find(' ');
    const std::size_t second_space = head.find(' ', first_space + 1);
    request.method = head.substr(0, first_space);
    request.target = head.substr(first_space + 1, second_space - first_space - 1);
    std::uint64_t length = 0;
    for (std::size_t at = head.find("\r\n"); at != std::string_view::npos;) {
      const std::size_t next = head.find("\r\n", at + 2);
      const std::string_view line = head.substr(at + 2, next == std::string_view::npos ? next : next - at - 2);
      if (line.size() > 15 && strncasecmp(line.data(), "content-length:", 15) == 0) {
        std::string_view value = line.substr(15);
        while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
        std::from_chars(value.data(), value.data() + value.size(), length);
      }
      at = next;
    }
    pending.erase(0, head_end + 4);
    const auto take = [&](const char* data, std::size_t size) {
      request.body_bytes += size;
      if (request.body.size() < kKeptBodyBytes) {
        request.body.append(data, std::min(size, kKeptBodyBytes - request.body.size()));
      }
    };
    const std::size_t early = static_cast<std::size_t>(std::min<std::uint64_t>(pending.size(), length));
    take(pending.data(), early);
    pending.erase(0, early);
    while (request.body_bytes < length) {
      const std::uint64_t left = length - request.body_bytes;
      const int got = SSL_read(tls, buffer, static_cast<int>(std::min<std::uint64_t>(kReadBytes, left)));
      if (got <= 0) return false;
      take(buffer, static_cast<std::size_t>(got));
    }
    const SinkReply reply = route_(request);
    std::string out = "HTTP/1.1 " + std::to_string(reply.status) + " X\r\nContent-Type: application/json\r\n" +
                      "Content-Length: " + std::to_string(reply.body.size()) + "\r\n\r\n" + reply.body;
    return SSL_write(tls, out.data(), static_cast<int>(out.size())) == static_cast<int>(out.size());
  }

  testing::LoopbackTlsListener listener_;
  Route route_;
  std::atomic<bool> stopping_{false};
  std::thread acceptor_;
  std::mutex mutex_;
  std::list<Connection> connections_;
};

}  // namespace kestrum::bench
