#include <gtest/gtest.h>

#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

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
      {"repeated key, equal values", R"({"name":"a","count":1,"count":1})"},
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

// Only whitespace may stand around the value; the library alone would skip a byte-order
// mark and end the text at a NUL, and would follow nesting as deep as memory lasts.
TEST(StrictJsonTest, RefusesBytesAroundTheValueAndUnboundedNesting) {
  const std::string valid = R"({"name":"a","count":1})";
  const std::string deep_in_an_unknown_member =
      R"({"name":"a","count":1,"x":)" + std::string(kMaxJsonDepth, '[') + std::string(kMaxJsonDepth, ']') + "}";
  struct Case {
    const char* label;
    std::string text;
  } cases[] = {
      {"NUL then text", valid + std::string("\0garbage", 8)},
      {"NUL alone after the value", valid + std::string(1, '\0')},
      {"NUL before the value", std::string(1, '\0') + valid},
      {"byte-order mark", "\xEF\xBB\xBF" + valid},
      {"byte-order mark after whitespace", " \xEF\xBB\xBF" + valid},
      {"nested too deep", std::string(10'000'000, '[')},
      {"nested too deep in an unknown member", deep_in_an_unknown_member},
  };
  for (const auto& c : cases) {
    auto result = read_sample(c.text);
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

// A member the record does not know is read and discarded whatever it holds, repeated or
// not; a free map keeps the last value of a repeated key.
TEST(StrictJsonTest, RepeatedUnknownMembersAreSkippedAndMapsKeepTheLastValue) {
  auto sample = read_sample(R"({"x":1,"name":"a","x":{"k":1,"k":2},"count":2,"x":[]})");
  ASSERT_TRUE(sample.has_value()) << sample.error().debug_string();
  EXPECT_EQ(sample->name, "a");
  EXPECT_EQ(sample->count, 2u);

  auto map = parse_json_strict(R"({"h":"first","h":"last","other":"x"})");
  ASSERT_TRUE(map.has_value());
  EXPECT_EQ((*map)["h"], "last");
  EXPECT_EQ(map->size(), 2u);

  auto nested = parse_json_strict(std::string(kMaxJsonDepth, '[') + std::string(kMaxJsonDepth, ']'));
  EXPECT_TRUE(nested.has_value()) << nested.error().debug_string();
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

// The writers that build large texts without JSON values escape and number exactly as the
// JSON writer does, and refuse what it refuses.
TEST(JsonWriterTest, TextWritersWriteWhatTheJsonWriterWrites) {
  std::string controls;
  for (char byte = 0; byte < 0x20; ++byte) controls += byte;
  const std::vector<std::string> strings = {
      "", "plain", "quote \" and backslash \\", controls, "del \x7f, l\u2019\u00e9t\u00e9\u2026 \U0001F511", "/slash/"};
  for (const std::string& text : strings) {
    const std::string expected = write_json(OrderedJson(text)).value();
    std::string appended;
    append_json_string(appended, text);
    EXPECT_EQ(appended, expected);
    EXPECT_EQ(json_text([&](JsonTextSink& sink) { put_json_string(sink, text); }).value(), expected);
  }
  for (const std::uint64_t number : {std::uint64_t{0}, std::uint64_t{7}, std::numeric_limits<std::uint64_t>::max()}) {
    EXPECT_EQ(json_text([&](JsonTextSink& sink) { sink.put_number(number); }).value(),
              write_json(OrderedJson(number)).value());
  }
  const auto invalid = json_text([](JsonTextSink& sink) {
    put_json_string(sink, "fine");
    put_json_string(sink, std::string("\xc3"));
  });
  ASSERT_FALSE(invalid.has_value());
  EXPECT_EQ(invalid.error().code(), errors::kSerializationError);
}

// A sink given a room writes nothing past it, and its size still tells how much was put.
TEST(JsonWriterTest, ASinkNeverWritesPastItsRoom) {
  std::string buffer(16, '.');
  JsonTextSink sink(buffer.data() + 4, 5);
  sink.put("abc");
  sink.put('d');
  sink.put("efg");  // would end 2 bytes past the room
  sink.put('h');
  sink.put("");
  EXPECT_EQ(sink.size(), 8U);
  EXPECT_EQ(buffer, "....abcd........");

  std::string exact(8, '.');
  JsonTextSink filled(exact.data() + 2, 4);
  filled.put("ab");
  filled.put('c');
  filled.put('d');
  filled.put('e');
  EXPECT_EQ(filled.size(), 5U);
  EXPECT_EQ(exact, "..abcd..");
}

// The writing pass must put exactly what the counting pass measured: a part that puts more
// would write into the next part's bytes or past the text, one that puts less would leave
// bytes unwritten. Either is an error, and the text (tens of bytes here, so that a write
// past it lands outside its memory, where ASan sees it) is never written past.
TEST(JsonWriterTest, APartWritingAnotherLengthThanItCountedIsAnError) {
  constexpr std::size_t kItems = 12;
  constexpr std::size_t kPerBlock = 4;
  enum class Part { kHead, kMiddleBlock, kLastBlock, kTail };
  struct Case {
    Part part;
    std::ptrdiff_t change;  // bytes put when writing beyond those counted
  };
  const Case cases[] = {{Part::kHead, 1},         {Part::kHead, -1},     {Part::kMiddleBlock, 1},
                        {Part::kMiddleBlock, -1}, {Part::kLastBlock, 1}, {Part::kLastBlock, 4096},
                        {Part::kTail, 1},         {Part::kTail, -1},     {Part::kTail, 4096}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "part " << static_cast<int>(c.part) << ", change " << c.change);
    const auto put = [&c](JsonTextSink& sink, Part part, std::string_view counted) {
      if (sink.counting() || part != c.part) return sink.put(counted);
      if (c.change < 0) return sink.put(counted.substr(0, counted.size() - 1));
      sink.put(counted);
      sink.put(std::string(static_cast<std::size_t>(c.change), 'x'));
    };
    const auto text = json_text_with_array(
        kItems, kPerBlock, [&](JsonTextSink& sink) { put(sink, Part::kHead, "{\"a\":["); },
        [&](JsonTextSink& sink, std::size_t i) {
          const Part part = i == 5 ? Part::kMiddleBlock : i == kItems - 1 ? Part::kLastBlock : Part::kHead;
          if (part == Part::kHead) return sink.put_number(i);
          put(sink, part, "77");
        },
        [&](JsonTextSink& sink) { put(sink, Part::kTail, "]}"); });
    ASSERT_FALSE(text.has_value());
    EXPECT_EQ(text.error().code(), errors::kSerializationError);
  }

  // With every part repeating itself, the same writers give the whole text.
  const auto whole = json_text_with_array(
      kItems, kPerBlock, [](JsonTextSink& sink) { sink.put("{\"a\":["); },
      [](JsonTextSink& sink, std::size_t i) { sink.put_number(i); }, [](JsonTextSink& sink) { sink.put("]}"); });
  EXPECT_EQ(whole.value(), "{\"a\":[0,1,2,3,4,5,6,7,8,9,10,11]}");

  // A single text one byte longer when written than when counted.
  int calls = 0;
  const auto longer = json_text([&calls](JsonTextSink& sink) { sink.put(++calls == 1 ? "abc" : "abcd"); });
  ASSERT_FALSE(longer.has_value());
  EXPECT_EQ(longer.error().code(), errors::kSerializationError);
}

// A part's writer that throws, while counting or while writing in place, fails the text
// with an error on the caller's thread; nothing is thrown out of the writer.
TEST(JsonWriterTest, AWriterThatThrowsIsAnErrorNotACrash) {
  for (const bool while_counting : {true, false}) {
    for (const std::size_t throwing_item : {std::size_t{0}, std::size_t{700}, std::size_t{1999}}) {
      SCOPED_TRACE(::testing::Message() << "counting " << while_counting << ", item " << throwing_item);
      Result<std::string> text;
      EXPECT_NO_THROW(text = json_text_with_array(
                          2000, 64, [](JsonTextSink& sink) { sink.put('['); },
                          [&](JsonTextSink& sink, std::size_t i) {
                            if (i == throwing_item && sink.counting() == while_counting)
                              throw std::runtime_error("writer broke");
                            sink.put_number(i);
                          },
                          [](JsonTextSink& sink) { sink.put(']'); }));
      ASSERT_FALSE(text.has_value());
      EXPECT_EQ(text.error().code(), errors::kBackgroundTaskError);
      EXPECT_EQ(text.error().internal_cause(), "writer broke");
    }
  }
  Result<std::string> single;
  EXPECT_NO_THROW(single = json_text([](JsonTextSink& sink) {
                    if (!sink.counting()) throw 42;
                    sink.put('1');
                  }));
  ASSERT_FALSE(single.has_value());
  EXPECT_EQ(single.error().code(), errors::kBackgroundTaskError);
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
