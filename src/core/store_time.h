// The text form of every instant the system writes: UTC RFC 3339, seconds always,
// a fraction of 3, 6 or 9 digits only when not zero, and "+00:00" (never "Z").
// Every writer uses it, so text order equals time order.
#pragma once

#include <chrono>
#include <string>

#include "core/clock.h"

namespace kestrum {

using StoreInstant = std::chrono::sys_time<std::chrono::nanoseconds>;

std::string format_store_timestamp(StoreInstant instant);
// The current instant of `clock` in store form.
std::string store_timestamp_now(const Clock& clock = system_clock());

}  // namespace kestrum
