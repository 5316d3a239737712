#include "core/secret_service_store.h"

#include <libsecret/secret.h>

#include <string>

#include "core/c_handle.h"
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

using Service = CHandle<SecretService, g_object_unref>;
using Attributes = CHandle<GHashTable, g_hash_table_unref>;
using Secret = CHandle<SecretValue, secret_value_unref>;

void unref_items(GList* items) { g_list_free_full(items, g_object_unref); }
using Items = CHandle<GList, unref_items>;

class SecretServiceBackend final : public CredentialBackend {
 public:
  Result<void> write(std::string_view name, std::string_view value) override {
    const std::string account(name);
    auto service = KESTRUM_TRY(connect());
    auto items = KESTRUM_TRY(unlocked_items(service.get(), account, SECRET_SEARCH_NONE));
    const std::string secret(value);
    if (items == nullptr) {
      const std::string label = "Kestrum: " + account;
      GError* error = nullptr;
      const gboolean stored =
          secret_password_store_sync(credential_schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), secret.c_str(),
                                     nullptr, &error, "service", service_.c_str(), "account", account.c_str(), nullptr);
      if (!stored || error != nullptr) return fail(store_error(error, "the Secret Service could not store the entry"));
      return {};
    }
    // Replaced in place, however it was filed: creating a second item would leave two
    // values under one entry name.
    Secret stored(secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain"));
    for (GList* item = items.get(); item != nullptr; item = item->next) {
      GError* error = nullptr;
      if (!secret_item_set_secret_sync(SECRET_ITEM(item->data), stored.get(), nullptr, &error) || error != nullptr) {
        return fail(store_error(error, "the Secret Service could not store the entry"));
      }
    }
    return {};
  }

  Result<std::optional<std::string>> read(std::string_view name) override {
    const std::string account(name);
    auto service = KESTRUM_TRY(connect());
    auto items = KESTRUM_TRY(unlocked_items(service.get(), account, SECRET_SEARCH_LOAD_SECRETS));
    if (items == nullptr) return std::optional<std::string>();
    // The bytes as stored, whatever their content type: another program may have filed
    // anything under our attributes, and only text we could have written is a value.
    Secret secret(secret_item_get_secret(SECRET_ITEM(items->data)));
    if (secret == nullptr) return fail(credential_store_error("the Secret Service gave no secret for the entry"));
    gsize length = 0;
    const gchar* bytes = secret_value_get(secret.get(), &length);
    const std::string_view stored(bytes, length);
    if (!is_valid_utf8(stored) || stored.find('\0') != std::string_view::npos) {
      return fail(credential_store_error("the stored value is not UTF-8 text"));
    }
    return std::optional<std::string>(stored);  // the library's copy is wiped when `secret` goes
  }

  Result<void> erase(std::string_view name) override {
    const std::string account(name);
    auto service = KESTRUM_TRY(connect());
    auto items = KESTRUM_TRY(unlocked_items(service.get(), account, SECRET_SEARCH_NONE));
    for (GList* item = items.get(); item != nullptr; item = item->next) {
      GError* error = nullptr;
      if (!secret_item_delete_sync(SECRET_ITEM(item->data), nullptr, &error) || error != nullptr) {
        return fail(store_error(error, "the Secret Service could not delete the entry"));
      }
    }
    return {};  // nothing matched: an absent entry counts as erased
  }

 private:
  static Result<Service> connect() {
    GError* error = nullptr;
    Service service(secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error));
    if (service == nullptr || error != nullptr) {
      return fail(store_error(error, "the Secret Service could not be reached"));
    }
    return service;
  }

  // Every item filed under the service and the entry name, whatever else it carries (such
  // as a schema name). An item that stays locked after the unlock request (no prompt could
  // be shown, or the user dismissed it) fails the call: its entry is neither absent nor
  // readable, and answering "absent" would be remembered by the cache.
  Result<Items> unlocked_items(SecretService* service, const std::string& account, SecretSearchFlags extra) const {
    Attributes attributes(g_hash_table_new(g_str_hash, g_str_equal));
    g_hash_table_insert(attributes.get(), const_cast<char*>("service"), const_cast<char*>(service_.c_str()));
    g_hash_table_insert(attributes.get(), const_cast<char*>("account"), const_cast<char*>(account.c_str()));
    GError* error = nullptr;
    Items items(secret_service_search_sync(
        service, nullptr, attributes.get(),
        static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK | extra), nullptr, &error));
    if (error != nullptr) return fail(store_error(error, "the Secret Service could not search for the entry"));
    for (GList* item = items.get(); item != nullptr; item = item->next) {
      if (secret_item_get_locked(SECRET_ITEM(item->data))) {
        return fail(credential_store_error("the keyring holding the entry is locked and could not be unlocked"));
      }
    }
    return items;
  }

  const std::string service_{kCredentialService};
};

}  // namespace

std::shared_ptr<CredentialStore> new_os_credential_store() {
  return std::make_shared<OsCredentialStore>(std::make_unique<SecretServiceBackend>());
}

}  // namespace kestrum
