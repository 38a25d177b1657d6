/*
 * Copies save slots into folders under `where.backups`, each with a backup.json record, and lists,
 * restores, deletes and prunes those folders. `create_backup` fills a dot-named staging folder and
 * renames it to its id as the last step, so a copy cut short stays out of `list_backups`, which
 * skips dot names. `restore_backup` reads the record, backs up the live slots it will replace,
 * then hands each stored slot to `write_slot`. `backup_before_play` ties these together: it
 * compares digests, makes an "auto" backup when the saves changed, and deletes the oldest "auto"
 * ones beyond `keep`.
 */
#include "saves/backups.h"

#include <fmt/format.h>

#include <algorithm>
#include <system_error>

#include "saves/names.h"
#include "saves/psf.h"
#include "saves/slots.h"
#include "saves/tree.h"
#include "saves/write_slot.h"
#include "util/files.h"
#include "util/time.h"

namespace ec {
namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// The link itself is examined, not its target, so a dangling symbolic link still counts as a name
// in use.
bool lexists(const fs::path& path) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(path, ec));
}

// TITLE is used only when SUB_TITLE is absent; a SUB_TITLE that is present but empty is returned
// as it is. When the SFO yields no values the title is empty and the backup goes on.
std::string title_of(const fs::path& slot_folder) {
  const SfoValues sfo = read_sfo(slot_folder / "PARAM.SFO").value_or(SfoValues{});
  for (const char* key : {"SUB_TITLE", "TITLE"})
    if (auto it = sfo.find(key); it != sfo.end()) return it->second;
  return "";
}

// The slots to copy: every listed one, or the named ones (each name checked) that a later
// write_slot would find in its way. That is a lookup of the name, never a match in the listing:
// on a case-insensitive file system "BLUS47001abc" finds the folder listed as "BLUS47001ABC",
// and the write would replace it.
Result<std::vector<std::string>> chosen_slots(
    const Locations& where, Side side, std::string_view user,
    const std::optional<std::vector<std::string>>& wanted) {
  if (!wanted) return slot_names(where, side, user);
  const auto dir = savedata(where, side, user);
  std::vector<std::string> kept;
  for (const std::string& name : *wanted) {
    // The check comes before the name is joined to a path, and one bad name fails the whole call,
    // even when the side has no savedata folder.
    EC_TRY(check_slot(name));
    // Named slots that are not there are dropped without an error, so the result can be empty.
    if (dir && occupied(*dir / name)) kept.push_back(name);
  }
  return kept;
}

// Fills the staging folder and writes its backup.json.
Status fill_backup(const fs::path& stage, const fs::path& side_dir, BackupMeta& meta,
                   const std::vector<std::string>& slots, const Locations& where) {
  EC_TRY(create_fresh_dir(stage));
  for (const std::string& slot : slots) {
    const fs::path copy = stage / "savedata" / slot;
    EC_TRY(copy_tree(side_dir / slot, copy));
    meta.titles[slot] = title_of(copy);
    meta.slots.push_back(slot);
  }
  // Measured before backup.json is written, so the figure covers the copied slots and not the
  // record.
  meta.bytes = tree_bytes(stage);
  // Taken over the live slots, not the copies, with the function `backup_before_play` uses, so
  // that the two digests can be compared.
  meta.digest = side_digest(where, meta.side, meta.user, meta.slots);
  return write_atomic(stage / "backup.json", backup_json(meta).dump(2));
}

Result<BackupMeta> read_backup(const fs::path& folder) {
  const fs::path file = folder / "backup.json";
  auto text = read_file(file);
  if (!text) return fail(text.error());
  try {
    return backup_from_json(json::parse(*text));
  } catch (const json::exception& e) {
    return fail(e.what());
  }
}

}  // namespace

Value backup_json(const BackupMeta& meta) {
  Value v = Value::object();
  v["id"] = meta.id;
  v["created"] = meta.created;
  v["reason"] = meta.reason;
  v["side"] = side_name(meta.side);
  v["user"] = meta.user;
  v["slots"] = meta.slots;
  // Set even when there are no titles, because `backup_from_json` rejects a record without this
  // key.
  v["titles"] = Value::object();
  for (const auto& [slot, title] : meta.titles) v["titles"][slot] = title;
  v["bytes"] = meta.bytes;
  v["digest"] = meta.digest;
  return v;
}

// `at` throws for a missing key and `get` for a wrong type; both become a failure here. Unknown
// extra keys are ignored.
Result<BackupMeta> backup_from_json(const json& value) {
  try {
    BackupMeta m;
    m.id = value.at("id").get<std::string>();
    m.created = value.at("created").get<uint64_t>();
    m.reason = value.at("reason").get<std::string>();
    const std::string side = value.at("side").get<std::string>();
    const auto parsed = side_from_name(side);
    if (!parsed)
      return fail(
          fmt::format("unknown side {}, expected \"port\" or \"rpcs3\"", debug_quoted(side)));
    m.side = *parsed;
    m.user = value.at("user").get<std::string>();
    m.slots = value.at("slots").get<std::vector<std::string>>();
    m.titles = value.at("titles").get<std::map<std::string, std::string>>();
    m.bytes = value.at("bytes").get<uint64_t>();
    m.digest = value.at("digest").get<std::string>();
    return m;
  } catch (const json::exception& e) {
    return fail(e.what());
  }
}

Value report_json(const Report& report) {
  Value v = Value::object();
  v["slots"] = report.slots;
  v["backup"] = or_null(report.backup);
  return v;
}

// Fields are zero-padded, so stamps sort as text in time order. With 80000 seconds left in the
// day, 80000 / 3600 = 22, 80000 / 60 % 60 = 13 and 80000 % 60 = 20 give "221320".
std::string backup_stamp(uint64_t now) {
  const Civil c = civil_from_days(now / 86400);
  const uint64_t rem = now % 86400;
  return fmt::format("{:04}{:02}{:02}-{:02}{:02}{:02}", c.year, c.month, c.day, rem / 3600,
                     rem / 60 % 60, rem % 60);
}

// The stamp resolves to one second, so a second backup with the same side and reason in that
// second gets "-2", the next "-3".
std::string backup_id(const fs::path& root, uint64_t now, Side side, std::string_view reason) {
  const std::string base = fmt::format("{}-{}-{}", backup_stamp(now), side_name(side), reason);
  std::string id = base;
  for (unsigned n = 2; lexists(root / id); ++n) id = fmt::format("{}-{}", base, n);
  return id;
}

Result<std::optional<BackupMeta>> create_backup(
    const Locations& where, Side side, std::string_view user,
    const std::optional<std::vector<std::string>>& slots, std::string_view reason, uint64_t now) {
  auto chosen = chosen_slots(where, side, user, slots);
  if (!chosen) return fail(chosen.error());
  // Nothing to copy is a success without a backup, which callers must tell apart from a failure.
  if (chosen->empty()) return std::nullopt;
  const fs::path side_dir = *savedata(where, side, user);  // resolved, or no slot was chosen

  BackupMeta meta;
  meta.id = backup_id(where.backups, now, side, reason);
  meta.created = now;
  meta.reason = reason;
  meta.side = side;
  meta.user = side == Side::Port ? "" : std::string(user);
  // Staging sits in the same folder as the final name, so the rename need not cross file systems.
  const fs::path stage = where.backups / ("." + meta.id + ".partial");
  remove_tree(stage);
  Status filled = fill_backup(stage, side_dir, meta, *chosen, where);
  if (filled && ::rename(stage.c_str(), (where.backups / meta.id).c_str()) != 0)
    filled = fail(path_error(where.backups / meta.id, errno));
  if (!filled) {
    remove_tree(stage);
    return fail(filled.error());
  }
  return meta;
}

std::vector<BackupMeta> list_backups(const Locations& where) {
  std::vector<BackupMeta> backups;
  std::error_code ec;
  // A missing or unreadable backups folder ends the loop at once and gives an empty list.
  for (fs::directory_iterator it(where.backups, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.starts_with('.')) continue;
    auto meta = read_backup(it->path());
    // A record that names another folder would make a restore or a deletion act on that one.
    if (meta && valid_id(meta->id) && meta->id == name) backups.push_back(std::move(*meta));
  }
  // Newest first, with ties broken by id. `backup_before_play` relies on this order both to find
  // the latest "auto" backup and to prune.
  std::sort(backups.begin(), backups.end(), [](const BackupMeta& a, const BackupMeta& b) {
    if (a.created != b.created) return a.created > b.created;
    return a.id > b.id;
  });
  return backups;
}

// The id is validated before it becomes part of a path, and a folder without backup.json counts as
// no backup.
Result<fs::path> backup_dir(const fs::path& root, std::string_view id) {
  if (valid_id(id) && is_file(root / id / "backup.json")) return root / id;
  return fail("no backup " + debug_quoted(id));
}

Result<Report> restore_backup(const Locations& where, std::string_view id,
                              const std::optional<std::string>& slot, uint64_t now) {
  auto folder = backup_dir(where.backups, id);
  if (!folder) return fail(folder.error());
  auto meta = read_backup(*folder);
  if (!meta) return fail(meta.error());
  // The record is a file anyone can edit: its names must be slot names before they make paths.
  for (const std::string& name : meta->slots) EC_TRY(check_slot(name));
  std::vector<std::string> selected = meta->slots;
  if (slot) {
    if (std::find(selected.begin(), selected.end(), *slot) == selected.end())
      return fail(fmt::format("{} is not in backup {}", debug_quoted(*slot), id));
    selected = {*slot};
  }
  // Must precede the writes, since its failure then leaves the live slots untouched. If none of
  // the selected slots exists there, no backup is made and the report carries no id.
  auto before = create_backup(where, meta->side, meta->user, selected, "before-restore", now);
  if (!before) return fail(before.error());
  for (const std::string& name : selected)
    EC_TRY(
        write_slot(where, meta->side, meta->user, name, *folder / "savedata" / name, meta->side));
  Report report{selected, std::nullopt};
  if (*before) report.backup = (*before)->id;
  return report;
}

Status delete_backup(const Locations& where, std::string_view id) {
  auto folder = backup_dir(where.backups, id);
  if (!folder) return fail(folder.error());
  return remove_dir_safely(*folder, where.backups / ("." + std::string(id) + ".deleted"));
}

Result<std::optional<BackupMeta>> backup_before_play(const Locations& where, uint32_t keep,
                                                     uint64_t now) {
  // A swap cut short leaves a slot under its hidden name: the game must find it in place,
  // whether or not a backup is made.
  recover_saves(where);
  // Zero switches off pruning too: existing "auto" backups stay.
  if (keep == 0) return std::nullopt;
  const std::vector<std::string> slots = slot_names(where, Side::Port, "");
  if (slots.empty()) return std::nullopt;
  const std::string digest = side_digest(where, Side::Port, "", slots);
  // Only the newest "auto" backup is compared, so saves going from state A to B and back to A are
  // backed up again.
  for (const BackupMeta& b : list_backups(where)) {
    if (b.reason != "auto") continue;
    if (b.digest == digest) return std::nullopt;
    break;
  }
  auto made = create_backup(where, Side::Port, "", std::nullopt, "auto", now);
  if (!made || !*made) return made;
  uint32_t autos = 0;
  for (const BackupMeta& b : list_backups(where)) {
    // Other reasons are neither counted nor deleted. With `keep` 3 and five "auto" backups, the
    // new one included, the fourth and fifth newest go.
    if (b.reason != "auto" || ++autos <= keep) continue;
    EC_TRY(delete_backup(where, b.id));
  }
  return made;
}

}  // namespace ec
