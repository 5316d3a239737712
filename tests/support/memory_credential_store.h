// An in-memory CredentialStore for the tests of its users, which can be told to fail.
#pragma once

#include <cstddef>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/credential_store.h"

namespace kestrum::testing {

class MemoryCredentialStore final : public CredentialStore {
 public:
  enum class Operation { kSet, kGet, kDelete };

  Result<void> set(std::string_view name, std::string_view value) override;
  Result<std::optional<std::string>> get(std::string_view name) override;
  Result<void> delete_entry(std::string_view name) override;

  // From now on `operation` answers CREDENTIAL_STORE_ERROR, for `name` only when one is given.
  void fail(Operation operation, std::optional<std::string> name = std::nullopt);
  void stop_failing();

  std::map<std::string, std::string> entries() const;
  void put(std::string name, std::string value);  // seeds an entry without counting a call
  // Calls made so far, e.g. "get ombrail-drop:device-id", in order.
  std::vector<std::string> calls() const;

 private:
  Result<void> check(Operation operation, std::string_view name);

  mutable std::mutex mutex_;
  std::map<std::string, std::string> entries_;
  std::vector<std::pair<Operation, std::optional<std::string>>> failures_;
  std::vector<std::string> calls_;
};

}  // namespace kestrum::testing
