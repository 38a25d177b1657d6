/*
 * Looks Steam up among the running processes and sends its quit request through a child process,
 * keeping no state between calls.
 */
#include "steam/steam_process.h"

#include "core/links.h"
#include "util/child.h"

namespace ec::steam {

bool running() { return process_running("steam_osx"); }

Status quit(const Host& host) {
  ChildCommand ask;
  ask.argv = {host.osascript.string(), "-e", "tell application \"Steam\" to quit"};
  auto ran = run_captured(ask);
  if (!ran) return fail(ran.error());
  if (ran->status != 0) return fail("Steam did not answer");
  return {};
}

}  // namespace ec::steam
