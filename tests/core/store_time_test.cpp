/*
 * Checks that stored timestamps have an exact text form and that comparing the texts as strings
 * gives the same order as comparing the instants. A last test checks the shape of generated UUIDs.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "core/store_time.h"
#include "core/uuid.h"

namespace kestrum {
namespace {

using namespace std::chrono;

// Midnight is UTC, so the offset appears unchanged as the time of day in the expected text.
StoreInstant at(nanoseconds since_midnight) { return StoreInstant(sys_days{year{2026} / 12 / 17}) + since_midnight; }

TEST(StoreTimestampTest, FractionHasThreeSixOrNineDigitsOnlyWhenNotZero) {
  struct Case {
    nanoseconds offset;
    const char* expected;
  } cases[] = {
      {hours(4) + minutes(8) + seconds(13), "2026-12-17T04:08:13+00:00"},
      {seconds(1) + milliseconds(120), "2026-12-17T00:00:01.120+00:00"},
      {seconds(1) + microseconds(120'001), "2026-12-17T00:00:01.120001+00:00"},
      {seconds(1) + nanoseconds(120'000'100), "2026-12-17T00:00:01.120000100+00:00"},
      {nanoseconds(1), "2026-12-17T00:00:00.000000001+00:00"},
      {hours(23) + minutes(59) + seconds(59) + nanoseconds(999'999'999), "2026-12-17T23:59:59.999999999+00:00"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_store_timestamp(at(c.offset)), c.expected);
  EXPECT_EQ(format_store_timestamp(StoreInstant{}), "1970-01-01T00:00:00+00:00");
}

TEST(StoreTimestampTest, TextOrderEqualsTimeOrderForIncreasingInstants) {
  // Fraction widths differ between neighbours ("...01+00:00" vs "...01.5+00:00"), so this is not trivial.
  std::mt19937_64 random(7);
  std::vector<StoreInstant> instants;
  for (int i = 0; i < 2000; ++i) {
    // The largest offset is 4999 seconds, or 01:23:19, so the date never changes. The scales mix
    // whole seconds with three, six and nine digit fractions, and the fixed seed repeats the same
    // instants on each run.
    const auto scale = std::array<std::int64_t, 4>{1, 1'000, 1'000'000, 1'000'000'000}[random() % 4];
    instants.push_back(at(nanoseconds(static_cast<std::int64_t>(random() % 5'000) * scale)));
  }
  std::sort(instants.begin(), instants.end());
  for (std::size_t i = 1; i < instants.size(); ++i) {
    // Text order holds because '+' sorts before '.' and before the digits: "01+00:00" <
    // "01.500+00:00", and "01.120+00:00" < "01.120001+00:00".
    const auto a = format_store_timestamp(instants[i - 1]);
    const auto b = format_store_timestamp(instants[i]);
    if (instants[i - 1] < instants[i]) {
      EXPECT_LT(a, b);
    } else {
      EXPECT_EQ(a, b);
    }
  }
}

TEST(UuidTest, VersionFourLowerCaseAndDistinct) {
  const auto a = new_uuid_v4();
  const auto b = new_uuid_v4();
  EXPECT_TRUE(is_uuid_text(a)) << a;
  EXPECT_NE(a, b);
  // Index 14 holds the version digit and index 19 the variant digit, which is 8, 9, a or b.
  EXPECT_EQ(a[14], '4');
  EXPECT_NE(std::string("89ab").find(a[19]), std::string::npos);
  EXPECT_FALSE(is_uuid_text("7F1E2D3C-0000-4000-8000-000000000000"));
}

}  // namespace
}  // namespace kestrum
