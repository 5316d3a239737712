// The running byte count and SHA-256 of a presigned upload, fed chunk by chunk as the
// transport sends them, so the checksum covers exactly the bytes that went out.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>

#include "core/result.h"
#include "upload/upload_types.h"

struct evp_md_ctx_st;  // OpenSSL's EVP_MD_CTX

namespace kestrum {

inline constexpr std::string_view kOmbrailUploadingMessage = "Upload vers Ombrail Drop…";
inline constexpr std::string_view kOmbrailLinkCreatedMessage = "Lien Ombrail Drop créé";

class UploadStreamState {
 public:
  UploadStreamState(std::string job_id, ProgressSink progress, std::uint64_t total);
  ~UploadStreamState();
  UploadStreamState(const UploadStreamState&) = delete;
  UploadStreamState& operator=(const UploadStreamState&) = delete;

  // Counts and hashes one chunk, then reports bytes handed over so far (capped at the total).
  void hash_upload_chunk(std::span<const std::byte> chunk);
  // 64 lower-case hex digits of what was hashed so far, or HASH_ERROR once a hashing step failed.
  Result<std::string> finalize_stream_digest();

  std::uint64_t bytes_counted() const { return counter_.load(); }

 private:
  struct DigestDeleter {
    void operator()(evp_md_ctx_st* context) const;
  };

  std::atomic<std::uint64_t> counter_{0};
  std::mutex digest_mutex_;
  std::unique_ptr<evp_md_ctx_st, DigestDeleter> digest_;
  bool unusable_ = false;
  const std::string job_id_;
  const ProgressSink progress_;
  const std::uint64_t total_;
};

}  // namespace kestrum
