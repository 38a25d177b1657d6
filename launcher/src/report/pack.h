#pragma once
// The report pack: one zip of a session folder to attach to a problem report. Frame dumps become
// PNG, the home folder is hidden in text files, and the zip goes beside the folder.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.h"

namespace ec::report {

// How a file is packed, by the end of its name.
enum class PackKind {
  Frame,  // ".ppm", ".pgm": as PNG ("….png") when it is a complete 8-bit binary PPM/PGM
  Text,   // ".log", ".txt", ".md", ".json", ".tsv", ".ips": the home folder hidden
  Other,  // as it is
};
PackKind pack_kind(std::string_view name);

// Whether a member of this name stays out of the pack: ".dump-now", "….zip", "….partial".
bool left_out(std::string_view name);

// The member name of a file of the folder: its relative path, "/" between the parts, each part
// as UTF-8 with invalid sequences replaced.
std::string member_name(const std::filesystem::path& folder, const std::filesystem::path& file);

// What a member holds once packed: the content transformed by kind, and its name (a converted
// frame's ends in ".png").
struct Packed {
  std::string name;
  std::string data;
};
Packed transform(std::string name, std::string data, std::string_view home);

// Packs every file of the folder (in `files` order) into `zip`: each read once (a frame dump that
// turns out not to be a valid PPM/PGM twice), transformed on a few threads, and streamed into the
// archive in order, so memory holds a bounded window of members however many frames there are; a
// frame is converted by batches of rows as it is read, never held whole. Files that vanish or
// cannot be read are left out. The archive is written as "{zip}.partial" and renamed over `zip`
// when complete. Returns the zip's size. Errors: "{folder}: nothing to pack" when no member is
// left; the ZIP writer's.
Result<uint64_t> pack(const std::filesystem::path& folder, const std::filesystem::path& zip,
                      std::string_view home);

// `pack` of the given files of the folder, in the given order: a file listed that is gone by the
// time it is read is left out like an unreadable one.
Result<uint64_t> pack_files(const std::filesystem::path& folder,
                            const std::vector<std::filesystem::path>& files,
                            const std::filesystem::path& zip, std::string_view home);

}  // namespace ec::report
