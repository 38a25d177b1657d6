#pragma once
// A stand-in for the port's git repository: tools/install.sh, tools/setup.sh and
// tools/rebuild.sh print the step markers the real scripts print and leave the files a build
// leaves (build/BLUS47001/EmberCrownRecomp, game/EBOOT.elf, .venv/bin/python); the "game" they
// build writes a log and exits as told by its environment.
//
// The scripts read these variables when they run:
//   EC_STANDIN_FAIL_STEP     a step name: that step prints an "ERROR: " line and exits 1
//   EC_STANDIN_FAIL_MESSAGE  the text after "ERROR: " (default "the stand-in step {step} failed")
//   EC_STANDIN_LINES         counted markers "==> [i/n]" (and one plain line each) per step
//   EC_STANDIN_SLEEP         seconds to sleep in each step (for cancel tests)
//   EC_STANDIN_RECORD        a file: each script appends "{script} {args}" then one line per
//                            variable it was given (EC_MOUNT, JOBS, BUILD_ALLOW_FULL, EC_ROOT,
//                            PS3PORT_DIR, EC_KEYS, TERM, GIT_TERMINAL_PROMPT), "-" when unset
//   EC_STANDIN_FEATURES      names the built game binary contains ("NAME\0" each); default all
// The stage step fails with "ERROR: the disc is not mounted" when EC_MOUNT is empty and
// game/EBOOT.elf does not exist yet.
//
// The built game (a bash script whose process names the game's path as its program, as a real
// game's does) reads:
//   EC_STANDIN_GAME_LOG   a file it appends "args: ..." and every PS3_* / PS3PORT_* variable to
//   EC_STANDIN_GAME_EXIT  its exit code (default 0)
//   EC_STANDIN_GAME_SLEEP seconds it runs before exiting (default 0)
//   EC_STANDIN_GAME_IGNORE_TERM  set: it (and its sleep) ignore SIGTERM
//   EC_STANDIN_GAME_KILL_SELF    set: it ends by SIGKILL instead of exiting

#include <filesystem>
#include <string>

namespace ec::test {

struct StandinPortOptions {
  bool tag = true;         // tag the commit "v0.1.1"
  bool install_sh = true;  // include tools/install.sh
  bool rebuild_sh = true;  // include tools/rebuild.sh
};

struct StandinPort {
  std::filesystem::path work;                          // the working repository
  std::filesystem::path remote;                        // its bare clone, to clone from
  std::string url() const { return remote.string(); }  // the value for EC_SOURCES_URL
};

// Makes dir/"port" (a git repository with one commit) and dir/"remote.git" (a bare clone).
// Throws std::runtime_error when git fails.
StandinPort make_standin_port(const std::filesystem::path& dir, const StandinPortOptions& = {});

// Writes only the scripts into `port` (no git): a port folder as a player's checkout has it.
void write_standin_scripts(const std::filesystem::path& port, const StandinPortOptions& = {});

// Writes what a finished build leaves: the game, game/EBOOT.elf and .venv/bin/python.
void write_standin_builds(const std::filesystem::path& port);

// Adds a commit to the working repository and pushes it to the bare clone.
void push_standin_change(const StandinPort& port, const std::string& file, const std::string& text);

}  // namespace ec::test
