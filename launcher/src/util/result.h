#pragma once
// Errors as values: a fallible operation returns the value or the one text the player sees.

#include <expected>
#include <string>
#include <utility>

namespace ec {

template <class T>
using Result = std::expected<T, std::string>;

// The "nothing" result of an operation that only succeeds or fails.
using Status = Result<void>;

inline std::unexpected<std::string> fail(std::string text) {
  return std::unexpected(std::move(text));
}

}  // namespace ec

// EC_TRY(expr): evaluates a Result and returns its error from the enclosing function.
#define EC_TRY(expr)                                             \
  do {                                                           \
    if (auto ec_try_result_ = (expr); !ec_try_result_)           \
      return std::unexpected(std::move(ec_try_result_).error()); \
  } while (0)
