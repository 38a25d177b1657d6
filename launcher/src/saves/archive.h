#pragma once
// Save archives: the port's slots packed into one zip with a small manifest, and any archive
// holding slot folders installed back into the port side.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "saves/backups.h"
#include "saves/locations.h"
#include "util/result.h"

namespace ec {

inline constexpr std::string_view kManifestName = "ember-crown-saves.json";

// The target an export writes: `dest` trimmed, with ".zip" appended unless its extension is
// "zip" in any letter case. "no file chosen" for an empty one.
Result<std::filesystem::path> export_target(std::string_view dest);

// Packs the port slots (those named in `wanted`, in listing order, or all) into `target`: one
// member per file as "{slot}/{relative name}" with its modification time, then the manifest.
// The archive is written beside the target and renamed over it once complete; when that is
// inside an exported slot, neither the archive being written nor the one it replaces is packed.
Status export_zip(const Locations& where, const std::optional<std::vector<std::string>>& wanted,
                  const std::filesystem::path& target, uint64_t now);

// Where an archive member goes: the slot and the file name inside it.
struct MemberPlace {
  std::string slot;
  std::string file;
  bool operator==(const MemberPlace&) const = default;
};

// The member's place: the first component that is a slot name, followed by exactly one more
// component, the file. Nothing for a member to ignore: any component empty, "." or "..",
// "__MACOSX", longer than 255 bytes or holding ":", "\" or NUL; no slot component; a deeper path.
std::optional<MemberPlace> member_place(std::string_view name);

// Installs every slot the archive holds into the port side, after backing up the slots it
// replaces ("before-import"). Every member is read and verified before anything changes.
Result<Report> import_zip(const Locations& where, const std::filesystem::path& archive,
                          uint64_t now);

}  // namespace ec
