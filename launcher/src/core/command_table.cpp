// The command surface of the page: every name, its argument keys and types, and where it runs.
#include "core/registry.h"

namespace ec {
namespace {

using enum Runs;
using T = ArgType;

// The third field says whether the page may leave the key out: false from req, true from opt.
Param req(const char* key, ArgType type) { return {key, type, false}; }
Param opt(const char* key, ArgType type) { return {key, type, true}; }

}  // namespace

Registry Registry::with_all_commands() {
  Registry r;
  auto cmd = [&](const char* name, Runs runs, std::vector<Param> params = {}) {
    // The null stands where the handler goes: a later bind, such as those in bind_core_commands,
    // attaches a function under the same name, so a command renamed here must be renamed there
    // too.
    r.add(Command{name, std::move(params), runs, nullptr});
  };
  // Settings, start-up values, links.
  cmd("get_settings", Main);
  // The handler looks its argument up by this key, args.at("settings"), so the two spellings must
  // stay equal.
  cmd("save_settings", Main, {req("settings", T::Settings)});
  cmd("get_status", Worker);
  // This command and take_start_view empty their slot as they read it: a second call gets false or
  // null unless the slot was set again.
  cmd("take_play_request", Main);
  cmd("take_start_view", Main);
  // To this table a link or a path is plain text; which of them may be opened is decided in
  // open_url and reveal.
  cmd("open_url", Main, {req("url", T::Text)});
  cmd("reveal", Main, {req("path", T::Text)});
  // Playing.
  cmd("play", Main, {req("diagnostic", T::Bool)});
  cmd("stop_game", Main);
  cmd("read_game_log", Main, {opt("maxBytes", T::Int)});
  cmd("log_paths", Main);
  cmd("launch_preview", Main, {req("settings", T::Settings)});
  cmd("shader_cache_info", Main);
  cmd("shader_cache_clear", Main);
  cmd("list_screens", Task);
  cmd("list_audio_outputs", Task);
  // Disc.
  cmd("disc_status", Task);
  cmd("mount_image", Worker, {req("path", T::Text)});
  cmd("eject_disc", Worker);
  // Prerequisites, install, sources and rebuild.
  cmd("check_prereqs", Task);
  cmd("install_clt", Main);
  cmd("install_deps", Main);
  cmd("cancel_setup", Main);
  cmd("start_install", Main);
  cmd("pull_sources", Main);
  cmd("start_rebuild", Main, {req("req", T::RebuildRequest)});
  cmd("cancel_rebuild", Main);
  cmd("find_port_dirs", Task);
  cmd("builds_at", Main, {req("path", T::Text)});
  // Controls.
  cmd("get_input_map", Main);
  cmd("save_input_map", Main, {req("bindings", T::Bindings)});
  cmd("reset_input_map", Main);
  // Saves.
  cmd("saves_overview", Worker, {opt("user", T::Text)});
  cmd("saves_copy", Async,
      {req("from", T::Side), req("to", T::Side), req("user", T::Text), req("slot", T::Text)});
  cmd("saves_delete_slot", Async,
      {req("side", T::Side), req("user", T::Text), req("slot", T::Text)});
  // The slot may be left out here and in saves_restore, while saves_copy and saves_delete_slot
  // require it.
  cmd("saves_backup", Async, {req("side", T::Side), req("user", T::Text), opt("slot", T::Text)});
  cmd("saves_restore", Async, {req("id", T::Text), opt("slot", T::Text)});
  cmd("saves_delete_backup", Async, {req("id", T::Text)});
  // Only the destination is required; a call may come without a list of slots.
  cmd("saves_export_zip", Async, {opt("slots", T::TextList), req("dest", T::Text)});
  cmd("saves_import_zip", Async, {req("path", T::Text)});
  // Steam, shortcuts, icon.
  cmd("steam_status", Task);
  cmd("steam_add", Worker);
  cmd("steam_remove", Async);
  cmd("steam_quit", Task);
  cmd("create_play_shortcut", Async);
  cmd("finder_icon", Async, {req("set", T::Bool)});
  // Debug reports.
  cmd("report_capture", Main);
  cmd("report_info", Main);
  cmd("report_list", Worker);
  cmd("report_delete", Main, {req("id", T::Text)});
  cmd("report_triage", Worker, {opt("id", T::Text)});
  // Both keys are optional, so a call with no arguments fits this entry.
  cmd("report_zip", Worker, {opt("id", T::Text), opt("notes", T::Text)});
  // Updates.
  cmd("check_updates", Worker, {req("online", T::Bool)});
  cmd("install_update", Async);
  cmd("restart_app", Main);
  return r;
}

}  // namespace ec
