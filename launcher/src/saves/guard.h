#pragma once
// The guard every change of saves runs under: the game-process lock held for the whole change,
// and no change while the game runs.

#include <cstdint>
#include <functional>
#include <string_view>

#include "core/app_state.h"
#include "core/registry.h"
#include "saves/locations.h"
#include "util/result.h"

namespace ec {

inline constexpr std::string_view kGameRunningRefusal =
    "the game is running: close it before changing saves";

// What a change of saves is given: the locations from freshly loaded settings and the time.
struct SavesCall {
  Locations where;
  uint64_t now = 0;
};

using SavesChange = std::function<Result<Value>(const SavesCall&)>;
// Whether a process of the game runs (the launcher's record aside).
using GameProcessTest = std::function<bool()>;

// Takes the `game_pid` lock and holds it until the change is done, so Play cannot start the game
// meanwhile; refuses while the record names a game or a game process runs. Then loads the
// settings, resolves the locations, takes the time, recovers what an earlier crash left
// half-done, and runs the change.
Result<Value> with_saves(AppState& state, const SavesChange& change);

// The same with the game-process test and the preparation given (for tests).
Result<Value> with_saves(AppState& state, const SavesChange& change,
                         const GameProcessTest& game_process,
                         const std::function<SavesCall()>& prepare);

}  // namespace ec
