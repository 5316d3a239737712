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
    GHashTable* attributes = g_hash_table_new(g_str_hash, g_str_equal);
    g_hash_table_insert(attributes, const_cast<char*>("xdg:schema"),
                        const_cast<char*>("com.ombrail.kestrum.Credential"));
    g_hash_table_insert(attributes, const_cast<char*>("service"), const_cast<char*>("com.ombrail.kestrum"));
    g_hash_table_insert(attributes, const_cast<char*>("account"), const_cast<char*>("gofile:odd"));
    SecretValue* value = secret_value_new(bytes.data(), static_cast<gssize>(bytes.size()), "text/plain");
    GError* error = nullptr;
    const gboolean stored = secret_password_storev_binary_sync(nullptr, attributes, SECRET_COLLECTION_DEFAULT,
                                                               "written elsewhere", value, nullptr, &error);
    secret_value_unref(value);
    g_hash_table_unref(attributes);
    ASSERT_TRUE(stored) << (error != nullptr ? error->message : "");

    auto read = new_os_credential_store()->get("gofile:odd");
    ASSERT_FALSE(read) << "read " << (read && *read ? **read : "nothing");
    EXPECT_EQ(read.error().code(), errors::kCredentialStoreError);
  }
  ASSERT_TRUE(new_os_credential_store()->delete_entry("gofile:odd"));
}

}  // namespace
}  // namespace kestrum
