/*
 * Turns the JSON arguments of the saves commands into calls on the save functions, and their
 * results back into JSON. Arguments are read by small helpers that trust the registry's type
 * checks. The overview only reads, so it runs outside the guard; the other handlers do their work
 * in a callback given to with_saves, which supplies the locations and the time and refuses while
 * the game runs. An error from a save function becomes the command's error unchanged.
 */
#include "saves/commands_saves.h"

#include "core/app.h"
#include "core/links.h"
#include "core/paths.h"
#include "saves/archive.h"
#include "saves/backups.h"
#include "saves/guard.h"
#include "saves/operations.h"
#include "util/text.h"

namespace ec {
using nlohmann::json;

namespace {

// The registry has checked every argument's type (a Side is "port" or "rpcs3").
std::string text(const json& args, const char* key) { return args.at(key).get<std::string>(); }

// An absent key and an explicit null both give nullopt, so a caller may do either to omit the
// argument.
std::optional<std::string> optional_text(const json& args, const char* key) {
  auto it = args.find(key);
  if (it == args.end() || it->is_null()) return std::nullopt;
  return it->get<std::string>();
}

// Dereferences without a test: side_from_name gives nullopt for any word but "port" and "rpcs3",
// so this depends on the registry having refused those.
Side side(const json& args, const char* key) { return *side_from_name(text(args, key)); }

Result<Value> overview(App& app, const json& args) {
  OverviewInput input;
  input.user = optional_text(args, "user");
  // game_busy takes the game-process lock itself, so this handler must not be moved inside
  // with_saves, which already holds it.
  input.game_running = game_busy(app.state);
  input.rpcs3_running = process_running("rpcs3") || process_running("RPCS3");
  return saves_overview(save_locations(load_settings_file()), input);
}

Result<Value> copy(App& app, const json& args) {
  return with_saves(app.state, [&](const SavesCall& c) -> Result<Value> {
    auto report = copy_slot(c.where, side(args, "from"), side(args, "to"), text(args, "user"),
                            text(args, "slot"), c.now);
    if (!report) return fail(report.error());
    return report_json(*report);
  });
}

Result<Value> delete_slot_command(App& app, const json& args) {
  return with_saves(app.state, [&](const SavesCall& c) -> Result<Value> {
    auto backup =
        delete_slot(c.where, side(args, "side"), text(args, "user"), text(args, "slot"), c.now);
    if (!backup) return fail(backup.error());
    return backup_json(*backup);
  });
}

Result<Value> backup(App& app, const json& args) {
  return with_saves(app.state, [&](const SavesCall& c) -> Result<Value> {
    std::optional<std::vector<std::string>> slots;
    // Left as nullopt when no slot is named, which create_backup takes as every slot of the side.
    if (auto slot = optional_text(args, "slot")) slots = std::vector<std::string>{*slot};
    auto made =
        create_backup(c.where, side(args, "side"), text(args, "user"), slots, "manual", c.now);
    if (!made) return fail(made.error());
    // Having nothing to copy is a success answered with null, not an error.
    return *made ? backup_json(**made) : Value(nullptr);
  });
}

Result<Value> restore(App& app, const json& args) {
  return with_saves(app.state, [&](const SavesCall& c) -> Result<Value> {
    auto report = restore_backup(c.where, text(args, "id"), optional_text(args, "slot"), c.now);
    if (!report) return fail(report.error());
    return report_json(*report);
  });
}

Result<Value> delete_backup_command(App& app, const json& args) {
  return with_saves(app.state, [&](const SavesCall& c) -> Result<Value> {
    EC_TRY(delete_backup(c.where, text(args, "id")));
    return Value(nullptr);
  });
}

Result<Value> export_command(App& app, const json& args) {
  // The destination is checked before the guard, so a bad one fails without waiting for the lock
  // or starting recovery.
  auto target = export_target(text(args, "dest"));
  if (!target) return fail(target.error());
  std::optional<std::vector<std::string>> slots;
  // A missing or null "slots" stays nullopt, while an empty array reaches export_zip as an empty
  // list; the two are kept apart.
  if (auto it = args.find("slots"); it != args.end() && !it->is_null())
    slots = it->get<std::vector<std::string>>();
  // Export runs under the guard too: holding the lock keeps Play from starting the game while the
  // saves are being read.
  return with_saves(app.state, [&](const SavesCall& c) -> Result<Value> {
    EC_TRY(export_zip(c.where, slots, *target, c.now));
    return Value(s(*target));
  });
}

Result<Value> import_command(App& app, const json& args) {
  const std::filesystem::path archive = text(args, "path");
  return with_saves(app.state, [&](const SavesCall& c) -> Result<Value> {
    auto report = import_zip(c.where, archive, c.now);
    if (!report) return fail(report.error());
    return report_json(*report);
  });
}

}  // namespace

void bind_saves_commands(Registry& registry) {
  registry.bind("saves_overview", overview);
  registry.bind("saves_copy", copy);
  registry.bind("saves_delete_slot", delete_slot_command);
  registry.bind("saves_backup", backup);
  registry.bind("saves_restore", restore);
  registry.bind("saves_delete_backup", delete_backup_command);
  registry.bind("saves_export_zip", export_command);
  registry.bind("saves_import_zip", import_command);
}

}  // namespace ec
