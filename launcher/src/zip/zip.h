#pragma once
// A small ZIP reader and writer: single-disk, non-ZIP64 archives built and read wholly in
// memory, members stored or raw-deflated, every member verified on reading.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.h"

namespace ec::zip {

// One archive member.
struct Entry {
  std::string name;   // path inside the archive, '/' between folders
  std::string data;   // uncompressed content
  uint64_t modified;  // Unix seconds
};

// Bounds the reader holds an archive to before and while inflating it.
struct Limits {
  uint64_t max_files;      // member count as stated by the archive
  uint64_t max_file_size;  // uncompressed bytes of one member
  uint64_t max_total;      // uncompressed bytes of all members
};

// The limits of a save archive import.
inline constexpr Limits kSaveImportLimits{4096, 64ull << 20, 256ull << 20};

// Writes the members, in order, to "{target with extension zip.partial}" and renames that over
// `target`, so the target name never holds a partial archive.
Status write(const std::filesystem::path& target, const std::vector<Entry>& entries);

// Reads and verifies every member; folder members are left out.
Result<std::vector<Entry>> read(const std::filesystem::path& archive, const Limits& limits);

// The archive bytes `write` stores.
Result<std::string> build(const std::vector<Entry>& entries);

// The members of archive bytes; `path` is the name used in error texts.
Result<std::vector<Entry>> parse(std::string_view bytes, const std::filesystem::path& path,
                                 const Limits& limits);

// MS-DOS time and date fields (two-second resolution, years 1980 to 2107).
struct DosStamp {
  uint16_t time;
  uint16_t date;
};

// `secs` as UTC; before 1980 gives 1980-01-01 00:00:00, after 2107 keeps all but the year.
DosStamp dos_from_unix(uint64_t secs);

// The UTC moment of a DOS time and date; out-of-range day and month fields are clamped.
uint64_t unix_from_dos(uint16_t time, uint16_t date);

}  // namespace ec::zip
