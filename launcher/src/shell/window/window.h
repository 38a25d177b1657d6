#pragma once
// The launcher's window: one GTK window with a WebKit view showing the embedded page.

#include <optional>
#include <string>

#include "core/modes.h"

namespace ec {

// Builds the application shell and runs its main loop; the process exit code. With
// "--automation" the window also accepts WebKitWebDriver and adds the debug commands.
int window_runner(const Args& args, const std::optional<std::string>& game);

}  // namespace ec
