/*
 * Runs a change of saves with the game-process lock held throughout, in a fixed order: refuse if
 * the game runs, prepare the call, recover, then change. Recovery comes before the change so that
 * the change does not start from half-swapped slots.
 */
#include "saves/guard.h"

#include "core/links.h"
#include "core/paths.h"
#include "core/settings.h"
#include "saves/write_slot.h"
#include "util/time.h"

namespace ec {

Result<Value> with_saves(AppState& state, const SavesChange& change,
                         const GameProcessTest& game_process,
                         const std::function<SavesCall()>& prepare) {
  return state.game_pid.with([&](const Pid& pid) -> Result<Value> {
    // game_busy would take this lock a second time: its two questions are asked here.
    if (pid.has_value() || game_process()) return fail(std::string(kGameRunningRefusal));
    const SavesCall call = prepare();
    recover_saves(call.where);
    return change(call);
  });
}

Result<Value> with_saves(AppState& state, const SavesChange& change) {
  return with_saves(
      state, change, [] { return process_running(kGameName); },
      [] {
        // Runs only once the lock is held and the game is ruled out.
        return SavesCall{save_locations(load_settings_file()), now_secs()};
      });
}

}  // namespace ec
