#pragma once
// Numbers as the game's configuration writes and reads them: the controls file and the game's
// environment variables.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ec {

// A whole decimal number that fits 32 bits, with an optional leading '+'; nothing otherwise.
std::optional<uint32_t> parse_u32(std::string_view text);

// A decimal float (an optional leading '+', exponents, "inf" and "nan" as usual); the whole text
// must be the number.
std::optional<float> parse_f32(std::string_view text);

// Exactly two digits after the point: 0.5 is "0.50".
std::string two_decimals(float value);

// The shortest text that reads back as the same float, without a trailing point or zero:
// 2 is "2", 1.25 is "1.25".
std::string shortest(float value);

}  // namespace ec
