/*
 * Checks the text form of the application settings in both directions. The defaults are written
 * and compared byte for byte, then texts in object or array form are read back and compared by
 * field or as a whole. Malformed texts must give a serialization error rather than a partly filled
 * record.
 */
#include <gtest/gtest.h>

#include "core/error_catalogue.h"
#include "core/settings.h"

namespace kestrum {
namespace {

// Key order and the lack of spaces count here, because the writer's output is compared with this
// text exactly. The array form lists its values in the same order, without keys.
constexpr std::string_view kDefaultsText =
    R"({"locale":"fr","theme":"system","shortcut":"CommandOrControl+Shift+Space","scannerEnabled":true,"scanArchives":false,"historyRetentionDays":90,"copyLinkAfterUpload":true})";

TEST(AppSettingsTest, DefaultsSerialiseExactly) {
  EXPECT_EQ(serialize_app_settings(default_settings()), kDefaultsText);
  EXPECT_EQ(app_settings_from_text(kDefaultsText).value(), default_settings());
}

TEST(AppSettingsTest, ReadsObjectInAnyOrderIgnoringUnknownKeys) {
  auto settings = app_settings_from_text(
      R"({"extra":[1,2],"copyLinkAfterUpload":false,"locale":"en","theme":"dark","shortcut":"CommandOrControl+Shift+Space","scannerEnabled":false,"scanArchives":true,"historyRetentionDays":30})");
  ASSERT_TRUE(settings.has_value());
  EXPECT_EQ(settings->locale, "en");
  EXPECT_EQ(settings->theme, "dark");
  EXPECT_FALSE(settings->scanner_enabled);
  EXPECT_TRUE(settings->scan_archives);
  EXPECT_EQ(settings->history_retention_days, 30u);
  EXPECT_FALSE(settings->copy_link_after_upload);
}

TEST(AppSettingsTest, ArrayFormReadsInDeclaredOrder) {
  EXPECT_EQ(app_settings_from_text(R"(["fr","system","CommandOrControl+Shift+Space",true,false,90,true])").value(),
            default_settings());
}

// Zero and 4294967295 are the two ends of an unsigned 32-bit integer; the reader sets no narrower
// range on the days. One more, 4294967296, is refused in the next test.
TEST(AppSettingsTest, RetentionBoundsOfTheReader) {
  for (const char* days : {"0", "4294967295"}) {
    std::string text = R"(["fr","system","s",true,false,)" + std::string(days) + ",true]";
    EXPECT_TRUE(app_settings_from_text(text).has_value()) << days;
  }
}

TEST(AppSettingsTest, RefusesMalformedRecords) {
  // Holds the first five of the seven members and ends with a comma, so each case built on it
  // supplies only the last two and has a single fault.
  const std::string prefix =
      R"({"locale":"fr","theme":"system","shortcut":"s","scannerEnabled":true,"scanArchives":false,)";
  struct Case {
    const char* label;
    std::string text;
  } cases[] = {
      {"eighth array element", R"(["fr","system","s",true,false,90,true,1])"},
      {"six array elements", R"(["fr","system","s",true,false,90])"},
      {"repeated theme with the same value",
       R"({"locale":"fr","theme":"system","theme":"system","shortcut":"s","scannerEnabled":true,"scanArchives":false,"historyRetentionDays":90,"copyLinkAfterUpload":true})"},
      {"retention above u32", prefix + R"("historyRetentionDays":4294967296,"copyLinkAfterUpload":true})"},
      {"negative retention", prefix + R"("historyRetentionDays":-1,"copyLinkAfterUpload":true})"},
      {"fractional retention", prefix + R"("historyRetentionDays":90.5,"copyLinkAfterUpload":true})"},
      {"whole float retention", prefix + R"("historyRetentionDays":90.0,"copyLinkAfterUpload":true})"},
      {"missing copyLinkAfterUpload", prefix + R"("historyRetentionDays":90})"},
      {"number for a switch", prefix + R"("historyRetentionDays":90,"copyLinkAfterUpload":1})"},
      {"string for a switch", prefix + R"("historyRetentionDays":90,"copyLinkAfterUpload":"true"})"},
      {"trailing text", std::string(kDefaultsText) + " x"},
      {"a string", R"("fr")"},
  };
  for (const auto& c : cases) {
    auto result = app_settings_from_text(c.text);
    // This must stop the test on a value, because the next line reads error(), which exists only
    // on failure.
    ASSERT_FALSE(result.has_value()) << c.label;
    EXPECT_EQ(result.error().code(), errors::kSerializationError) << c.label;
  }
  // The diagnostic gives the key as spelled in the JSON, not the C++ member
  // copy_link_after_upload.
  EXPECT_EQ(app_settings_from_text(prefix + R"("historyRetentionDays":90})").error().internal_cause(),
            "missing field `copyLinkAfterUpload`");
}

}  // namespace
}  // namespace kestrum
