#pragma once
// Little-endian integers read from bytes (ISO 9660 records, PARAM.SFO). The caller has checked
// that the bytes reach that far.
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace ec {

inline uint32_t le16(std::string_view b, size_t at) {
  return static_cast<uint32_t>(static_cast<unsigned char>(b[at])) |
         static_cast<uint32_t>(static_cast<unsigned char>(b[at + 1])) << 8;
}

inline uint32_t le32(std::string_view b, size_t at) { return le16(b, at) | le16(b, at + 2) << 16; }

}  // namespace ec
