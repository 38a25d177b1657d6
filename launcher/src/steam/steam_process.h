#pragma once
// The Steam application itself: whether it runs, and asking it to quit. Steam rewrites its list
// of games when it closes, so its files are only changed while it is not running.

#include "core/host.h"
#include "util/result.h"

namespace ec::steam {

// True when a process named "steam_osx" runs.
bool running();

// Asks Steam to quit through AppleScript and does not wait for it to go: "Steam did not answer"
// when osascript fails, the system's text when it cannot be started.
Status quit(const Host& host);

}  // namespace ec::steam
