// Errors are values: every fallible operation returns Result<T>.
#pragma once

#include <expected>

#include "core/app_error.h"

namespace kestrum {

// std::expected with the error fixed; [[nodiscard]], so a dropped error does not compile
// (write `(void)` before a call whose failure truly changes nothing).
template <class T>
class [[nodiscard]] Result : public std::expected<T, AppError> {
 public:
  using std::expected<T, AppError>::expected;
  Result(std::expected<T, AppError> other) : std::expected<T, AppError>(std::move(other)) {}
};

// Shorthand for the failing branch: `return fail(io_error(...));`
inline std::unexpected<AppError> fail(AppError error) { return std::unexpected<AppError>(std::move(error)); }

}  // namespace kestrum

// Propagates the error of a Result expression, or yields its value.
// Statement-expression: a GNU extension that g++ and clang share.
#define KESTRUM_TRY(expr)                                                                     \
  __extension__({                                                                             \
    auto kestrum_try_result_ = (expr);                                                        \
    if (!kestrum_try_result_) return ::kestrum::fail(std::move(kestrum_try_result_).error()); \
    std::move(kestrum_try_result_).value();                                                   \
  })
