/*
 * Puts the debug reports at the page's service: show, list, capture, delete, analyse and pack. A
 * command first settles which session it means, then does its work, and most answer with that
 * session's fresh info so the page can redraw it. Capture works only on the running session and
 * delete only on one that is not running. Analysis and packing take a lock on the session's
 * folder, so the two do not write there at once.
 */
#include "report/commands_report.h"

#include "core/app.h"
#include "core/paths.h"
#include "report/current.h"
#include "report/folder_lock.h"
#include "report/pack.h"
#include "report/replace_file.h"
#include "report/session_info.h"
#include "report/sessions.h"
#include "report/triage.h"
#include "util/text.h"
#include "util/time.h"

namespace ec {
namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// The most sessions a list answer holds.
constexpr size_t kListLimit = 40;
// How long an analysis or a pack, on a worker thread, waits for another one of the same session.
constexpr std::chrono::seconds kFolderPatience(30);
// How long a command on the main thread waits for the game lock, which others hold only briefly
// unless saves are being changed (and then no game runs).

std::optional<std::string> optional_text(const json& args, const char* key) {
  // A missing key and a null value both mean no text; a value of another type makes `get` throw.
  const auto it = args.find(key);
  if (it == args.end() || it->is_null()) return std::nullopt;
  return it->get<std::string>();
}

Result<Value> info_command(App& app, const json&) {
  const auto current = report::current_report(app.state, reports_dir());
  // Having no report yet is a normal answer, null, and not an error.
  if (!current) return Value(nullptr);
  return report::info_json(report::info(current->folder, current->live));
}

Result<Value> list_command(App& app, const json&) {
  Value out = Value::array();
  for (const fs::path& folder : report::list(reports_dir(), kListLimit))
    out.push_back(report::info_json(report::info(folder, report::is_live(app.state, folder))));
  return out;
}

Result<Value> capture_command(App& app, const json&) {
  // Read before the session lock is taken, so the two locks are not held together. Running out of
  // patience counts as no game, and the capture is refused.
  const auto game = app.state.game_pid.try_get_for(kMainThreadPatience);
  const bool game_running = game && game->has_value();
  auto captured =
      app.state.session.with([&](std::optional<DebugSession>& session) -> Result<fs::path> {
        // Both marks are needed: a session may be kept after its game has ended, and a running
        // game may have been started without debug mode.
        if (!session || !session->running || !game_running)
          return fail("the game was not started in debug mode");
        // One clock reading serves both forms of the time, so they cannot disagree; the division
        // drops the fraction, and 5,999 ms gives second 5.
        const uint64_t ms = report::now_ms();
        const fs::path folder(session->folder);
        // Done inside the session lock, so the watcher cannot mark the session as ended until the
        // capture is finished.
        EC_TRY(report::capture(folder, utc_text(ms / 1000), ms));
        return folder;
      });
  if (!captured) return fail(captured.error());
  return report::info_json(report::info(*captured, true));
}

Result<Value> delete_command(App& app, const json& args) {
  const std::string id = args.at("id").get<std::string>();
  auto session = report::report_dir_of(app.state, reports_dir(), id);
  if (!session) return fail(session.error());
  // Refused before anything is removed, since the game may still be writing its log into that
  // folder.
  if (session->live) return fail("that session is still running");
  EC_TRY(report::delete_session(reports_dir(), id));
  return Value(nullptr);
}

// Without an id this works on the current session, or else the newest one. The inner block frees
// the folder lock before the info is read for the answer.
Result<Value> triage_command(App& app, const json& args) {
  auto session = report::report_dir_of(app.state, reports_dir(), optional_text(args, "id"));
  if (!session) return fail(session.error());
  {
    const auto lock = report::FolderLock::take(session->folder, kFolderPatience);
    if (!lock) return fail(lock.error());
    auto triage = report::summarise(session->folder);
    // Here a failed analysis is the command's own failure, whereas `zip_command` ignores it and
    // packs what there is.
    if (!triage) return fail(triage.error());
  }
  return report::info_json(report::info(session->folder, session->live));
}

Result<Value> zip_command(App& app, const json& args) {
  auto session = report::report_dir_of(app.state, reports_dir(), optional_text(args, "id"));
  if (!session) return fail(session.error());
  const fs::path& folder = session->folder;
  {
    // One pack or analysis of a session at a time.
    const auto lock = report::FolderLock::take(folder, kFolderPatience);
    if (!lock) return fail(lock.error());
    // Blank notes leave an existing notes file as it is; they do not erase it. Other notes are
    // trimmed and end with one line feed.
    if (const auto notes = optional_text(args, "notes")) {
      const std::string_view note = trim_white_space(*notes);
      if (!note.empty())
        EC_TRY(report::replace_file(folder / report::kNotes, std::string(note) + "\n"));
    }
    (void)report::summarise(folder);  // a session without a log still packs
    // Comes after the notes and the analysis, so both are in the folder when packing starts. All
    // three happen under the one lock taken above.
    auto packed = report::pack(folder, report::zip_path(folder), s(home_dir()));
    if (!packed) return fail(packed.error());
  }
  return report::info_json(report::info(folder, session->live));
}

}  // namespace

void bind_report_commands(Registry& registry) {
  registry.bind("report_info", info_command);
  registry.bind("report_list", list_command);
  registry.bind("report_capture", capture_command);
  registry.bind("report_delete", delete_command);
  registry.bind("report_triage", triage_command);
  registry.bind("report_zip", zip_command);
}

}  // namespace ec
