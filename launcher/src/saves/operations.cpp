/*
 * Carries out the copy and delete of a slot and gathers the state that the saves page shows. Both
 * changes follow the same order: check the names, back up what is about to be lost, and only then
 * touch the slot, so a failed backup leaves it as it was. Callers run them under with_saves, whose
 * time ends up in the backup.
 */
#include "saves/operations.h"

#include <algorithm>

#include "saves/names.h"
#include "saves/slots.h"
#include "saves/tree.h"
#include "saves/write_slot.h"
#include "util/files.h"
#include "util/text.h"

namespace ec {
namespace fs = std::filesystem;

Result<Report> copy_slot(const Locations& where, Side from, Side to, std::string_view user,
                         std::string_view slot, uint64_t now) {
  // The slot name is joined into paths below, so it is checked first.
  EC_TRY(check_slot(slot));
  if (from == to) return fail("copy to the same side");
  // As the sides differ here, one of them is RPCS3, so the user is checked on every copy. The
  // unchecked dereference of savedata below relies on that.
  if ((from == Side::Rpcs3 || to == Side::Rpcs3) && !is_rpcs3_user(user))
    return fail(not_an_rpcs3_user(user));
  const fs::path source = *savedata(where, from, user) / slot;
  if (!is_dir(source)) return fail(s(source) + ": not there");
  Report report{{std::string(slot)}, std::nullopt};
  // Backs up whatever the write will replace (nothing when the slot is new).
  auto backup = create_backup(where, to, user, std::vector<std::string>{std::string(slot)},
                              "before-copy", now);
  if (!backup) return fail(backup.error());
  // Stays empty when the slot is new at the destination, as there was nothing to back up.
  if (*backup) report.backup = (*backup)->id;
  EC_TRY(write_slot(where, to, user, slot, source, from));
  return report;
}

Result<BackupMeta> delete_slot(const Locations& where, Side side, std::string_view user,
                               std::string_view slot, uint64_t now) {
  EC_TRY(check_slot(slot));
  auto backup = create_backup(where, side, user, std::vector<std::string>{std::string(slot)},
                              "before-delete", now);
  if (!backup) return fail(backup.error());
  // create_backup also serves as the existence test: no backup means nothing is at the slot's
  // path.
  if (!*backup) return fail(std::string(slot) + ": nothing to delete");
  const fs::path dir = *savedata(where, side, user);  // resolved: the slot was backed up
  EC_TRY(remove_dir_safely(dir / slot, deleted_dir(dir, slot)));
  return std::move(**backup);
}

Value saves_overview(const Locations& where, const OverviewInput& input) {
  const std::vector<std::string> users = rpcs3_users(where);
  std::string shown = "00000001";
  // A requested user counts only if its folder was found; otherwise it is passed over without an
  // error. With folders 00000002 and 00000003, asking for 00000005 shows 00000002.
  if (input.user && std::find(users.begin(), users.end(), *input.user) != users.end())
    shown = *input.user;
  else if (!users.empty())
    shown = users.front();

  Value port = Value::array();
  for (const Slot& slot : list_slots(where, Side::Port, "", true)) port.push_back(slot_json(slot));
  Value rpcs3 = Value::array();
  // Without user folders the list stays empty, yet "rpcs3User" and "rpcs3Dir" are still answered,
  // using 00000001.
  if (!users.empty())
    for (const Slot& slot : list_slots(where, Side::Rpcs3, shown, true))
      rpcs3.push_back(slot_json(slot));
  Value backups = Value::array();
  for (const BackupMeta& meta : list_backups(where)) backups.push_back(backup_json(meta));

  Value v = Value::object();
  v["port"] = std::move(port);
  v["rpcs3"] = std::move(rpcs3);
  v["rpcs3Users"] = users;
  v["rpcs3User"] = shown;
  v["backups"] = std::move(backups);
  v["portDir"] = s(where.port);
  v["rpcs3Dir"] = s(rpcs3_savedata(where, shown));
  v["backupsDir"] = s(where.backups);
  v["gameRunning"] = input.game_running;
  v["rpcs3Running"] = input.rpcs3_running;
  return v;
}

}  // namespace ec
