#include "core/credential_store.h"

#include <string.h>

#include "core/error_catalogue.h"
#include "core/unicode.h"

namespace kestrum {

namespace {

AppError credential_cache_error() {
  return AppError(errors::kCredentialCacheError, std::string(errors::kCredentialCacheErrorMessage));
}

Result<void> check_text(std::string_view text, std::string_view what) {
  if (!is_valid_utf8(text)) return fail(credential_store_error(std::string(what) + " is not valid UTF-8"));
  // The Secret Service takes C strings: a NUL would silently cut the text short.
  if (text.find('\0') != std::string_view::npos) {
    return fail(credential_store_error(std::string(what) + " holds a NUL character"));
  }
  return {};
}

// UTF-16 length of valid UTF-8: one unit per code point, two above U+FFFF (four-byte sequences).
std::size_t utf16_units(std::string_view text) {
  std::size_t units = 0;
  for (unsigned char byte : text) {
    if ((byte & 0xC0) != 0x80) units += byte >= 0xF0 ? 2 : 1;
  }
  return units;
}

}  // namespace

Result<void> check_credential_name(std::string_view name) {
  KESTRUM_TRY(check_text(name, "credential name"));
  if (name.size() > kMaxCredentialNameBytes) {
    return fail(credential_store_error("credential name is longer than 513 bytes"));
  }
  return {};
}

Result<void> check_credential_value(std::string_view value) {
  KESTRUM_TRY(check_text(value, "credential value"));
  if (utf16_units(value) > kMaxCredentialValueUtf16Units) {
    return fail(credential_store_error("credential value is longer than 1280 UTF-16 units"));
  }
  return {};
}

OsCredentialStore::CachedEntry::~CachedEntry() {
  // Every byte the string owns, past its end too (a short value lives inside the entry).
  value_.resize(value_.capacity());
  explicit_bzero(value_.data(), value_.size());
}

namespace {

template <class Map, class... Args>
void replace_entry(Map& entries, std::string_view name, Args&&... args) {
  if (auto found = entries.find(name); found != entries.end()) entries.erase(found);
  entries.try_emplace(std::string(name), std::forward<Args>(args)...);
}

}  // namespace

OsCredentialStore::OsCredentialStore(std::unique_ptr<CredentialBackend> backend) : backend_(std::move(backend)) {}

Result<Poisonable<OsCredentialStore::Cache>::Guard> OsCredentialStore::lock_cache() {
  return cache_.lock(credential_cache_error);
}

Result<void> OsCredentialStore::set(std::string_view name, std::string_view value) {
  KESTRUM_TRY(check_credential_name(name));
  KESTRUM_TRY(check_credential_value(value));
  std::lock_guard writer(writers_);
  KESTRUM_TRY(backend_->write(name, value));
  auto cache = KESTRUM_TRY(lock_cache());
  ++cache->generation;
  replace_entry(cache->entries, name, value);
  return {};
}

Result<std::optional<std::string>> OsCredentialStore::get(std::string_view name) {
  KESTRUM_TRY(check_credential_name(name));
  std::uint64_t generation_before_read = 0;
  {
    auto cache = KESTRUM_TRY(lock_cache());
    if (auto found = cache->entries.find(name); found != cache->entries.end()) return found->second.value();
    generation_before_read = cache->generation;
  }
  auto value = KESTRUM_TRY(backend_->read(name));
  auto cache = KESTRUM_TRY(lock_cache());
  // A set or delete finished while the backend was read: what was read may be older than
  // the store now holds, so it is answered but not remembered.
  if (cache->generation == generation_before_read) replace_entry(cache->entries, name, value);
  return value;
}

Result<void> OsCredentialStore::delete_entry(std::string_view name) {
  KESTRUM_TRY(check_credential_name(name));
  std::lock_guard writer(writers_);
  KESTRUM_TRY(backend_->erase(name));
  auto cache = KESTRUM_TRY(lock_cache());
  ++cache->generation;
  // The absence is not remembered: the next get asks the backend again.
  if (auto found = cache->entries.find(name); found != cache->entries.end()) cache->entries.erase(found);
  return {};
}

}  // namespace kestrum
