// The client of the maker's drop service: device identity kept in the credential store,
// upload creation, the presigned storage upload with a streamed SHA-256, completion, link
// renewal and remote deletion. Nothing the service sends is trusted: every id, link,
// storage URL and header it returns is checked before it is used.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/credential_store.h"
#include "core/executor.h"
#include "core/result.h"
#include "upload/http/https_transport.h"
#include "upload/http/url.h"
#include "upload/upload_types.h"

namespace kestrum::testing {
class OmbrailTestAccess;
}

namespace kestrum {

// The drop service's view of an upload after completion or renewal.
struct UploadView {
  std::string share_url;
  std::string expires_at;  // as received, never parsed

  bool operator==(const UploadView&) const = default;
};

// One device registration at a time, so two first calls at once cannot store one device's
// id beside another device's token. Only registrations pass through it; a caller waiting
// for its turn gives up when its token fires or its deadline passes.
class RegistrationGate {
 public:
  class Turn {
   public:
    explicit Turn(RegistrationGate& gate) : gate_(&gate) {}
    Turn(Turn&& other) noexcept : gate_(std::exchange(other.gate_, nullptr)) {}
    Turn& operator=(Turn&&) = delete;
    ~Turn() {
      if (gate_ != nullptr) gate_->leave();
    }

   private:
    RegistrationGate* gate_;
  };

  // Nothing when the token fired or the deadline passed first.
  std::optional<Turn> enter(const CancellationToken& cancel,
                            std::optional<std::chrono::steady_clock::time_point> deadline) {
    std::unique_lock lock(mutex_);
    const auto free = [this] { return !busy_; };
    const bool entered = deadline ? changed_.wait_until(lock, cancel, *deadline, free) : changed_.wait(lock, cancel, free);
    if (!entered) return std::nullopt;
    busy_ = true;
    return std::optional<Turn>(std::in_place, *this);
  }

 private:
  void leave() {
    {
      std::lock_guard lock(mutex_);
      busy_ = false;
    }
    changed_.notify_all();
  }

  std::mutex mutex_;
  std::condition_variable_any changed_;
  bool busy_ = false;
};

// Built once at set-up and shared by every upload, renewal and deletion; safe to use from
// several threads at once. Its members never change after construction.
class OmbrailClient {
 public:
  OmbrailClient(const OmbrailClient&) = delete;
  OmbrailClient& operator=(const OmbrailClient&) = delete;

  const http::Url& api_base() const { return api_base_; }
  const http::HttpsTransport& transport() const { return *transport_; }
  CredentialStore& credentials() const { return *credentials_; }
  RegistrationGate& registration_gate() const { return registration_; }

 private:
  friend class kestrum::testing::OmbrailTestAccess;
  friend Result<std::shared_ptr<OmbrailClient>> new_ombrail_client(std::shared_ptr<CredentialStore> store);
  // Checks the base and wraps a transport built by the caller (production or test).
  static Result<std::shared_ptr<OmbrailClient>> create(
      std::string_view api_base, http::TransportResult<std::shared_ptr<http::HttpsTransport>> transport,
      std::shared_ptr<CredentialStore> store);
  OmbrailClient(http::Url api_base, std::shared_ptr<http::HttpsTransport> transport,
                std::shared_ptr<CredentialStore> credentials)
      : api_base_(std::move(api_base)), transport_(std::move(transport)), credentials_(std::move(credentials)) {}

  http::Url api_base_;
  std::shared_ptr<http::HttpsTransport> transport_;
  std::shared_ptr<CredentialStore> credentials_;
  mutable RegistrationGate registration_;
};

// The production client: the built-in API host, the built-in root certificates. Fails with
// OMBRAIL_INVALID_RESPONSE ("untrusted API base URL") or OMBRAIL_UNAVAILABLE.
Result<std::shared_ptr<OmbrailClient>> new_ombrail_client(std::shared_ptr<CredentialStore> store);

// Sends one prepared file: create, presigned PUT (the only cancellable phase), complete.
// Blocks the calling task thread. Emits 0 of size before the PUT, one event per chunk
// sent, and "Lien Ombrail Drop créé" at the end. With a `ledger`, the upload's take-down is
// kept there before the completion is sent (a failure to keep it ends the call, nothing
// completed); a completion that fails is then taken down and the row settled once that is
// answered done, while after a completion that succeeded the row stays held by the caller,
// who settles it once the link is recorded (or takes the upload down). The link answered
// is the checked one as the URL parser writes it.
Result<UploadOutcome> upload_to_ombrail(const OmbrailClient& client, const UploadInput& input,
                                        const ProgressSink& progress, CancellationToken cancel,
                                        TakeDownLedger* ledger = nullptr);

// Gives the upload's link a new lifetime, clamped to 3,600..604,800 s.
Result<UploadView> renew_upload(const OmbrailClient& client, std::string_view upload_id,
                                std::uint64_t expires_in_seconds);

// Removes the upload from the service; an upload already gone (404) counts as deleted.
Result<void> delete_upload(const OmbrailClient& client, std::string_view upload_id);

// delete_upload for a copy the job cannot hand back: sent once, and ended (with
// OMBRAIL_NETWORK) when it is not done within kTakeDownTimeLimit, or when `cancel` fires.
Result<void> take_down_upload(const OmbrailClient& client, std::string_view upload_id, CancellationToken cancel = {});

// Removes both device-identity entries; the next authorised call registers anew.
Result<void> forget_device_credential(const OmbrailClient& client);

}  // namespace kestrum
