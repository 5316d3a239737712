#include "core/secret_service_store.h"

#include <libsecret/secret.h>

#include <string>

#include "core/unicode.h"

namespace kestrum {

namespace {

const SecretSchema* credential_schema() {
  static const SecretSchema schema = {"com.ombrail.kestrum.Credential",
                                      SECRET_SCHEMA_NONE,
                                      {
                                          {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                          {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                          {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
                                      },
                                      0,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr};
  return &schema;
}

// Takes ownership of a GError and turns it into CREDENTIAL_STORE_ERROR.
AppError store_error(GError* error, std::string_view what) {
  std::string cause(what);
  if (error != nullptr) {
    cause += ": ";
    cause += error->message;
    g_error_free(error);
  }
  return credential_store_error(std::move(cause));
}

class SecretServiceBackend final : public CredentialBackend {
 public:
  Result<void> write(std::string_view name, std::string_view value) override {
    const std::string account(name);
    const std::string secret(value);
    const std::string label = "Kestrum: " + account;
    GError* error = nullptr;
    const gboolean stored =
        secret_password_store_sync(credential_schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), secret.c_str(),
                                   nullptr, &error, "service", service_.c_str(), "account", account.c_str(), nullptr);
    if (!stored || error != nullptr) return fail(store_error(error, "the Secret Service could not store the entry"));
    return {};
  }

  Result<std::optional<std::string>> read(std::string_view name) override {
    const std::string account(name);
    GError* error = nullptr;
    // The bytes as stored, whatever their content type: another program may have filed
    // anything under our attributes, and only text we could have written is a value.
    SecretValue* secret = secret_password_lookup_binary_sync(credential_schema(), nullptr, &error, "service",
                                                             service_.c_str(), "account", account.c_str(), nullptr);
    if (error != nullptr) {
      if (secret != nullptr) secret_value_unref(secret);
      return fail(store_error(error, "the Secret Service could not read the entry"));
    }
    if (secret == nullptr) return std::optional<std::string>();
    gsize length = 0;
    const gchar* bytes = secret_value_get(secret, &length);
    const std::string_view stored(bytes, length);
    const bool is_text = is_valid_utf8(stored) && stored.find('\0') == std::string_view::npos;
    std::optional<std::string> value;
    if (is_text) value.emplace(stored);
    secret_value_unref(secret);  // wipes the library's copy
    if (!is_text) return fail(credential_store_error("the stored value is not UTF-8 text"));
    return value;
  }

  Result<void> erase(std::string_view name) override {
    const std::string account(name);
    GError* error = nullptr;
    // FALSE without an error means nothing matched: an absent entry counts as erased.
    secret_password_clear_sync(credential_schema(), nullptr, &error, "service", service_.c_str(), "account",
                               account.c_str(), nullptr);
    if (error != nullptr) return fail(store_error(error, "the Secret Service could not delete the entry"));
    return {};
  }

 private:
  const std::string service_{kCredentialService};
};

}  // namespace

std::shared_ptr<CredentialStore> new_os_credential_store() {
  return std::make_shared<OsCredentialStore>(std::make_unique<SecretServiceBackend>());
}

}  // namespace kestrum
