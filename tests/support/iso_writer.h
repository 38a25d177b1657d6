#pragma once
// A small ISO 9660 image writer for tests: names are stored exactly as given (lower case,
// ";1" suffixes, trailing dots), directories can hold zero-length padding and blank blocks
// (so they can grow past any size), and file data can be placed far out in a sparse file.
// Also builds the PS3 disc files (PARAM.SFO, PS3_DISC.SFB) as trees or folders.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace ec::test {

struct IsoNode {
  std::string name;  // the identifier exactly as stored
  bool directory = false;
  std::string data;  // a file's bytes
  std::vector<IsoNode> children;

  // Placement of this node's record in its parent directory: first pad the directory with zero
  // bytes to the next block boundary, then add `blank_blocks_before` blocks of zeros.
  bool new_block_before = false;
  uint32_t blank_blocks_before = 0;
  // A file's data at this logical block instead of the next free one (0: next free).
  uint64_t data_block = 0;
  // Recorded size of a file instead of data.size() (e.g. a size that runs past the image).
  std::optional<uint32_t> recorded_size;

  static IsoNode file(std::string name, std::string data);
  static IsoNode dir(std::string name, std::vector<IsoNode> children);
};

struct IsoOptions {
  uint16_t block_size = 2048;
  bool block_size_field_zero = false;  // store 0 in the descriptor (readers assume 2048)
  uint64_t image_size = 0;             // grow the file to at least this many bytes (sparse)
};

// The image as byte chunks at their offsets (the gaps are zeros), and its total size.
struct IsoImage {
  std::vector<std::pair<uint64_t, std::string>> chunks;
  uint64_t size = 0;

  std::string bytes() const;  // the whole image in memory: small images only
  void write(const std::filesystem::path& path) const;  // sparse, via pwrite
};

IsoImage make_iso(const IsoNode& root, const IsoOptions& options = {});

// PARAM.SFO bytes with these text entries (format 0x0204), in the given order.
std::string disc_sfo(const std::vector<std::pair<std::string, std::string>>& texts);

// PS3_DISC.SFB bytes carrying this TITLE_ID.
std::string disc_sfb(const std::string& title_id);

// What a PS3 disc holds for the copy check.
struct DiscFiles {
  std::vector<std::pair<std::string, std::string>> sfo = {{"TITLE_ID", "BLUS47001"}};
  std::optional<std::string> param_sfo_bytes;  // raw PARAM.SFO instead of one built from sfo
  std::optional<std::string> sfb_title = "BLUS47001";  // none: no PS3_DISC.SFB
  bool eboot = true;                                   // PS3_GAME/USRDIR/EBOOT.BIN
};

// The image root: PS3_DISC.SFB;1 and PS3_GAME/{PARAM.SFO;1, USRDIR/EBOOT.BIN;1}.
IsoNode ps3_tree(const DiscFiles& disc);

// The same files as a folder copy under `root`.
void write_disc_folder(const std::filesystem::path& root, const DiscFiles& disc);

}  // namespace ec::test
