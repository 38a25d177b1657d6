#pragma once
// GoogleTest assertions for the project's Result<T>.

#include <gtest/gtest.h>

#include "util/result.h"

// ASSERT_OK(expr): the Result holds a value; on failure the error text is printed.
#define ASSERT_OK(expr)                                                        \
  do {                                                                         \
    const auto& ec_ok_ = (expr);                                               \
    ASSERT_TRUE(ec_ok_.has_value()) << #expr << " failed: " << ec_ok_.error(); \
  } while (0)

#define EXPECT_OK(expr)                                                        \
  do {                                                                         \
    const auto& ec_ok_ = (expr);                                               \
    EXPECT_TRUE(ec_ok_.has_value()) << #expr << " failed: " << ec_ok_.error(); \
  } while (0)

// EXPECT_ERROR(expr, text): the Result holds exactly this error text.
#define EXPECT_ERROR(expr, text)                                          \
  do {                                                                    \
    const auto& ec_err_ = (expr);                                         \
    if (ec_err_.has_value())                                              \
      ADD_FAILURE() << #expr << " succeeded, expected error: " << (text); \
    else                                                                  \
      EXPECT_EQ(ec_err_.error(), (text));                                 \
  } while (0)
