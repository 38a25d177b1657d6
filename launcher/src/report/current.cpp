/*
 * Decides which session folder a report command works on and whether its game is still running. An
 * explicit id wins, then the session held in the state, then the newest folder on disk.
 */
#include "report/current.h"

#include "report/sessions.h"

namespace ec::report {
namespace fs = std::filesystem;

std::optional<SessionRef> current_report(const AppState& state, const fs::path& reports_dir) {
  // A session that has ended still counts as current while the state holds it; it is just not
  // live.
  if (const auto session = state.session.get())
    return SessionRef{fs::path(session->folder), session->running};
  const auto newest = list(reports_dir, 1);
  if (newest.empty()) return std::nullopt;
  return SessionRef{newest.front(), false};
}

bool is_live(const AppState& state, const fs::path& folder) {
  const auto session = state.session.get();
  return session && session->running && fs::path(session->folder) == folder;
}

Result<SessionRef> report_dir_of(const AppState& state, const fs::path& reports_dir,
                                 const std::optional<std::string>& id) {
  if (id) {
    auto folder = by_id(reports_dir, *id);
    if (!folder) return fail(folder.error());
    // Asked before the path is moved into the result, as the comparison needs it intact.
    const bool live = is_live(state, *folder);
    return SessionRef{std::move(*folder), live};
  }
  if (auto current = current_report(state, reports_dir)) return *current;
  return fail("no report yet: start the game in debug mode first");
}

}  // namespace ec::report
