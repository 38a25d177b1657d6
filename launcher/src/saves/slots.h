#pragma once
// Listing and describing save slots, and their content hashes.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/registry.h"
#include "saves/locations.h"

namespace ec {

// One regular file of a slot: its name relative to the slot ("/" between levels) and its path.
struct SlotFile {
  std::string rel;
  std::filesystem::path path;
  bool operator==(const SlotFile&) const = default;
};

// The regular files under `folder`, folders descended; links, other kinds and unreadable entries
// are left out. Sorted by relative name (bytes), then by path.
std::vector<SlotFile> walk(const std::filesystem::path& folder);

// An icon larger than this is not shown.
inline constexpr uint64_t kMaxIconBytes = 2'097'151;

// One listed slot.
struct Slot {
  std::string name;
  std::string title, subtitle, detail;  // from PARAM.SFO; "" when absent
  uint64_t modified = 0;                // newest modification time of its files; 0 without files
  uint64_t bytes = 0;                   // sum of its files' sizes
  std::string path;
  std::optional<std::string> icon;  // "data:image/png;base64,…" of ICON0.PNG, when asked for
  uint64_t hash = 0;
};

// 64-bit FNV-1a.
inline constexpr uint64_t kFnvBasis = 0xcbf29ce484222325ull;
inline constexpr uint64_t kFnvPrime = 0x100000001b3ull;
uint64_t fnv1a(std::string_view bytes, uint64_t h = kFnvBasis);

// 16 lowercase hex digits, zero-padded.
std::string hex16(uint64_t value);

// The content hash of a slot: over its files in walk order except PARAM.SFO, PARAM.PFD and
// names beginning with ".", H = FNV(content) ^ rotl(H, 7) ^ FNV(relative name). A file that
// cannot be read counts with content hash 0.
uint64_t slot_hash(const std::filesystem::path& folder);
uint64_t slot_hash(const std::vector<SlotFile>& files);

// D = slot_hash(side folder/S) ^ rotl(D, 9) ^ FNV(S) over the names in order, as 16 hex digits;
// a side folder that cannot be resolved counts as hash 0 for every slot.
std::string side_digest(const Locations& where, Side side, std::string_view user,
                        const std::vector<std::string>& slots);

// Describes the slot folder; reading never fails (unreadable parts count as empty).
Slot read_slot(const std::filesystem::path& folder, bool with_icon);

// The names of the side's slot folders (directories whose names pass check_slot), sorted; none
// for an invalid user or an unreadable folder.
std::vector<std::string> slot_names(const Locations& where, Side side, std::string_view user);

// The side's slots, described, in name order.
std::vector<Slot> list_slots(const Locations& where, Side side, std::string_view user,
                             bool with_icon);

// The record the page is shown, keys in order.
Value slot_json(const Slot& slot);

// The newest port slot, for the status snapshot.
struct SaveInfo {
  std::string name, title, subtitle;
  uint64_t modified = 0;
  std::string folder;
};
std::optional<SaveInfo> last_save(const Locations& where);
std::optional<SaveInfo> last_save(const Settings& settings);
Value save_info_json(const SaveInfo& info);

}  // namespace ec
