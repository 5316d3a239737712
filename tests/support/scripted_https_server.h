// An HTTPS server on 127.0.0.1 that answers what a test scripts and records what it got:
// any status, headers and body, a declared length that differs from the body, a body
// without a declared length, a delay or a stall before answering, and a slow reader.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/test_tls.h"

namespace kestrum::testing {

struct ScriptedReply {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers{};
  std::string body{};
  std::string content_type = "application/json";
  // Announced instead of the body's size. When it is larger, the connection is held after
  // the body until release_held_replies() (then closed short) or until the server stops;
  // when smaller, only that many bytes go out.
  std::optional<std::uint64_t> declared_length{};
  // No Content-Length: the body goes out chunked.
  bool chunked = false;
  // With `chunked`: keep the connection open after the body instead of ending it.
  bool stall_after_body = false;
  // Before the reply's headers.
  std::chrono::milliseconds delay{0};
  // Never answer; the request's connection is held until the server stops.
  bool stall = false;
  // Read the whole request, then hold the answer until release_held_replies() (counted from
  // when the request came in), then answer as scripted.
  bool answer_on_release = false;
  // Sleep this long after every piece of request body read (a slow receiver).
  std::chrono::milliseconds pause_per_piece{0};
};

struct RecordedPart {
  std::string name;
  std::string file_name;
  std::string content_type;
  std::string content;
};

struct RecordedRequest {
  std::string method;
  std::string target;  // path and query as sent
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;                 // empty when bodies are not recorded, and for multipart forms
  std::vector<RecordedPart> parts;  // the parts of a multipart/form-data body
  std::uint64_t body_bytes = 0;
  bool body_complete = false;  // the whole declared body arrived
  // The reply's headers and first body bytes have been written (replies with a declared_length).
  bool reply_started = false;
  // The connection resumed a TLS session of an earlier one (abbreviated handshake).
  bool resumed_tls_session = false;

  std::optional<std::string> header(std::string_view name) const;
};

class ScriptedHttpsServer {
 public:
  // Serves a certificate of `authority` for the host names.
  explicit ScriptedHttpsServer(const TestCertificateAuthority& authority,
                               std::vector<std::string> host_names = {"service.kestrum.test"});
  ~ScriptedHttpsServer();  // releases every stall, then stops
  ScriptedHttpsServer(const ScriptedHttpsServer&) = delete;
  ScriptedHttpsServer& operator=(const ScriptedHttpsServer&) = delete;

  int port() const;
  const std::vector<std::string>& host_names() const;
  // The CURLOPT_CONNECT_TO entry sending `host`:443 here.
  std::string connect_to(std::string_view host) const;

  // Replies are used in the order enqueued; once none is left, the default one (200, "{}").
  void enqueue(ScriptedReply reply);
  void set_default_reply(ScriptedReply reply);
  // Off: bodies are counted, not kept (for uploads of hundreds of MiB).
  void record_bodies(bool on);

  // Ends every reply now held after its body (the connection is closed short) and lets
  // every answer held with `answer_on_release` go out.
  void release_held_replies();

  std::vector<RecordedRequest> requests() const;
  // Waits until `count` requests have started (their headers read); false after `timeout`.
  bool wait_for_requests(std::size_t count, std::chrono::milliseconds timeout) const;
  // Waits until `holds` is true of the requests recorded so far, which it sees each time
  // one changes; false after `timeout`.
  bool wait_until(const std::function<bool(const std::vector<RecordedRequest>&)>& holds,
                  std::chrono::milliseconds timeout) const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace kestrum::testing
