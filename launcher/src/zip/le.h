/*
 * Reads and appends little-endian fields, and holds the signatures and fixed record sizes the ZIP
 * code uses.
 */
#pragma once
// Little-endian field access for the ZIP records.

#include <cstdint>
#include <string>
#include <string_view>

namespace ec::zip::le {

inline void put16(std::string& out, uint16_t v) {
  out.push_back(static_cast<char>(v & 0xFF));
  out.push_back(static_cast<char>(v >> 8));
}

inline void put32(std::string& out, uint32_t v) {
  put16(out, static_cast<uint16_t>(v & 0xFFFF));
  put16(out, static_cast<uint16_t>(v >> 16));
}

// The caller has checked that the field lies within `in`.
inline uint16_t get16(std::string_view in, size_t at) {
  // The uint8_t casts keep bytes from 0x80 up from sign-extending into the other half.
  return static_cast<uint16_t>(static_cast<uint8_t>(in[at]) | static_cast<uint8_t>(in[at + 1])
                                                                  << 8);
}

inline uint32_t get32(std::string_view in, size_t at) {
  return get16(in, at) | static_cast<uint32_t>(get16(in, at + 2)) << 16;
}

// put32 writes this as 50 4B 03 04, low byte first.
constexpr uint32_t kLocalSig = 0x04034b50;
constexpr uint32_t kCentralSig = 0x02014b50;
constexpr uint32_t kEndSig = 0x06054b50;
// Sizes of the fixed parts only; names, extra fields and comments follow them.
constexpr size_t kLocalSize = 30;
constexpr size_t kCentralSize = 46;
constexpr size_t kEndSize = 22;

}  // namespace ec::zip::le
