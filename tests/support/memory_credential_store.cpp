/*
 * Set, get and delete each hold the mutex and go through check() first, which logs the call,
 * applies injected failures and then validates the name. A call that fails is therefore logged as
 * well, and leaves the entries unchanged. Tests seed and inspect the store through methods that
 * bypass check().
 */
#include "support/memory_credential_store.h"

namespace kestrum::testing {

namespace {
const char* operation_name(MemoryCredentialStore::Operation operation) {
  switch (operation) {
    case MemoryCredentialStore::Operation::kSet:
      return "set";
    case MemoryCredentialStore::Operation::kGet:
      return "get";
    case MemoryCredentialStore::Operation::kDelete:
      return "delete";
  }
  return "?";
}
}  // namespace

// The caller must hold mutex_; it is not locked here because std::mutex cannot be taken twice by
// one thread.
Result<void> MemoryCredentialStore::check(Operation operation, std::string_view name) {
  calls_.push_back(std::string(operation_name(operation)) + " " + std::string(name));
  for (const auto& [failing, failing_name] : failures_) {
    // A failure without a name fits every name: fail(kGet) stops all reads, fail(kGet, "a") only
    // those of "a".
    if (failing == operation && (!failing_name || *failing_name == name)) {
      // Qualified because the member fail() would otherwise hide the namespace function.
      return kestrum::fail(credential_store_error("injected failure"));
    }
  }
  return check_credential_name(name);
}

Result<void> MemoryCredentialStore::set(std::string_view name, std::string_view value) {
  std::lock_guard lock(mutex_);
  KESTRUM_TRY(check(Operation::kSet, name));
  KESTRUM_TRY(check_credential_value(value));
  entries_.insert_or_assign(std::string(name), std::string(value));
  return {};
}

Result<std::optional<std::string>> MemoryCredentialStore::get(std::string_view name) {
  std::lock_guard lock(mutex_);
  KESTRUM_TRY(check(Operation::kGet, name));
  auto found = entries_.find(std::string(name));
  // A missing entry is a success with an empty optional, not an error.
  if (found == entries_.end()) return std::optional<std::string>();
  return std::optional<std::string>(found->second);
}

Result<void> MemoryCredentialStore::delete_entry(std::string_view name) {
  std::lock_guard lock(mutex_);
  KESTRUM_TRY(check(Operation::kDelete, name));
  // Erasing a name that is not there does nothing, so the call still succeeds.
  entries_.erase(std::string(name));
  return {};
}

void MemoryCredentialStore::fail(Operation operation, std::optional<std::string> name) {
  std::lock_guard lock(mutex_);
  failures_.emplace_back(operation, std::move(name));
}

void MemoryCredentialStore::stop_failing() {
  std::lock_guard lock(mutex_);
  failures_.clear();
}

std::map<std::string, std::string> MemoryCredentialStore::entries() const {
  std::lock_guard lock(mutex_);
  return entries_;
}

void MemoryCredentialStore::put(std::string name, std::string value) {
  std::lock_guard lock(mutex_);
  // Neither the name nor the value is checked, so a test can seed entries that set() would refuse.
  entries_.insert_or_assign(std::move(name), std::move(value));
}

std::vector<std::string> MemoryCredentialStore::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

}  // namespace kestrum::testing
