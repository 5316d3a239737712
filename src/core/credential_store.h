// The application's secrets (device identity, GoFile guest tokens, the Discord session)
// live in the operating system's credential store, reached through CredentialStore.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/poisonable.h"
#include "core/result.h"

namespace kestrum {

// The service every entry is filed under: the application identifier.
inline constexpr std::string_view kCredentialService = "com.ombrail.kestrum";

// Limits of the platform store the entries were first written to; checked here so that
// every platform refuses the same entries.
inline constexpr std::size_t kMaxCredentialNameBytes = 513;
inline constexpr std::size_t kMaxCredentialValueUtf16Units = 1280;

// Synchronous and callable from any thread.
class CredentialStore {
 public:
  virtual ~CredentialStore() = default;

  virtual Result<void> set(std::string_view name, std::string_view value) = 0;
  // The value, or none when the entry does not exist.
  virtual Result<std::optional<std::string>> get(std::string_view name) = 0;
  // Deleting an entry that does not exist succeeds.
  virtual Result<void> delete_entry(std::string_view name) = 0;
};

// CREDENTIAL_STORE_ERROR when the name (or value) is one the platform store would refuse:
// not UTF-8, holding NUL, a name over 513 bytes, a value over 1,280 UTF-16 units.
Result<void> check_credential_name(std::string_view name);
Result<void> check_credential_value(std::string_view value);

// The operating system's store itself, without a cache. A missing entry is not a failure;
// every other failure is CREDENTIAL_STORE_ERROR.
class CredentialBackend {
 public:
  virtual ~CredentialBackend() = default;

  virtual Result<void> write(std::string_view name, std::string_view value) = 0;
  virtual Result<std::optional<std::string>> read(std::string_view name) = 0;
  virtual Result<void> erase(std::string_view name) = 0;  // absent counts as erased
};

// The backend behind an in-memory cache that also remembers absent entries: after the first
// get of a name, gets are answered from memory until a set or delete of that name.
class OsCredentialStore final : public CredentialStore {
 public:
  explicit OsCredentialStore(std::unique_ptr<CredentialBackend> backend);

  Result<void> set(std::string_view name, std::string_view value) override;
  Result<std::optional<std::string>> get(std::string_view name) override;
  Result<void> delete_entry(std::string_view name) override;

 private:
  // One cached state: a value, or a remembered absence. Its bytes are zeroed before its
  // memory is released, whether it is replaced, deleted or dropped with the store.
  class CachedEntry {
   public:
    explicit CachedEntry(const std::optional<std::string>& value)
        : present_(value.has_value()), value_(value.value_or(std::string())) {}
    explicit CachedEntry(std::string_view value) : present_(true), value_(value) {}
    CachedEntry(const CachedEntry&) = delete;
    CachedEntry& operator=(const CachedEntry&) = delete;
    ~CachedEntry();

    std::optional<std::string> value() const { return present_ ? std::optional<std::string>(value_) : std::nullopt; }

   private:
    bool present_;
    std::string value_;
  };

  struct Cache {
    // Replaced by erasing and inserting, so an old value never lingers in a reused buffer.
    std::map<std::string, CachedEntry, std::less<>> entries;
    // Moves on every set and delete, so a get that read the backend before a change
    // does not cache what it read over the newer state.
    std::uint64_t generation = 0;
  };

  Result<Poisonable<Cache>::Guard> lock_cache();

  std::unique_ptr<CredentialBackend> backend_;
  // Orders set and delete end to end, so the cache ends with what the backend holds when
  // two writers of one entry race. Gets never take it.
  std::mutex writers_;
  Poisonable<Cache> cache_;
};

}  // namespace kestrum
