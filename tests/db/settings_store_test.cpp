/*
 * Tests how application settings are validated, saved as JSON in a single database row and loaded
 * again. Saving checks the values first and writes nothing when a rule fails, while loading checks
 * only that the stored text has the right form. Tests of loading therefore write the row directly
 * with SQL, and tests of saving go through store_settings and then look at the table.
 */
#include <gtest/gtest.h>

#include "core/error_catalogue.h"
#include "db/settings_store.h"
#include "db_fixture.h"

namespace kestrum {
namespace {

using testing::count;
using testing::exec;
using testing::texts;

class SettingsStoreTest : public testing::DatabaseTest {
 protected:
  Connection db_ = open();

  // Puts any text in the row without validation, replacing the one there. The fixed time 't' is
  // not a real timestamp, so a later rewrite by the store would be visible.
  void write_row(const std::string& json) {
    auto statement = db_.prepare("INSERT OR REPLACE INTO app_settings VALUES (1, ?1, 't')").value();
    ASSERT_TRUE(statement.bind({json}).has_value());
    ASSERT_TRUE(statement.run().has_value());
  }
  // Returns one string per row, so comparing with a one-element list also checks that there is
  // just one row.
  std::vector<std::string> row() { return texts(db_, "SELECT json || ' @ ' || updated_at FROM app_settings"); }
};

TEST_F(SettingsStoreTest, NewDatabaseLoadsTheDefaultsAndWritesNothing) {
  EXPECT_EQ(load_settings(db_).value(), default_settings());
  // Loading falls back to the defaults in memory; it does not save them as a side effect.
  EXPECT_EQ(count(db_, "SELECT count(*) FROM app_settings"), 0);
}

TEST_F(SettingsStoreTest, SavingTwiceKeepsOneRowWithTheLaterTime) {
  AppSettings first = default_settings();
  first.locale = "en";
  ASSERT_TRUE(store_settings(db_, first, clock_).has_value());
  // Without this step both saves would carry the same time, and a stale updated_at would go
  // unnoticed.
  clock_.advance(std::chrono::milliseconds(1500));
  AppSettings second = first;
  second.theme = "dark";
  second.history_retention_days = 30;
  ASSERT_TRUE(store_settings(db_, second, clock_).has_value());

  EXPECT_EQ(row(), std::vector<std::string>{serialize_app_settings(second) + " @ " + store_timestamp_now(clock_)});
  EXPECT_EQ(load_settings(db_).value(), second);
}

TEST_F(SettingsStoreTest, ValidationReportsTheFirstFailingRuleAndWritesNothing) {
  // Starts each case from valid defaults, so only the fields changed by the lambda can break a
  // rule.
  auto with = [](auto change) {
    AppSettings s = default_settings();
    change(s);
    return s;
  };
  // 6 + 95 = 101 bytes, one over the limit, though trimming would leave 6. It is refused, so
  // length is measured before trimming.
  const std::string spaces_101 = "Ctrl+K" + std::string(95, ' ');
  struct Case {
    const char* label;
    AppSettings settings;
    std::string_view message;  // empty: accepted
  } cases[] = {
      {"upper-case locale", with([](AppSettings& s) { s.locale = "FR"; }), errors::kUnsupportedLanguageMessage},
      {"bad locale and bad theme", with([](AppSettings& s) {
         // Two faults at once: the locale message must win, since the locale is checked before the
         // theme.
         s.locale = "de";
         s.theme = "neon";
       }),
       errors::kUnsupportedLanguageMessage},
      {"capitalised theme", with([](AppSettings& s) { s.theme = "Dark"; }), errors::kUnsupportedThemeMessage},
      {"retention 0", with([](AppSettings& s) { s.history_retention_days = 0; }), errors::kRetentionRangeMessage},
      {"retention 3651", with([](AppSettings& s) { s.history_retention_days = 3651; }), errors::kRetentionRangeMessage},
      {"retention 1", with([](AppSettings& s) { s.history_retention_days = 1; }), ""},
      {"retention 3650", with([](AppSettings& s) { s.history_retention_days = 3650; }), ""},
      {"only spaces", with([](AppSettings& s) { s.shortcut = "   "; }), errors::kShortcutInvalidMessage},
      {"only Unicode blanks", with([](AppSettings& s) { s.shortcut = "\u00A0\u3000\u2029"; }),
       errors::kShortcutInvalidMessage},
      {"empty shortcut", with([](AppSettings& s) { s.shortcut = ""; }), errors::kShortcutInvalidMessage},
      {"100 bytes", with([](AppSettings& s) { s.shortcut = std::string(100, 'K'); }), ""},
      {"101 bytes", with([](AppSettings& s) { s.shortcut = std::string(101, 'K'); }), errors::kShortcutInvalidMessage},
      {"101 bytes that trimming would shorten", with([&](AppSettings& s) { s.shortcut = spaces_101; }),
       errors::kShortcutInvalidMessage},
      {"shortcut not UTF-8", with([](AppSettings& s) { s.shortcut = "Ctrl+\xFF"; }), errors::kShortcutInvalidMessage},
      {"bad retention before a bad shortcut", with([](AppSettings& s) {
         // The retention rule comes before the shortcut rule, so its message is the one reported.
         s.history_retention_days = 0;
         s.shortcut = "";
       }),
       errors::kRetentionRangeMessage},
  };
  ASSERT_EQ(spaces_101.size(), 101u);
  for (const auto& c : cases) {
    // Empties the table so that a count of zero, or the settings loaded, can only come from this
    // case.
    exec(db_, "DELETE FROM app_settings");
    auto stored = store_settings(db_, c.settings, clock_);
    if (c.message.empty()) {
      EXPECT_TRUE(stored.has_value()) << c.label;
      EXPECT_EQ(load_settings(db_).value(), c.settings) << c.label;
      continue;
    }
    ASSERT_FALSE(stored.has_value()) << c.label;
    EXPECT_EQ(stored.error(), AppError(errors::kInvalidInput, std::string(c.message))) << c.label;
    EXPECT_EQ(count(db_, "SELECT count(*) FROM app_settings"), 0) << c.label;
  }
}

TEST_F(SettingsStoreTest, AShortcutIsStoredUntrimmed) {
  AppSettings s = default_settings();
  // The no-break space at the end counts as blank when a shortcut holds nothing else, yet here it
  // is kept along with the leading spaces.
  s.shortcut = "  Ctrl+Shift+K\u00A0";
  ASSERT_TRUE(store_settings(db_, s, clock_).has_value());
  EXPECT_EQ(load_settings(db_).value().shortcut, "  Ctrl+Shift+K\u00A0");
}

TEST_F(SettingsStoreTest, StoredRowsLoadAsWrittenOrFailWithoutChange) {
  const std::string defaults = serialize_app_settings(default_settings());
  // Values that store_settings refuses. Serialised directly, they must load unchanged, so
  // tightening a validation rule does not make existing rows unreadable.
  AppSettings outside = default_settings();
  outside.theme = "neon";
  outside.history_retention_days = 0;
  // An array supplies the settings by position instead of by key. White space after the value is
  // accepted, but other text or a second JSON value makes the row unreadable, and a missing key is
  // not filled in from the defaults.
  struct Case {
    const char* label;
    std::string json;
    std::optional<AppSettings> loads;  // nullopt: SERIALIZATION_ERROR
  } cases[] = {
      {"object", defaults, default_settings()},
      {"seven-element array", R"(["fr","system","CommandOrControl+Shift+Space",true,false,90,true])",
       default_settings()},
      {"trailing white space", defaults + " \t\r\n", default_settings()},
      {"values saving would refuse", serialize_app_settings(outside), outside},
      {"trailing text", defaults + " x", std::nullopt},
      {"second value", defaults + "{}", std::nullopt},
      {"missing key", R"({"locale":"fr"})", std::nullopt},
      {"not JSON", "settings", std::nullopt},
  };
  for (const auto& c : cases) {
    write_row(c.json);
    auto loaded = load_settings(db_);
    if (c.loads) {
      ASSERT_TRUE(loaded.has_value()) << c.label << ": " << loaded.error().debug_string();
      EXPECT_EQ(*loaded, *c.loads) << c.label;
    } else {
      ASSERT_FALSE(loaded.has_value()) << c.label;
      EXPECT_EQ(loaded.error().code(), errors::kSerializationError) << c.label;
      EXPECT_EQ(loaded.error().message(), errors::kSerializationErrorMessage) << c.label;
    }
    // Holds after success and failure alike: loading neither repairs nor normalises the row, and
    // its time stays 't'.
    EXPECT_EQ(row(), std::vector<std::string>{c.json + " @ t"}) << c.label;
  }
}

TEST_F(SettingsStoreTest, ARowThatIsNotTextIsADatabaseError) {
  // The bytes spell {}, but as a blob. The storage type is refused before the content matters, so
  // this is a database error and not the serialisation error that bad JSON text gives.
  exec(db_, "INSERT INTO app_settings VALUES (1, X'7B7D', 't')");
  auto loaded = load_settings(db_);
  ASSERT_FALSE(loaded.has_value());
  EXPECT_EQ(loaded.error().code(), errors::kDatabaseError);
}

}  // namespace
}  // namespace kestrum
