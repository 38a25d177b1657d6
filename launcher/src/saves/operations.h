#pragma once
// The slot commands' work: copying a slot between the sides, deleting one, and the overview the
// saves page shows.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/registry.h"
#include "saves/backups.h"
#include "saves/locations.h"
#include "util/result.h"

namespace ec {

// Copies a slot from one side to the other, backing up the slot it replaces ("before-copy").
Result<Report> copy_slot(const Locations& where, Side from, Side to, std::string_view user,
                         std::string_view slot, uint64_t now);

// Backs the slot up ("before-delete"), then removes it; answers the backup.
Result<BackupMeta> delete_slot(const Locations& where, Side side, std::string_view user,
                               std::string_view slot, uint64_t now);

// What the saves page shows. The shown RPCS3 user is the requested one when it exists, else the
// first, else "00000001".
struct OverviewInput {
  std::optional<std::string> user;
  bool game_running = false;
  bool rpcs3_running = false;
};
Value saves_overview(const Locations& where, const OverviewInput& input);

}  // namespace ec
