#pragma once
// The session the report commands work on: the current debug session (kept in the application
// state by the play session), a session named by its id, or the newest one.

#include <filesystem>
#include <optional>
#include <string>

#include "core/app_state.h"
#include "util/result.h"

namespace ec::report {

struct SessionRef {
  std::filesystem::path folder;
  bool live = false;
};

// The current session and whether it is live (read under the session lock); without one, the
// newest session folder of `reports_dir`, not live; nothing when there is none.
std::optional<SessionRef> current_report(const AppState& state,
                                         const std::filesystem::path& reports_dir);

// With an id, that session (`by_id`; its error), live only when it is the current session and
// that is live. Without one, `current_report` or the error
// "no report yet: start the game in debug mode first".
Result<SessionRef> report_dir_of(const AppState& state, const std::filesystem::path& reports_dir,
                                 const std::optional<std::string>& id);

// Whether `folder` is the current session and that is live.
bool is_live(const AppState& state, const std::filesystem::path& folder);

}  // namespace ec::report
