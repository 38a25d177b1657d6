#pragma once
// Save backups: plain folders in the backups root holding copies of slot folders and a
// "backup.json" that describes them.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/registry.h"
#include "saves/locations.h"
#include "util/result.h"

namespace ec {

struct BackupMeta {
  std::string id;
  uint64_t created = 0;
  std::string reason;  // "manual", "auto", "before-copy", "before-delete", "before-restore", …
  Side side = Side::Port;
  std::string user;                           // "" on the port side
  std::vector<std::string> slots;             // in the order they were taken
  std::map<std::string, std::string> titles;  // slot → SUB_TITLE when present, else TITLE, else ""
  uint64_t bytes = 0;
  std::string digest;  // side_digest of the slots when the backup was made
  bool operator==(const BackupMeta&) const = default;
};

// The record with its keys in order, as answered and as stored (pretty-printed).
Value backup_json(const BackupMeta& meta);
// The record from parsed JSON (unknown keys ignored); the error is the JSON reader's.
Result<BackupMeta> backup_from_json(const nlohmann::json& value);

// What a change of saves answers: the slots written and the backup made first, if any.
struct Report {
  std::vector<std::string> slots;
  std::optional<std::string> backup;
};
Value report_json(const Report& report);

// "YYYYMMDD-HHMMSS" of the moment in UTC.
std::string backup_stamp(uint64_t now);

// "{stamp}-{side}-{reason}", or with "-2", "-3", … the first that names no folder in `root` yet.
std::string backup_id(const std::filesystem::path& root, uint64_t now, Side side,
                      std::string_view reason);

// Copies the named slots (those of them that exist, in the given order; every slot of the side,
// in name order, when no names are given) into a new backup. A named slot exists when anything
// is at its path, the same test the swap of write_slot makes, so whatever a write would replace
// is backed up first. Nothing when there is nothing to copy. A badly formed name fails with the
// slot-name message.
Result<std::optional<BackupMeta>> create_backup(
    const Locations& where, Side side, std::string_view user,
    const std::optional<std::vector<std::string>>& slots, std::string_view reason, uint64_t now);

// Every backup whose backup.json reads and names its own folder, newest first (equal times by
// id, descending).
std::vector<BackupMeta> list_backups(const Locations& where);

// The backup's folder, or "no backup \"{id}\"".
Result<std::filesystem::path> backup_dir(const std::filesystem::path& root, std::string_view id);

// Writes the backup's slots (or the one named) back to its side, after backing up the slots it
// replaces ("before-restore").
Result<Report> restore_backup(const Locations& where, std::string_view id,
                              const std::optional<std::string>& slot, uint64_t now);

Status delete_backup(const Locations& where, std::string_view id);

// Before a game starts: first what a crash left half-done is recovered (a slot cut short by a
// swap goes back in place), then the automatic backup of the port side is made: none when
// `keep` is 0, when there are no port slots or when they are unchanged since the newest
// automatic backup; afterwards only the newest `keep` automatic backups stay (other backups are
// never removed here). The caller holds the game-process lock, as for every change of saves.
Result<std::optional<BackupMeta>> backup_before_play(const Locations& where, uint32_t keep,
                                                     uint64_t now);

}  // namespace ec
