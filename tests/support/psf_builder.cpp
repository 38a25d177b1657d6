/*
 * Assembles PARAM.SFO bytes for tests by appending little-endian fields to strings, so the result
 * does not depend on the host's byte order. The builder's add methods only queue records; bytes()
 * lays them out and works out the offsets, and can be called again after more are added.
 */
#include "support/psf_builder.h"

#include <algorithm>

namespace ec::test {

void put_le16(std::string& out, uint32_t value) {
  out.push_back(static_cast<char>(value & 0xFF));
  out.push_back(static_cast<char>(value >> 8 & 0xFF));
}

void put_le32(std::string& out, uint32_t value) {
  put_le16(out, value & 0xFFFF);
  put_le16(out, value >> 16);
}

void poke_le32(std::string& bytes, size_t at, uint32_t value) {
  std::string le;
  put_le32(le, value);
  // With fewer than four bytes left after `at`, replace would lengthen the string instead of only
  // overwriting.
  bytes.replace(at, 4, le);
}

std::string psf_header(uint32_t key_start, uint32_t data_start, uint32_t count) {
  // The length is explicit because the leading NUL would otherwise end the literal at once.
  std::string out("\0PSF", 4);
  put_le32(out, 0x101);
  put_le32(out, key_start);
  put_le32(out, data_start);
  put_le32(out, count);
  return out;
}

std::string psf_index_record(uint16_t key_offset, uint16_t format, uint32_t length,
                             uint32_t max_len, uint32_t data_offset) {
  std::string out;
  put_le16(out, key_offset);
  put_le16(out, format);
  put_le32(out, length);
  put_le32(out, max_len);
  put_le32(out, data_offset);
  return out;
}

PsfBuilder& PsfBuilder::text(std::string key, std::string_view value, uint32_t max_len) {
  std::string data(value);
  data.push_back('\0');
  // "Game" with its NUL is 5 bytes, and (5 + 3) / 4 * 4 reserves 8.
  if (max_len == 0) max_len = static_cast<uint32_t>((data.size() + 3) / 4 * 4);
  records_.push_back({std::move(key), 0x0204, std::move(data), max_len});
  return *this;
}

PsfBuilder& PsfBuilder::integer(std::string key, uint32_t value) {
  std::string data;
  put_le32(data, value);
  records_.push_back({std::move(key), 0x0404, std::move(data), 4});
  return *this;
}

PsfBuilder& PsfBuilder::raw(std::string key, uint16_t format, std::string data, uint32_t max_len) {
  if (max_len == 0) max_len = static_cast<uint32_t>(data.size());
  records_.push_back({std::move(key), format, std::move(data), max_len});
  return *this;
}

PsfBuilder& PsfBuilder::count(uint32_t count) {
  count_set_ = true;
  count_ = count;
  return *this;
}

std::string PsfBuilder::bytes() const {
  std::string index, keys, data;
  for (const auto& r : records_) {
    // A max_len below the data size is stored as given, but the data is kept whole and later
    // offsets count all of it.
    const uint32_t reserved = std::max<uint32_t>(r.max_len, static_cast<uint32_t>(r.data.size()));
    index += psf_index_record(static_cast<uint16_t>(keys.size()), r.format,
                              static_cast<uint32_t>(r.data.size()), r.max_len,
                              static_cast<uint32_t>(data.size()));
    keys += r.key;
    keys.push_back('\0');
    data += r.data;
    data.append(reserved - r.data.size(), '\0');
  }
  // The outer % 4 adds nothing when the keys already end on a boundary; 33 bytes of keys get 3
  // more.
  keys.append((4 - keys.size() % 4) % 4, '\0');
  const auto key_start = static_cast<uint32_t>(kHeaderSize + index.size());
  const auto data_start = static_cast<uint32_t>(key_start + keys.size());
  const uint32_t count = count_set_ ? count_ : static_cast<uint32_t>(records_.size());
  return psf_header(key_start, data_start, count) + index + keys + data;
}

std::string psf_save_descriptor(std::string_view title, std::string_view subtitle,
                                std::string_view detail) {
  return PsfBuilder()
      .integer("ATTRIBUTE", 0)
      .text("DETAIL", detail, 1024)
      .text("SUB_TITLE", subtitle, 128)
      .text("TITLE", title, 128)
      .bytes();
}

}  // namespace ec::test
