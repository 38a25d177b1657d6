/*
 * Writes a make-believe port checkout from shell scripts kept here as string literals, and wraps
 * it in git so it can be cloned and updated. Each tool script changes to the port folder and
 * sources tools/standin-lib.sh there, so the library has to be written with them. The build step
 * copies tools/standin-game.sh and appends feature names to it, and write_standin_builds makes a
 * similar file directly. A failing git command throws and ends the setup half done.
 */
#include "support/standin_port.h"

#include <stdexcept>

#include "support/temp_dir.h"
#include "util/process.h"

namespace ec::test {
namespace fs = std::filesystem;

namespace {

// A step prints its counted markers, sleeps, then checks for the requested failure, and only after
// that touches files, so a step told to fail leaves nothing of its own. In record, ${v+x} tells
// unset from empty: an empty JOBS gives "JOBS=", an unset one "JOBS=-". An empty
// EC_STANDIN_FEATURES likewise means no names, while unset means the default list. The build is
// assembled as .new and moved into place, so the final path does not hold a partly written game.
constexpr const char* kLib =
    R"SH(# Shared by the stand-in scripts: one build step, its marker lines and the files it leaves.
record() {
  [ -n "${EC_STANDIN_RECORD-}" ] || return 0
  {
    echo "$*"
    for v in EC_MOUNT JOBS BUILD_ALLOW_FULL EC_ROOT PS3PORT_DIR EC_KEYS TERM GIT_TERMINAL_PROMPT; do
      if eval "[ -n \"\${$v+x}\" ]"; then eval "echo \"$v=\${$v}\""; else echo "$v=-"; fi
    done
  } >> "$EC_STANDIN_RECORD"
}

step_body() {
  step=$1
  n=${EC_STANDIN_LINES:-0}
  i=1
  while [ "$i" -le "$n" ]; do
    echo "==> [$i/$n]"
    echo "  working on $step ($i of $n)"
    i=$((i + 1))
  done
  if [ -n "${EC_STANDIN_SLEEP-}" ]; then sleep "$EC_STANDIN_SLEEP"; fi
  if [ "${EC_STANDIN_FAIL_STEP-}" = "$step" ]; then
    echo "ERROR: ${EC_STANDIN_FAIL_MESSAGE:-the stand-in step $step failed}" >&2
    exit 1
  fi
  case $step in
    setup)
      mkdir -p .venv/bin
      printf '#!/bin/sh\nexit 0\n' > .venv/bin/python
      chmod +x .venv/bin/python ;;
    stage)
      if [ -z "${EC_MOUNT-}" ] && [ ! -f game/EBOOT.elf ]; then
        echo "ERROR: the disc is not mounted" >&2
        exit 1
      fi
      mkdir -p game
      if [ -n "${EC_MOUNT-}" ] && [ -f "$EC_MOUNT/PS3_GAME/USRDIR/EBOOT.BIN" ]; then
        cp "$EC_MOUNT/PS3_GAME/USRDIR/EBOOT.BIN" game/EBOOT.BIN
      fi ;;
    decrypt)
      mkdir -p game
      printf '\177ELF stand-in\n' > game/EBOOT.elf ;;
    build)
      mkdir -p build/BLUS47001
      cp tools/standin-game.sh build/BLUS47001/EmberCrownRecomp.new
      for f in ${EC_STANDIN_FEATURES-PS3PORT_FULLSCREEN PS3_WINDOW_MODE PS3_AA PS3_GRAIN PS3_RES_SCALE PS3_UPSCALE PS3_AUDIO_VOLUME PS3_INPUT_MAP PS3_PAD_ADAPTIVE PS3_OVERLAY_INI PS3_FRAMEGEN_VPCONST PS3PORT_MSL_CACHE SPURS_JC_JOBLIST_PAR PS3_QUIT_GRACE_MS}; do
        printf '%s\0' "$f" >> build/BLUS47001/EmberCrownRecomp.new
      done
      chmod +x build/BLUS47001/EmberCrownRecomp.new
      mv build/BLUS47001/EmberCrownRecomp.new build/BLUS47001/EmberCrownRecomp ;;
  esac
}

run_step() {
  echo "==> $1"
  step_body "$1"
}
)SH";

// The decrypt step creates game/EBOOT.elf, so a second run goes straight to analyse, lift, spu and
// build.
constexpr const char* kInstall = R"SH(#!/bin/sh
# Stand-in installer: every step it does not skip, then "==> done".
set -e
cd "$(dirname "$0")/.."
. tools/standin-lib.sh
record "install.sh $*"
if [ ! -x .venv/bin/python ]; then run_step setup; fi
if [ ! -f game/EBOOT.elf ]; then
  run_step stage
  run_step decrypt
fi
for s in analyse lift spu build; do run_step "$s"; done
echo "==> done"
)SH";

constexpr const char* kSetup = R"SH(#!/bin/sh
# Stand-in setup: the Python environment (the caller prints the marker).
set -e
cd "$(dirname "$0")/.."
. tools/standin-lib.sh
record "setup.sh $*"
step_body setup
)SH";

// Calls are recorded before they are checked, so refused ones show up too. Steps are checked as
// the loop reaches them: "lift bogus" runs lift, then exits 2. A step that fails by itself exits
// 1.
constexpr const char* kRebuild = R"SH(#!/bin/sh
# Stand-in rebuild: the named steps in the order given, then "==> done".
set -e
cd "$(dirname "$0")/.."
. tools/standin-lib.sh
record "rebuild.sh $*"
if [ "${BUILD_ALLOW_FULL-}" != 1 ]; then
  echo "ERROR: BUILD_ALLOW_FULL=1 is needed" >&2
  exit 2
fi
for s in "$@"; do
  case $s in
    stage|decrypt|analyse|lift|spu|build) run_step "$s" ;;
    *) echo "ERROR: $s: not a step" >&2; exit 2 ;;
  esac
done
echo "==> done"
)SH";

// The closing exit must stay last: feature names with NUL bytes are appended after it, and bash
// must not reach them as commands. The restart keeps the same process ID, and its guard variable
// is unset so that child processes do not inherit it. An ignored SIGTERM stays ignored in the
// sleep it starts.
constexpr const char* kGame = R"SH(#!/bin/bash
# Stand-in game: logs its arguments and game variables, then exits as told.
# A script's process names its interpreter as its program; a real game's names the game. Start
# again with the game's path as the program name, so process listings see the game run.
if [ -z "${EC_STANDIN_GAME_NAMED-}" ]; then
  export EC_STANDIN_GAME_NAMED=1
  exec -a "$0" /bin/bash "$0" "$@"
fi
unset EC_STANDIN_GAME_NAMED
echo "stand-in game started: $*"
if [ -n "${EC_STANDIN_GAME_LOG-}" ]; then
  {
    echo "args: $*"
    env | grep -E '^(PS3_|PS3PORT_)' | sort
  } >> "$EC_STANDIN_GAME_LOG"
fi
if [ -n "${EC_STANDIN_GAME_IGNORE_TERM-}" ]; then trap '' TERM; fi
if [ -n "${EC_STANDIN_GAME_SLEEP-}" ]; then sleep "$EC_STANDIN_GAME_SLEEP"; fi
if [ -n "${EC_STANDIN_GAME_KILL_SELF-}" ]; then kill -KILL $$; fi
exit "${EC_STANDIN_GAME_EXIT:-0}"
)SH";

void write_exec(const fs::path& path, const std::string& text) {
  write_text(path, text);
  // Mode 0755. Git stores the executable bit, so clones can run the scripts too.
  fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                            fs::perms::others_read | fs::perms::others_exec);
}

void git(const std::vector<std::string>& args) {
  // Identity and signing are set per command, so commits work whatever the user's own git
  // configuration holds.
  Argv argv = {"git",
               "-c",
               "user.name=Stand-in",
               "-c",
               "user.email=standin@example.invalid",
               "-c",
               "init.defaultBranch=main",
               "-c",
               "commit.gpgsign=false"};
  argv.insert(argv.end(), args.begin(), args.end());
  auto code = run_quiet(argv);
  // No result at all counts as a failure, just like a nonzero exit status.
  if (!code || *code != 0) {
    std::string line;
    for (const auto& a : args) line += " " + a;
    throw std::runtime_error("git" + line + " failed");
  }
}

}  // namespace

void write_standin_scripts(const fs::path& port, const StandinPortOptions& options) {
  // Sourced by the other scripts and not run, so it needs no executable bit.
  write_text(port / "tools/standin-lib.sh", kLib);
  write_exec(port / "tools/standin-game.sh", kGame);
  write_exec(port / "tools/setup.sh", kSetup);
  if (options.install_sh) write_exec(port / "tools/install.sh", kInstall);
  if (options.rebuild_sh) write_exec(port / "tools/rebuild.sh", kRebuild);
  write_text(port / "README.md", "Stand-in of the Ember Crown port.\n");
  // Keeps build results out of the commits, which add everything with "add -A".
  write_text(port / ".gitignore", "/build/\n/game/\n/.venv/\n");
}

void write_standin_builds(const fs::path& port) {
  fs::create_directories(port / "build/BLUS47001");
  std::string game = kGame;
  // Fewer names than the build step's default list, so a rebuild changes what the binary contains.
  for (const char* f : {"PS3PORT_FULLSCREEN", "PS3_WINDOW_MODE", "PS3_AA", "PS3_GRAIN"}) {
    game += f;
    // Appending a C string stops before its terminator, so the NUL after each name is added by
    // hand.
    game += '\0';
  }
  write_exec(port / "build/BLUS47001/EmberCrownRecomp", game);
  // With this file and the Python below present, install.sh skips setup, stage and decrypt.
  write_text(port / "game/EBOOT.elf", "\177ELF stand-in\n");
  write_exec(port / ".venv/bin/python", "#!/bin/sh\nexit 0\n");
}

StandinPort make_standin_port(const fs::path& dir, const StandinPortOptions& options) {
  StandinPort port{dir / "port", dir / "remote.git"};
  fs::create_directories(port.work);
  write_standin_scripts(port.work, options);
  std::string work = port.work.string();
  git({"init", "-q", work});
  git({"-C", work, "add", "-A"});
  git({"-C", work, "commit", "-q", "-m", "Stand-in port"});
  // The tag has to exist before the clone, which copies it to the bare repository.
  if (options.tag) git({"-C", work, "tag", "v0.1.1"});
  git({"clone", "-q", "--bare", work, port.remote.string()});
  return port;
}

void push_standin_change(const StandinPort& port, const std::string& file,
                         const std::string& text) {
  write_text(port.work / file, text);
  std::string work = port.work.string();
  git({"-C", work, "add", "-A"});
  // Git refuses a commit without changes, so this throws when the text equals what is committed or
  // the file is ignored by .gitignore.
  git({"-C", work, "commit", "-q", "-m", "Change " + file});
  // The working repository was made with init and has no named remote, so the push gives the path.
  // HEAD updates the branch of the same name, and the v0.1.1 tag stays on the first commit.
  git({"-C", work, "push", "-q", port.remote.string(), "HEAD"});
}

}  // namespace ec::test
