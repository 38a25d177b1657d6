#pragma once
// Byte builders for PARAM.SFO (PSF) fixtures, independent of the launcher's own PSF code.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace ec::test {

void put_le16(std::string& out, uint32_t value);
void put_le32(std::string& out, uint32_t value);
// Overwrites 4 bytes at `at` (which must lie inside `bytes`) with a little-endian value.
void poke_le32(std::string& bytes, size_t at, uint32_t value);

// The 20-byte header: magic, version 0x101, key table start, data table start, entry count.
std::string psf_header(uint32_t key_start, uint32_t data_start, uint32_t count);

// One 16-byte index record.
std::string psf_index_record(uint16_t key_offset, uint16_t format, uint32_t length,
                             uint32_t max_len, uint32_t data_offset);

// Lays out a well-formed PSF file with the entries in the order added (not sorted): the index,
// the keys (padded to 4 bytes), then each entry's data padded to its reserved size.
class PsfBuilder {
 public:
  struct Record {
    std::string key;
    uint16_t format;
    std::string data;
    uint32_t max_len;
  };

  // Text and a NUL; max_len 0 means the length with the NUL rounded up to 4.
  PsfBuilder& text(std::string key, std::string_view value, uint32_t max_len = 0);
  PsfBuilder& integer(std::string key, uint32_t value);
  PsfBuilder& raw(std::string key, uint16_t format, std::string data, uint32_t max_len = 0);
  // The header's entry count, when it must differ from the number of records.
  PsfBuilder& count(uint32_t count);

  std::string bytes() const;

  // Offsets of the last bytes() layout, for tests that damage a file on purpose.
  static constexpr size_t kHeaderSize = 20;
  static size_t index_at(size_t i) { return kHeaderSize + 16 * i; }

 private:
  std::vector<Record> records_;
  bool count_set_ = false;
  uint32_t count_ = 0;
};

// A typical save slot's PARAM.SFO: TITLE, SUB_TITLE, DETAIL texts and an integer ATTRIBUTE.
std::string psf_save_descriptor(std::string_view title, std::string_view subtitle,
                                std::string_view detail);

}  // namespace ec::test
