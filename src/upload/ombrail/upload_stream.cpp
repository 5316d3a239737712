/*
 * Hashes an upload while it is being sent and gives the checksum as hex on request. A mutex guards
 * the digest, but SHA-256 depends on order, so chunks must be passed in the order they are sent.
 * Once a hashing step fails the state stays unusable: counting and progress go on, and the error
 * appears when the digest is asked for.
 */
#include "upload/ombrail/upload_stream.h"

#include <algorithm>
#include <array>

#include <openssl/evp.h>

#include "core/error_catalogue.h"

namespace kestrum {

void UploadStreamState::DigestDeleter::operator()(evp_md_ctx_st* context) const { EVP_MD_CTX_free(context); }

UploadStreamState::UploadStreamState(std::string job_id, ProgressSink progress, std::uint64_t total)
    : digest_(EVP_MD_CTX_new()), job_id_(std::move(job_id)), progress_(std::move(progress)), total_(total) {
  unusable_ = digest_ == nullptr || EVP_DigestInit_ex(digest_.get(), EVP_sha256(), nullptr) != 1;
}

UploadStreamState::~UploadStreamState() = default;

void UploadStreamState::hash_upload_chunk(std::span<const std::byte> chunk) {
  // fetch_add gives the count before this chunk, so the report uses this call's own position: 90
  // before plus 20 with a total of 100 reports 100, while the counter holds 110.
  const std::uint64_t previous = counter_.fetch_add(chunk.size());
  {
    std::lock_guard lock(digest_mutex_);
    if (!unusable_ && EVP_DigestUpdate(digest_.get(), chunk.data(), chunk.size()) != 1) unusable_ = true;
  }
  // Called after the lock is released, so a slow callback does not hold up hashing.
  if (progress_) {
    progress_(UploadProgress{job_id_, "uploading", std::min(previous + chunk.size(), total_), total_,
                             std::string(kOmbrailUploadingMessage)});
  }
}

Result<std::string> UploadStreamState::finalize_stream_digest() {
  std::lock_guard lock(digest_mutex_);
  const auto hash_error = [] { return AppError(errors::kHashError, std::string(errors::kHashErrorMessage), true); };
  if (unusable_) return fail(hash_error());
  // A copy is finished, so the running state stays as it was.
  std::unique_ptr<evp_md_ctx_st, DigestDeleter> copy(EVP_MD_CTX_new());
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  if (copy == nullptr || EVP_MD_CTX_copy_ex(copy.get(), digest_.get()) != 1 ||
      EVP_DigestFinal_ex(copy.get(), digest.data(), &length) != 1) {
    return fail(hash_error().with_cause("the SHA-256 state could not be finished"));
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(2 * length);
  for (unsigned int i = 0; i < length; ++i) {
    hex.push_back(kHex[digest[i] >> 4]);
    hex.push_back(kHex[digest[i] & 0xF]);
  }
  return hex;
}

}  // namespace kestrum
