#pragma once
// The update commands of the command surface: "check_updates", "install_update" and
// "restart_app".

#include <filesystem>

#include "core/registry.h"
#include "update/bundle.h"
#include "util/result.h"

namespace ec {

// Binds the three commands; the executable and arguments are read now, at start, after the
// bundle left by an install killed halfway is put back (`recover_bundle`).
void bind_update_commands(Registry& registry);

// The program a restart starts: the same path inside the bundle (which may hold a new bundle
// by now), or the executable itself outside one.
std::filesystem::path restart_program(const SelfImage& self);

// Starts the launcher again in this process, with the same arguments; returns only when that
// fails. Refused while an update installs, or the game, a build or a setup runs.
Status restart_app(App& app, const SelfImage& self);

}  // namespace ec
