/*
 * Runs an in-process TLS server whose handlers answer each request with the next scripted reply
 * and record what arrived. The constructor gets a leaf certificate from the test authority, binds
 * a port and starts the serving thread; httplib's worker threads then run `handle`, possibly
 * several at once. They share one State with the test thread, guarded by a single mutex. One
 * condition variable carries every change: new requests, body pieces, releases and stopping. Held
 * replies sleep on it, so the destructor has to announce stopping before it joins.
 */
#include "support/scripted_https_server.h"

#include <httplib.h>
#include <openssl/bio.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace kestrum::testing {

// The first match wins when a header is repeated. The size check comes first because std::equal
// reads as many characters of `name` as the key has.
std::optional<std::string> RecordedRequest::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (key.size() == name.size() && std::equal(key.begin(), key.end(), name.begin(), [](char a, char b) {
          // The casts matter: std::tolower is undefined for a negative char, which a byte above
          // 0x7F can be.
          return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
        })) {
      return value;
    }
  }
  return std::nullopt;
}

// The fields above the mutex are set while the constructor runs and then read without a lock;
// those below it need the lock.
struct ScriptedHttpsServer::State {
  std::vector<std::string> host_names;
  std::unique_ptr<httplib::SSLServer> server;
  std::thread thread;
  int port = 0;

  mutable std::mutex mutex;
  mutable std::condition_variable changed;
  bool stopping = false;
  // A counter rather than a flag: a waiter compares it with the value it saw earlier, so a release
  // that comes before the wait begins still counts, and an old one frees nothing new.
  std::uint64_t releases = 0;  // counts release_held_replies() calls
  bool recording = true;
  std::deque<ScriptedReply> queue;
  ScriptedReply default_reply{.body = "{}"};
  std::vector<RecordedRequest> requests;

  // Sleeps up to `duration`, or until the server stops; false once it stops.
  bool sleep(std::chrono::milliseconds duration) {
    std::unique_lock lock(mutex);
    return !changed.wait_for(lock, duration, [&] { return stopping; });
  }
  void wait_until_stopping() {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return stopping; });
  }
  // False when the server stops first.
  bool wait_until_released(std::uint64_t releases_before) {
    std::unique_lock lock(mutex);
    // With `releases_before` 2, a release makes the counter 3 and ends the wait, even if it
    // happened before this line. Stopping wins when both hold.
    changed.wait(lock, [&] { return stopping || releases != releases_before; });
    return !stopping;
  }

  void mark_reply_started(std::size_t index) {
    {
      std::lock_guard lock(mutex);
      // Looked up by index each time, since another connection's push_back may move the vector's
      // elements.
      requests[index].reply_started = true;
    }
    changed.notify_all();
  }

  void handle(const httplib::Request& request, httplib::Response& response, const httplib::ContentReader* reader) {
    ScriptedReply reply;
    std::size_t index = 0;
    bool recording_body = true;
    std::uint64_t releases_at_request = 0;
    {
      // Taking the reply and adding the record under one lock keeps their orders equal: the
      // earlier of two recorded requests also took the earlier queued reply.
      std::lock_guard lock(mutex);
      releases_at_request = releases;
      if (!queue.empty()) {
        reply = std::move(queue.front());
        queue.pop_front();
      } else {
        reply = default_reply;
      }
      RecordedRequest recorded;
      recorded.method = request.method;
      recorded.target = request.target;
      recorded.resumed_tls_session = request.ssl != nullptr && SSL_session_reused(request.ssl) == 1;
      for (const auto& [key, value] : request.headers) {
        // httplib files the peer's address among the headers.
        if (key == "REMOTE_ADDR" || key == "REMOTE_PORT" || key == "LOCAL_ADDR" || key == "LOCAL_PORT") continue;
        recorded.headers.emplace_back(key, value);
      }
      requests.push_back(std::move(recorded));
      index = requests.size() - 1;
      // Copied once, so switching recording during an upload cannot leave half a body.
      recording_body = recording;
    }
    // Announced before the body is read, so a waiting test can act while an upload is still under
    // way.
    changed.notify_all();

    if (reader != nullptr) {
      const bool multipart = request.is_multipart_form_data();
      const auto receive = [&](const char* data, std::size_t size) {
        {
          std::lock_guard lock(mutex);
          auto& recorded = requests[index];
          recorded.body_bytes += size;
          // httplib announces a part before its content, so the last part is the one being filled.
          // For forms, `body_bytes` counts part contents only, not boundaries or part headers.
          if (recording_body) (multipart ? recorded.parts.back().content : recorded.body).append(data, size);
        }
        changed.notify_all();
        // Returning false makes httplib stop reading, which ends a slow upload when the server
        // stops.
        return reply.pause_per_piece.count() == 0 || sleep(reply.pause_per_piece);
      };
      // httplib hands a form's parts, never its raw bytes.
      const bool complete =
          multipart ? (*reader)(
                          [&](const httplib::MultipartFormData& part) {
                            std::lock_guard lock(mutex);
                            requests[index].parts.push_back({part.name, part.filename, part.content_type, {}});
                            return true;
                          },
                          receive)
                    : (*reader)(receive);
      {
        std::lock_guard lock(mutex);
        requests[index].body_complete = complete;
      }
      changed.notify_all();
    }

    if (reply.stall) {
      wait_until_stopping();
      return;
    }
    // The release comes first and the delay runs after it, so a reply with both waits for the two
    // in turn.
    if (reply.answer_on_release && !wait_until_released(releases_at_request)) return;
    if (reply.delay.count() > 0 && !sleep(reply.delay)) return;

    response.status = reply.status;
    for (const auto& [key, value] : reply.headers) response.set_header(key, value);
    // The content providers run after this method has returned, so they share ownership of the
    // body.
    auto body = std::make_shared<std::string>(std::move(reply.body));
    if (reply.chunked) {
      const bool stall_after = reply.stall_after_body;
      response.set_chunked_content_provider(
          reply.content_type, [this, body, stall_after](std::size_t offset, httplib::DataSink& sink) {
            // `offset` is what has been sent so far. A body of 40000 bytes goes out as 16384,
            // 16384 and 7232; the next call, at 40000, ends the reply.
            if (offset < body->size()) {
              const std::size_t size = std::min<std::size_t>(16 * 1024, body->size() - offset);
              return sink.write(body->data() + offset, size);
            }
            if (stall_after) {
              wait_until_stopping();
              return false;
            }
            sink.done();
            return true;
          });
    } else if (reply.declared_length) {
      // Read again here, so the release that let an `answer_on_release` reply go does not also end
      // its hold after the body; that takes another release.
      std::uint64_t releases_before = 0;
      {
        std::lock_guard lock(mutex);
        releases_before = releases;
      }
      response.set_content_provider(
          static_cast<std::size_t>(*reply.declared_length), reply.content_type,
          [this, body, index, releases_before](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
            if (offset < body->size()) {
              // `length` is what remains of the declared size. Declared 10 with a body of 100
              // sends 10 bytes; declared 100 with a body of 10 sends 10, then the next call holds
              // the connection.
              const std::size_t size = std::min({length, body->size() - offset, std::size_t{16 * 1024}});
              const bool written = sink.write(body->data() + offset, size);
              if (offset == 0) mark_reply_started(index);
              return written;
            }
            // Declared more than there is: hold the connection, then close it short.
            wait_until_released(releases_before);
            return false;
          });
    } else {
      response.set_content(*body, reply.content_type);
    }
  }
};

ScriptedHttpsServer::ScriptedHttpsServer(const TestCertificateAuthority& authority, std::vector<std::string> host_names)
    : state_(std::make_unique<State>()) {
  state_->host_names = std::move(host_names);
  const LoadedCertificate leaf = load_certificate(authority.issue(state_->host_names));
  state_->server = std::make_unique<httplib::SSLServer>(leaf.certificate, leaf.key);
  // The TLS context holds its own references, so these can go at once.
  X509_free(leaf.certificate);
  EVP_PKEY_free(leaf.key);
  if (!state_->server->is_valid()) throw std::runtime_error("scripted server: TLS set-up failed");

  auto& server = *state_->server;
  // The handlers and the thread keep this raw pointer; it stays valid because the destructor joins
  // the thread before State is freed.
  State* state = state_.get();
  server.set_keep_alive_timeout(1);
  server.set_tcp_nodelay(true);
  server.set_read_timeout(30);
  server.set_write_timeout(30);
  const auto with_body = [state](const httplib::Request& request, httplib::Response& response,
                                 const httplib::ContentReader& reader) { state->handle(request, response, &reader); };
  // GET has no body reader, so `body_complete` stays false for such requests.
  const auto without_body = [state](const httplib::Request& request, httplib::Response& response) {
    state->handle(request, response, nullptr);
  };
  server.Get(".*", without_body);
  server.Post(".*", with_body);
  server.Put(".*", with_body);
  server.Patch(".*", with_body);
  server.Delete(".*", with_body);

  state_->port = server.bind_to_any_port("127.0.0.1");
  if (state_->port <= 0) throw std::runtime_error("scripted server: cannot bind");
  state_->thread = std::thread([state] { state->server->listen_after_bind(); });
  // Serving starts at once or never: a server that is not up after seconds has failed.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!server.is_running()) {
    if (std::chrono::steady_clock::now() > deadline) {
      server.stop();
      // No destructor runs for an object whose constructor throws, and destroying a joinable
      // std::thread ends the process.
      state_->thread.join();
      throw std::runtime_error("scripted server: does not serve");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

ScriptedHttpsServer::~ScriptedHttpsServer() {
  {
    std::lock_guard lock(state_->mutex);
    // Set before the server is stopped: stopping waits for running handlers, and a stalled one
    // returns only once it sees this.
    state_->stopping = true;
  }
  state_->changed.notify_all();
  state_->server->stop();
  if (state_->thread.joinable()) state_->thread.join();
}

int ScriptedHttpsServer::port() const { return state_->port; }

const std::vector<std::string>& ScriptedHttpsServer::host_names() const { return state_->host_names; }

// Only the connection is redirected; curl still checks the certificate against `host`.
std::string ScriptedHttpsServer::connect_to(std::string_view host) const {
  return std::string(host) + ":443:127.0.0.1:" + std::to_string(state_->port);
}

void ScriptedHttpsServer::enqueue(ScriptedReply reply) {
  std::lock_guard lock(state_->mutex);
  state_->queue.push_back(std::move(reply));
}

void ScriptedHttpsServer::set_default_reply(ScriptedReply reply) {
  std::lock_guard lock(state_->mutex);
  state_->default_reply = std::move(reply);
}

// Applies to requests that come in later; those already being read keep the setting they started
// with.
void ScriptedHttpsServer::record_bodies(bool on) {
  std::lock_guard lock(state_->mutex);
  state_->recording = on;
}

void ScriptedHttpsServer::release_held_replies() {
  {
    std::lock_guard lock(state_->mutex);
    ++state_->releases;
  }
  state_->changed.notify_all();
}

std::vector<RecordedRequest> ScriptedHttpsServer::requests() const {
  std::lock_guard lock(state_->mutex);
  return state_->requests;
}

// Counts from the server's start, not from the previous call.
bool ScriptedHttpsServer::wait_for_requests(std::size_t count, std::chrono::milliseconds timeout) const {
  return wait_until([count](const std::vector<RecordedRequest>& requests) { return requests.size() >= count; },
                    timeout);
}

bool ScriptedHttpsServer::wait_until(const std::function<bool(const std::vector<RecordedRequest>&)>& holds,
                                     std::chrono::milliseconds timeout) const {
  std::unique_lock lock(state_->mutex);
  // `holds` runs with the mutex held, so it must not call this server's locking methods, such as
  // requests(), or it deadlocks.
  return state_->changed.wait_for(lock, timeout, [&] { return holds(state_->requests); });
}

}  // namespace kestrum::testing
