#include <gtest/gtest.h>

#include "core/error_catalogue.h"
#include "core/json.h"

namespace kestrum {
namespace {

// A small record built on the strict reader, as every record of the system is.
struct Sample {
  std::string name;
  std::uint32_t count = 0;
  std::optional<std::int64_t> delta;
};

Result<Sample> read_sample(std::string_view text) {
  static constexpr JsonField kFields[] = {{"name"}, {"count"}, {"delta", false}};
  auto value = KESTRUM_TRY(parse_json_strict(text));
  auto f = KESTRUM_TRY(record_fields(value, "Sample", kFields));
  Sample out;
  out.name = KESTRUM_TRY(json_get<std::string>(*f[0], "name"));
  out.count = KESTRUM_TRY(json_get<std::uint32_t>(*f[1], "count"));
  out.delta = KESTRUM_TRY(json_get_optional<std::int64_t>(f[2], "delta"));
  return out;
}

TEST(StrictJsonTest, RefusesWhatALenientReaderWouldAccept) {
  struct Case {
    const char* label;
    const char* text;
  } cases[] = {
      {"repeated key", R"({"name":"a","count":1,"name":"a"})"},
      {"repeated key in a nested object", R"({"name":"a","count":1,"x":{"k":1,"k":1}})"},
      {"fraction for an integer", R"({"name":"a","count":1.5})"},
      {"whole float for an integer", R"({"name":"a","count":90.0})"},
      {"exponent for an integer", R"({"name":"a","count":1e2})"},
      {"negative for unsigned", R"({"name":"a","count":-1})"},
      {"above u32", R"({"name":"a","count":4294967296})"},
      {"string for an integer", R"({"name":"a","count":"1"})"},
      {"number for a string", R"({"name":1,"count":1})"},
      {"trailing text", R"({"name":"a","count":1} x)"},
      {"two values", R"({"name":"a","count":1}{})"},
      {"missing key", R"({"name":"a"})"},
      {"not an object", R"(["a",1])"},
      {"empty input", ""},
      {"invalid UTF-8 in a string", "{\"name\":\"\xff\",\"count\":1}"},
      {"null for a required value", R"({"name":null,"count":1})"},
  };
  for (const auto& c : cases) {
    auto result = read_sample(c.text);
    ASSERT_FALSE(result.has_value()) << c.label;
    EXPECT_EQ(result.error().code(), errors::kSerializationError) << c.label;
    EXPECT_TRUE(result.error().internal_cause().has_value()) << c.label;
  }
}

TEST(StrictJsonTest, AcceptsWhitespaceUnknownKeysAndOptionalNulls) {
  auto sample = read_sample(" \n{\"extra\":[1,{\"a\":2}],\"count\":4294967295,\"name\":\"é\",\"delta\":null}\t ");
  ASSERT_TRUE(sample.has_value()) << sample.error().debug_string();
  EXPECT_EQ(sample->name, "é");
  EXPECT_EQ(sample->count, 4294967295u);
  EXPECT_FALSE(sample->delta.has_value());
  auto with_delta = read_sample(R"({"name":"","count":0,"delta":-9223372036854775808})");
  ASSERT_TRUE(with_delta.has_value());
  EXPECT_EQ(*with_delta->delta, INT64_MIN);
}

TEST(StrictJsonTest, DiagnosticNamesTheFault) {
  EXPECT_EQ(read_sample(R"({"name":"a"})").error().internal_cause(), "missing field `count`");
  EXPECT_EQ(read_sample(R"({"name":"a","count":1,"name":"b"})").error().internal_cause(), "duplicate field `name`");
}

TEST(JsonWriterTest, KeepsInsertionOrderAndRefusesInvalidUtf8) {
  OrderedJson value = OrderedJson::object();
  value["z"] = 1;
  value["a"] = nullptr;
  value["m"] = 0.1;
  EXPECT_EQ(write_json(value).value(), R"({"z":1,"a":null,"m":0.1})");
  value["bad"] = std::string("\xc3");
  auto written = write_json(value);
  ASSERT_FALSE(written.has_value());
  EXPECT_EQ(written.error().code(), errors::kSerializationError);
}

TEST(JsonWriterTest, FloatsDoNotFollowTheProcessLocale) {
  // GTK sets the process locale from the environment; a comma must never appear.
  const char* previous = std::setlocale(LC_NUMERIC, nullptr);
  std::string saved = previous ? previous : "C";
  if (std::setlocale(LC_NUMERIC, "fr_FR.UTF-8") == nullptr && std::setlocale(LC_NUMERIC, "de_DE.UTF-8") == nullptr) {
    GTEST_SKIP() << "no locale with a decimal comma installed";
  }
  OrderedJson value = 2.5;
  EXPECT_EQ(write_json(value).value(), "2.5");
  std::setlocale(LC_NUMERIC, saved.c_str());
}

}  // namespace
}  // namespace kestrum
