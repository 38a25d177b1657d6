#pragma once
// PARAM.SFO files (the PSF container): a small table of named text, integer or raw entries.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ec {

inline constexpr uint16_t kPsfText = 0x0204;     // UTF-8 text and a NUL; length counts the NUL
inline constexpr uint16_t kPsfInteger = 0x0404;  // 32-bit little-endian unsigned integer
inline constexpr size_t kPsfMaxEntries = 512;    // entries read from one file at most
// How far an entry's reserved size may reach past the end of the file it was read from. A file
// whose last entry is not padded out keeps that reservation (real entries reserve at most a few
// kilobytes); a damaged maximum-length field is cut to this.
inline constexpr uint32_t kPsfMaxPaddingPastEnd = 64 * 1024;

// One entry of a PSF file. Byte buffers are held in std::string, as everywhere in the launcher.
struct PsfEntry {
  std::string key;       // lossy UTF-8 of the key bytes
  std::string data;      // exactly the bytes in use, without the padding
  uint32_t max_len = 0;  // reserved size in the data table; never below data.size() once read
  uint16_t format = 0;

  // The value as text: an integer in decimal, else the data as lossy UTF-8 without trailing NULs.
  std::string as_string() const;

  // Replaces the value with `text` and a NUL within the reserved size, cutting the text at a
  // character boundary when it does not fit. `format` and `max_len` stay as they are.
  void set_str(std::string_view text);
};

// A new text entry sized for `value`: max_len is the value's length plus the NUL, rounded up to
// a multiple of 4.
PsfEntry psf_text_entry(std::string key, std::string_view value);

// A new integer entry: 4 little-endian bytes, max_len 4.
PsfEntry psf_integer_entry(std::string key, uint32_t value);

// The entries of a whole PSF file in index order (the first kPsfMaxEntries only), or nothing
// when the bytes are not a usable PSF. A file is accepted whole or not at all.
std::optional<std::vector<PsfEntry>> psf_parse(std::string_view bytes);

// Key to text value, sorted by key; when a key repeats, the later entry wins.
using SfoValues = std::map<std::string, std::string>;

// The text view of a whole file; empty when it is not a usable PSF.
SfoValues sfo_values(std::string_view bytes);

// The text view of the file at `path`; nothing when it cannot be read or is not a usable PSF.
std::optional<SfoValues> read_sfo(const std::filesystem::path& path);

// The bytes of a complete PSF file holding the entries sorted by key (version 0x101, key table
// padded to 4 bytes, every entry taking its reserved size in the data table).
std::string psf_write(const std::vector<PsfEntry>& entries);

}  // namespace ec
