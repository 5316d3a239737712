// Runs under tests/tools/with-keyring.sh: a real gnome-keyring daemon on a private bus.
#include "core/secret_service_store.h"

#include <gtest/gtest.h>
#include <libsecret/secret.h>

#include <cstdlib>
#include <string>

#include "core/error_catalogue.h"

namespace kestrum {
namespace {

using Value = std::optional<std::string>;

// The entry's state, or a marker that fails every comparison when the call failed.
std::optional<std::string> entry(CredentialStore& store, std::string_view name) {
  auto result = store.get(name);
  EXPECT_TRUE(result) << (result ? "" : result.error().debug_string());
  return result ? *result : std::optional<std::string>("<get failed>");
}

// Files an item the way another program might, with exactly the given attributes.
void file_item(std::initializer_list<std::pair<const char*, const char*>> attributes, std::string_view bytes) {
  GHashTable* table = g_hash_table_new(g_str_hash, g_str_equal);
  for (const auto& [key, value] : attributes) {
    g_hash_table_insert(table, const_cast<char*>(key), const_cast<char*>(value));
  }
  SecretValue* value = secret_value_new(bytes.data(), static_cast<gssize>(bytes.size()), "text/plain");
  GError* error = nullptr;
  const gboolean stored = secret_password_storev_binary_sync(nullptr, table, SECRET_COLLECTION_DEFAULT,
                                                             "written elsewhere", value, nullptr, &error);
  secret_value_unref(value);
  g_hash_table_unref(table);
  ASSERT_TRUE(stored) << (error != nullptr ? error->message : "");
}

// How many items carry the service and the entry name, whatever else they carry.
int items_named(const char* account) {
  GHashTable* table = g_hash_table_new(g_str_hash, g_str_equal);
  g_hash_table_insert(table, const_cast<char*>("service"), const_cast<char*>("com.ombrail.kestrum"));
  g_hash_table_insert(table, const_cast<char*>("account"), const_cast<char*>(account));
  GError* error = nullptr;
  GList* items = secret_password_searchv_sync(nullptr, table, SECRET_SEARCH_ALL, nullptr, &error);
  g_hash_table_unref(table);
  EXPECT_EQ(error, nullptr) << error->message;
  const int count = static_cast<int>(g_list_length(items));
  g_list_free_full(items, g_object_unref);
  return count;
}

// The entries below carry the application's real names: outside the private keyring of
// with-keyring.sh they would overwrite and delete the user's own.
class SecretServiceStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(std::getenv("KESTRUM_KEYRING_INSIDE"), nullptr) << "run this program through tests/tools/with-keyring.sh";
  }
};

TEST_F(SecretServiceStoreTest, EntriesLiveInTheKeyringNotOnlyInTheCache) {
  auto writer = new_os_credential_store();
  EXPECT_EQ(entry(*writer, "ombrail-drop:device-id"), Value());

  ASSERT_TRUE(writer->set("ombrail-drop:device-id", "device-1"));
  ASSERT_TRUE(writer->set("ombrail-drop:device-token",
                          "jeton s\xC3\xA9"
                          "cret \xF0\x9F\x94\x91"));
  EXPECT_EQ(entry(*writer, "ombrail-drop:device-id"), Value("device-1"));

  // A second store starts with an empty cache, so it reads what the keyring holds.
  auto reader = new_os_credential_store();
  EXPECT_EQ(entry(*reader, "ombrail-drop:device-id"), Value("device-1"));
  EXPECT_EQ(entry(*reader, "ombrail-drop:device-token"), Value("jeton s\xC3\xA9"
                                                               "cret \xF0\x9F\x94\x91"));

  ASSERT_TRUE(writer->set("ombrail-drop:device-id", "device-2"));
  EXPECT_EQ(entry(*new_os_credential_store(), "ombrail-drop:device-id"), Value("device-2"));

  ASSERT_TRUE(writer->delete_entry("ombrail-drop:device-id"));
  EXPECT_EQ(entry(*writer, "ombrail-drop:device-id"), Value());
  EXPECT_EQ(entry(*new_os_credential_store(), "ombrail-drop:device-id"), Value());
  // The other entry of the pair is untouched: entries are told apart by name.
  EXPECT_EQ(entry(*new_os_credential_store(), "ombrail-drop:device-token"), Value("jeton s\xC3\xA9"
                                                                                  "cret \xF0\x9F\x94\x91"));
}

TEST_F(SecretServiceStoreTest, DeletingAnAbsentEntrySucceeds) {
  auto store = new_os_credential_store();
  EXPECT_TRUE(store->delete_entry("gofile-fallback:never-stored"));
  EXPECT_EQ(entry(*store, "gofile-fallback:never-stored"), Value());
}

TEST_F(SecretServiceStoreTest, TheLargestAcceptedValueRoundTrips) {
  const std::string value(kMaxCredentialValueUtf16Units, 'k');
  ASSERT_TRUE(new_os_credential_store()->set("discord:session", value));
  EXPECT_EQ(entry(*new_os_credential_store(), "discord:session"), Value(value));
  ASSERT_TRUE(new_os_credential_store()->delete_entry("discord:session"));
}

// An item another program filed under our service and an entry name, with bytes that are
// no text: reading it is a failure of the store, not an absent entry or a garbled value.
TEST_F(SecretServiceStoreTest, StoredBytesThatAreNoTextAreAStoreError) {
  const std::pair<const char*, std::string> cases[] = {
      {"not UTF-8", "a\xFF\xFE"},
      {"a NUL inside", std::string("ab\0cd", 5)},
  };
  for (const auto& [what, bytes] : cases) {
    SCOPED_TRACE(what);
    // The attributes the store files its items under, its schema's name among them.
    file_item({{"xdg:schema", "com.ombrail.kestrum.Credential"},
               {"service", "com.ombrail.kestrum"},
               {"account", "gofile:odd"}},
              bytes);

    auto read = new_os_credential_store()->get("gofile:odd");
    ASSERT_FALSE(read) << "read " << (read && *read ? **read : "nothing");
    EXPECT_EQ(read.error().code(), errors::kCredentialStoreError);
  }
  ASSERT_TRUE(new_os_credential_store()->delete_entry("gofile:odd"));
}

// Another program (or an earlier version) may file an entry under the service and the entry
// name alone: it is the entry, read as such, and a set replaces it instead of adding a twin.
TEST_F(SecretServiceStoreTest, ItemsAreMatchedOnServiceAndEntryNameOnly) {
  file_item({{"service", "com.ombrail.kestrum"}, {"account", "gofile:bare"}}, "filed elsewhere");
  EXPECT_EQ(entry(*new_os_credential_store(), "gofile:bare"), Value("filed elsewhere"));

  ASSERT_TRUE(new_os_credential_store()->set("gofile:bare", "replaced"));
  EXPECT_EQ(items_named("gofile:bare"), 1);
  EXPECT_EQ(entry(*new_os_credential_store(), "gofile:bare"), Value("replaced"));

  ASSERT_TRUE(new_os_credential_store()->delete_entry("gofile:bare"));
  EXPECT_EQ(items_named("gofile:bare"), 0);
}

// Runs as its own ctest entry (the keyring stays locked afterwards). No prompt can be shown
// in the private session, so the collection cannot be unlocked: the entry is neither absent
// nor deleted, and nothing of the failure is remembered.
TEST_F(SecretServiceStoreTest, LockedKeyringFailsEveryCallAndCachesNothing) {
  ASSERT_TRUE(new_os_credential_store()->set("ombrail-drop:device-id", "device-locked"));
  GError* error = nullptr;
  SecretService* service = secret_service_get_sync(SECRET_SERVICE_LOAD_COLLECTIONS, nullptr, &error);
  ASSERT_NE(service, nullptr) << error->message;
  GList* collections = secret_service_get_collections(service);
  GList* locked = nullptr;
  ASSERT_GE(secret_service_lock_sync(service, collections, nullptr, &locked, &error), 1)
      << (error != nullptr ? error->message : "");
  g_list_free_full(locked, g_object_unref);
  g_list_free_full(collections, g_object_unref);
  g_object_unref(service);

  auto store = new_os_credential_store();
  for (int attempt = 0; attempt < 2; ++attempt) {  // the second get must reach the keyring again
    SCOPED_TRACE(attempt);
    auto read = store->get("ombrail-drop:device-id");
    ASSERT_FALSE(read) << "read " << (read && *read ? **read : "nothing");
    EXPECT_EQ(read.error().code(), errors::kCredentialStoreError);
  }
  auto erased = store->delete_entry("ombrail-drop:device-id");
  ASSERT_FALSE(erased);
  EXPECT_EQ(erased.error().code(), errors::kCredentialStoreError);
  EXPECT_EQ(items_named("ombrail-drop:device-id"), 1);  // still there, only locked
  EXPECT_EQ(store->get("ombrail-drop:device-id").error().code(), errors::kCredentialStoreError);
}

}  // namespace
}  // namespace kestrum
