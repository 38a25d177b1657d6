#pragma once
// Writing a slot from a source folder, staged and swapped into place, and the recovery of what a
// crash in the middle of a write leaves behind.

#include <filesystem>
#include <string_view>

#include "saves/locations.h"
#include "saves/tree.h"
#include "util/result.h"

namespace ec {

// The hidden staging names beside a slot: ".{slot}.incoming" (the new tree being built),
// ".{slot}.previous" (the old tree while the new one moves in, where the file system cannot
// exchange the two in one step) and ".{slot}.deleted" (a slot on its way out).
std::filesystem::path incoming_dir(const std::filesystem::path& savedata, std::string_view slot);
std::filesystem::path previous_dir(const std::filesystem::path& savedata, std::string_view slot);
std::filesystem::path deleted_dir(const std::filesystem::path& savedata, std::string_view slot);

// Copies the slot folder `source` (of side `from`) to slot `slot` of side `to`, translating the
// protected-file records between the two sides' conventions, so that the slot is at every
// instant either its old content or the whole new one. A failure leaves the slot as it was.
// With TreeUse::Move the source's files are moved instead (a staging folder of our own).
Status write_slot(const Locations& where, Side to, std::string_view user, std::string_view slot,
                  const std::filesystem::path& source, Side from, TreeUse use = TreeUse::Copy);

// After a crash: a ".{slot}.previous" whose slot is missing goes back in its place; every other
// staging folder of that slot is removed.
void recover_slot(const std::filesystem::path& savedata, std::string_view slot);

// The same for every slot of the port side and of every RPCS3 user, and the backups root's
// leftovers (".{id}.partial", ".{id}.deleted", ".import-…"). Only ever run where no other saves
// operation can run at the same time (under the game-process lock).
void recover_saves(const Locations& where);

}  // namespace ec
