// Counts of a scan add up without wrapping.
#pragma once

#include <cstdint>

namespace kestrum {

// a + b, or the largest value when that overflows.
constexpr std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return a > UINT64_MAX - b ? UINT64_MAX : a + b;
}

}  // namespace kestrum
