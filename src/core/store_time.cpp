/*
 * Provides the real clock and the one routine that turns an instant into store text.
 */
#include "core/store_time.h"

#include <fmt/format.h>

namespace kestrum {

namespace {
class RealClock final : public Clock {
 public:
  std::chrono::system_clock::time_point now() const override { return std::chrono::system_clock::now(); }
};
}  // namespace

const Clock& system_clock() {
  // Built on first use, so the reference can serve as a default argument anywhere.
  static const RealClock clock;
  return clock;
}

std::string format_store_timestamp(StoreInstant instant) {
  using namespace std::chrono;
  // Floor, not truncation, keeps the time of day non-negative before 1970: one nanosecond before
  // the epoch gives 1969-12-31 and 23:59:59.999999999.
  const auto day = floor<days>(instant);
  const year_month_day date{day};
  const hh_mm_ss<nanoseconds> time{instant - day};
  std::string out = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", static_cast<int>(date.year()),
                                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                                time.hours().count(), time.minutes().count(), time.seconds().count());
  const auto nanos = time.subseconds().count();
  // The shortest exact width wins: 500'000'000 gives ".500", 1'500'000 gives ".001500" and 1'500
  // gives ".000001500".
  if (nanos % 1'000'000 == 0) {
    if (nanos != 0) out += fmt::format(".{:03}", nanos / 1'000'000);
  } else if (nanos % 1'000 == 0) {
    out += fmt::format(".{:06}", nanos / 1'000);
  } else {
    out += fmt::format(".{:09}", nanos);
  }
  out += "+00:00";
  return out;
}

std::string store_timestamp_now(const Clock& clock) {
  return format_store_timestamp(std::chrono::time_point_cast<std::chrono::nanoseconds>(clock.now()));
}

}  // namespace kestrum
