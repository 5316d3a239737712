// The application state over real parts: a SQLite file, a drafts folder, an in-memory
// credential store, and both upload clients on loopback TLS against two scripted servers
// that answer under the real host names (the drop service's and GoFile's).
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/app_state.h"
#include "build_config.h"
#include "db/history.h"
#include "files/draft_from_paths.h"
#include "files/draft_from_text.h"
#include "support/fake_clock.h"
#include "support/memory_credential_store.h"
#include "support/recording_event_sink.h"
#include "support/scripted_https_server.h"
#include "support/temp_dir.h"
#include "support/test_ombrail.h"
#include "support/test_transport.h"
#include "upload/gofile/gofile_client.h"
#include "upload/ombrail/device_identity.h"
#include "upload/upload_services.h"

namespace kestrum::testing {

using namespace std::chrono_literals;

inline std::vector<std::string> gofile_host_names() {
  return {build::kGoFileUploadHost, build::kGoFileApiHost, build::kGoFilePageHost};
}

inline const std::string kGoFileToken = "guest-token-0123456789abcdef";
inline const std::string kContentId = "c0ffee-42";
inline const std::string kShareCode = "Ab-1_x";

inline std::string gofile_page(std::string_view code = kShareCode) {
  return "https://" + std::string(build::kGoFilePageHost) + "/d/" + std::string(code);
}

inline ScriptedReply gofile_upload_reply(bool with_token = true) {
  OrderedJson data = {{"downloadPage", gofile_page()}, {"parentFolder", kContentId}};
  if (with_token) data["guestToken"] = kGoFileToken;
  return {.status = 200, .body = OrderedJson{{"status", "ok"}, {"data", data}}.dump()};
}

inline std::string request_line(const RecordedRequest& request) { return request.method + " " + request.target; }

inline std::vector<std::string> request_lines(const ScriptedHttpsServer& server) {
  std::vector<std::string> out;
  for (const auto& request : server.requests()) out.push_back(request_line(request));
  return out;
}

// The HTTPS GoFile transport, with every call the application makes of it noted, so a
// test can tell a call that was never made from one that sent nothing.
class NotingGoFileTransport final : public GoFileTransport {
 public:
  explicit NotingGoFileTransport(std::shared_ptr<const GoFileTransport> inner) : inner_(std::move(inner)) {}

  Result<GoFileReply> upload(const UploadInput& input, const ProgressSink& progress,
                             CancellationToken cancel) const override {
    note("upload");
    return inner_->upload(input, progress, std::move(cancel));
  }
  Result<GoFileReply> remove(std::string_view content_id, std::string_view guest_token) const override {
    note("remove");
    return inner_->remove(content_id, guest_token);
  }
  Result<GoFileReply> take_down(std::string_view content_id, std::string_view guest_token,
                                CancellationToken cancel) const override {
    note("take_down");
    return inner_->take_down(content_id, guest_token, std::move(cancel));
  }

  std::vector<std::string> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }

 private:
  void note(std::string call) const {
    std::lock_guard lock(mutex_);
    calls_.push_back(std::move(call));
  }

  std::shared_ptr<const GoFileTransport> inner_;
  mutable std::mutex mutex_;
  mutable std::vector<std::string> calls_;
};

class JobFixture : public ::testing::Test {
 protected:
  // Bounded well below the production time-out, so a stalled exchange ends the test early.
  static constexpr std::chrono::milliseconds kRequestTimeout = 20s;

  TestCertificateAuthority authority;
  ScriptedHttpsServer primary{authority, ombrail_host_names()};
  ScriptedHttpsServer gofile{authority, gofile_host_names()};
  TempDir dir;
  FakeClock clock;
  std::shared_ptr<MemoryCredentialStore> store = std::make_shared<MemoryCredentialStore>();
  std::shared_ptr<RecordingEventSink> events = std::make_shared<RecordingEventSink>();
  std::shared_ptr<AppState> state;
  // The GoFile transport of the latest state made.
  std::shared_ptr<NotingGoFileTransport> gofile_transport;

  void SetUp() override { state = make_state(kRequestTimeout); }

  std::shared_ptr<AppState> make_state(std::chrono::milliseconds request_timeout) {
    AppState::Sources sources;
    sources.credential_store = [this] { return store; };
    sources.upload_services =
        [this, request_timeout](
            std::shared_ptr<CredentialStore> credentials) -> Result<std::shared_ptr<const UploadServices>> {
      gofile_transport = std::make_shared<NotingGoFileTransport>(
          std::make_shared<const HttpsGoFileTransport>(loopback_transport(gofile, authority, request_timeout)));
      return std::make_shared<const UploadServices>(
          UploadServices{loopback_ombrail_client(primary, authority, credentials, request_timeout),
                         std::make_shared<GoFileClient>(kGoFileClientLabel, credentials, gofile_transport)});
    };
    sources.clock = &clock;
    auto built = AppState::create(dir / "data/kestrum.sqlite3", dir / "drafts", events, std::move(sources));
    if (!built) throw std::runtime_error(built.error().debug_string());
    return *built;
  }

  // The drop service already knows this installation.
  void store_identity() {
    store->put(std::string(kDeviceIdEntry), "0f8fad5b-d9cb-469f-a165-70867728950e");
    store->put(std::string(kDeviceTokenEntry), "tok_0123456789abcdefghijklmnopqrstuvwxyzABC");
  }

  // A pasted text: packed into a temporary file in its own folder under the drafts folder.
  std::string text_draft(std::string text = "hello from a draft\n") {
    auto drafts = state->drafts().lock();
    auto draft = draft_from_text(**drafts, std::move(text), std::string("notes.txt"));
    if (!draft) throw std::runtime_error(draft.error().debug_string());
    return draft->id;
  }

  // One of the user's own files: sent from where it is, never removed.
  std::string file_draft(const std::filesystem::path& path) {
    auto drafts = state->drafts().lock();
    auto draft = draft_from_paths(**drafts, {path.string()});
    if (!draft) throw std::runtime_error(draft.error().debug_string());
    return draft->id;
  }

  std::vector<HistoryEntry> history() {
    auto database = state->database().lock();
    auto rows = list_history_entries(**database);
    if (!rows) throw std::runtime_error(rows.error().debug_string());
    return *rows;
  }

  // What lies in the drafts folder now.
  std::vector<std::string> drafts_folder() const {
    std::vector<std::string> out;
    for (const auto& entry : std::filesystem::directory_iterator(dir / "drafts"))
      out.push_back(entry.path().filename());
    return out;
  }

  std::vector<std::string> event_messages() const {
    std::vector<std::string> out;
    for (const auto& event : events->events()) out.push_back(event.payload["message"].get<std::string>());
    return out;
  }
};

}  // namespace kestrum::testing

namespace kestrum::testing {

inline const std::string kUploadId = "AbC123_-xyZ78901";

inline std::string ombrail_share_url() { return "https://" + std::string(build::kOmbrailDropHost) + "/d/" + kUploadId; }

inline std::string ombrail_storage_target() {
  return "/ombrail-drop-production/uploads/" + kUploadId +
         "?X-Amz-Algorithm=AWS4-HMAC-SHA256&X-Amz-Credential=key%2F20261217&X-Amz-Expires=300&X-Amz-Signature=" +
         std::string(64, 'f');
}

// The drop service's answer to a create for a file of `size` bytes and MIME type `mime`.
inline ScriptedReply ombrail_create_reply(std::uint64_t size, std::string_view mime = "text/plain") {
  OrderedJson body = {{"uploadId", kUploadId},
                      {"uploadUrl", "https://" + std::string(build::kOmbrailStorageHost) + ombrail_storage_target()},
                      {"requiredHeaders",
                       {{"Content-Type", mime},
                        {"If-None-Match", "*"},
                        {"x-amz-meta-upload-id", kUploadId},
                        {"x-amz-meta-expected-size", std::to_string(size)}}},
                      {"shareUrl", ombrail_share_url()}};
  return {.status = 201, .body = body.dump()};
}

inline ScriptedReply ombrail_view_reply(std::string expires_at = "2026-12-18T09:00:00.5+00:00") {
  return {.status = 200, .body = OrderedJson{{"shareUrl", ombrail_share_url()}, {"expiresAt", expires_at}}.dump()};
}

}  // namespace kestrum::testing
