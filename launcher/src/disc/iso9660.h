#pragma once
// Reading ISO 9660 images in place: exact reads at computed offsets and directory listings.
// Nothing here mounts an image or reads it whole.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.h"

namespace ec {

// One record of an ISO 9660 directory, its name without the ";1" version suffix and without
// trailing dots.
struct IsoEntry {
  std::string name;
  uint32_t extent = 0;  // first logical block
  uint32_t size = 0;    // bytes
  bool directory = false;

  bool operator==(const IsoEntry&) const = default;
};

// The most of one directory that is ever read.
inline constexpr size_t kIsoDirLimit = size_t{1} << 20;

// Reads exactly `length` bytes at byte `offset` of the open file, retrying interrupted reads.
// A file that ends before the range does fails ("unexpected end of file").
Result<std::string> read_exact_at(int fd, uint64_t offset, size_t length);

// The records of the directory at logical block `extent`, `size` bytes long (at most its first
// kIsoDirLimit bytes are read), without the entries for itself and its parent. Unreadable or
// malformed data ends the list early; an unreadable directory is an empty list.
std::vector<IsoEntry> iso_dir(int fd, uint32_t block_size, uint32_t extent, uint32_t size);

// The directory records of `data` (a directory's bytes as read), as iso_dir lists them.
std::vector<IsoEntry> iso_dir_records(std::string_view data, uint32_t block_size);

}  // namespace ec
