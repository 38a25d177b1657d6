/*
 * Runs the whole install as one console command that ends in an exit code. Control goes straight
 * down: check the copy, take the lock, rule out a running game, attach and remember the disc,
 * check the tools, refresh the sources, then run the install job and verify what it built. A step
 * that can't go on ends the run with a failure class, which decides both the closing console line
 * and the exit code. One reporter goes through all steps: it is handed to each child run and taken
 * back from its result, so the progress carries on.
 */
#include "setup/headless.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>

#include "setup/install_job.h"
#include "setup/port.h"
#include "setup/prereqs.h"
#include "setup/process_run.h"
#include "setup/progress.h"
#include "setup/rebuild.h"
#include "core/host.h"
#include "core/links.h"
#include "core/paths.h"
#include "core/settings.h"
#include "disc/copy_check.h"
#include "disc/images.h"
#include "util/child.h"
#include "util/files.h"
#include "util/text.h"

namespace ec {
namespace fs = std::filesystem;

namespace {

// The advice printed after the exit code. NotBuilt has no text of its own, and the return after
// the switch covers a value outside the enum.
std::string_view class_text(FailureClass c) {
  switch (c) {
    case FailureClass::Copy:
      return "Your copy isn't the one this port reads: it needs your own Ember Crown US disc, "
             "BLUS47001, as a decrypted disc image (.iso) or a folder with PS3_GAME in it. Other "
             "regions don't work yet. Pick it again on the game's page.";
    case FailureClass::Prerequisites:
      return "Your Mac needs something first: Apple's Command Line Tools (their installer opened: "
             "finish it), Homebrew (brew.sh) for the build tools, or about 6 GB of free disk "
             "space. The setup's last lines say which; then set the game up again.";
    case FailureClass::Download:
      return "Couldn't download what the build needs (the port's sources, the toolkit, its Python "
             "packages, the build tools or the decryption keys). Check the internet connection "
             "and set the game up again.";
    case FailureClass::Build:
      return "Building the game failed. Set it up again: it continues where it stopped. "
             "install.log in the logs folder says why.";
    case FailureClass::Busy:
      return "Ember Crown is already running, or another setup of it is. Close it or wait for "
             "it, then try again.";
    case FailureClass::NotBuilt:
      return "";
    case FailureClass::LauncherFailure:
      return "The Ember Crown launcher couldn't start it. Open the launcher itself to see why.";
  }
  return "";
}

// The exclusive, advisory lock of data_root/"prepare.lock", held while this object lives.
class SetupLock {
 public:
  // Busy means another process holds the lock and leaves `error` untouched; Failed means the
  // folder or the lock file couldn't be used and fills `error` with the reason.
  enum class Taken { Yes, Busy, Failed };
  Taken take(std::string& error) {
    const fs::path root = data_root();
    std::error_code ec;
    fs::create_directories(root, ec);
    if (ec) return error = path_error(root, ec), Taken::Failed;
    const fs::path file = root / "prepare.lock";
    // The file's content doesn't matter, just the lock on it, so it is left in place afterwards.
    // O_CLOEXEC matters: an flock lasts until every copy of its descriptor is closed, so a child
    // that inherited this one could keep the lock after the setup has ended.
    fd_ = ::open(file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd_ < 0) return error = path_error(file, errno), Taken::Failed;
    // LOCK_NB makes a held lock return EWOULDBLOCK at once instead of waiting for the other setup
    // to finish.
    if (::flock(fd_, LOCK_EX | LOCK_NB) == 0) return Taken::Yes;
    if (errno == EWOULDBLOCK) return Taken::Busy;
    return error = path_error(file, errno), Taken::Failed;
  }
  ~SetupLock() {
    if (fd_ >= 0) ::close(fd_);  // closing releases the lock
  }

 private:
  int fd_ = -1;
};

// Whether the port folder is a git checkout that tracks an upstream branch and has no changed
// tracked files: only then does a fast-forward pull make sense. Asks git without going online.
bool clean_tracking_checkout(const fs::path& port) {
  // Gives git's trimmed output, or nullopt when the command failed. The two must stay apart: for
  // the status call below, empty output means no changes, while nullopt means nothing is known.
  auto git = [&](Argv args) {
    Argv argv{"git", "-C", s(port)};
    argv.insert(argv.end(), args.begin(), args.end());
    // With GIT_TERMINAL_PROMPT at 0 git fails instead of asking for credentials on the terminal.
    ChildCommand command{argv, std::nullopt, {{"GIT_TERMINAL_PROMPT", "0"}}};
    auto out = command_stdout(command);
    return out ? std::optional(std::string(trim(*out))) : std::nullopt;
  };
  if (git({"rev-parse", "--is-inside-work-tree"}) != "true") return false;
  // Fails when the branch has no upstream or HEAD is detached, which leaves nullopt here and makes
  // the answer false.
  auto upstream = git({"rev-parse", "--abbrev-ref", "--symbolic-full-name", "@{u}"});
  auto status = git({"status", "--porcelain", "--untracked-files=no"});
  return upstream && !upstream->empty() && status && status->empty();
}

// Compares with symbolic links resolved. weakly_canonical also accepts a path whose last parts
// don't exist yet; an error on either side counts as different folders, so the caller leaves the
// folder alone.
bool same_folder(const fs::path& a, const fs::path& b) {
  std::error_code ea, eb;
  fs::path ca = fs::weakly_canonical(a, ea), cb = fs::weakly_canonical(b, eb);
  return !ea && !eb && ca == cb;
}

// One run of the setup. Its methods return an exit code to stop the run, and they share the host
// and the reporter.
class Setup {
 public:
  int run(const std::optional<std::string>& game);

 private:
  int end(FailureClass c) {
    say(fmt::format("Exit code {}: {}", exit_code(c), class_text(c)));
    return exit_code(c);
  }
  // For failures from the disc mount onwards: the message goes out as the reporter's failure, then
  // the closing line with the exit code. The early checks use progress_fail, which prints the
  // message as an ordinary progress line at the fraction already reached.
  int fail(std::string_view message, FailureClass c) {
    reporter_.fail(message);
    return end(c);
  }
  int progress_fail(std::string_view message, FailureClass c) {
    reporter_.say(message, reporter_.fraction());
    return end(c);
  }
  std::optional<int> check_tools();
  void update_sources();
  int build();

  Host host_ = Host::from_env();
  Reporter reporter_;
};

int Setup::run(const std::optional<std::string>& game) {
  reporter_.say("Checking your copy of the game", 0);
  if (!game)
    return progress_fail(
        "No copy of the game given: --game <your Ember Crown BLUS47001 disc image or folder>.",
        FailureClass::Copy);
  // Checked before the lock is taken, so a wrong copy is reported as such even while another setup
  // is running.
  auto copy = check_copy(*game);
  if (!copy) return progress_fail(copy.error(), FailureClass::Copy);
  say(fmt::format("Your copy: {} ({}{})", s(*game), kTitleId,
                  copy->version ? ", version " + *copy->version : ""));

  // Local to run(), so the lock covers everything below, the build included, and is released on
  // whichever return is taken.
  SetupLock lock;
  std::string lock_error;
  switch (lock.take(lock_error)) {
    case SetupLock::Taken::Failed:
      return progress_fail("Couldn't write the launcher's folder: " + lock_error,
                           FailureClass::LauncherFailure);
    case SetupLock::Taken::Busy:
      return progress_fail("Another setup of Ember Crown is already running.", FailureClass::Busy);
    case SetupLock::Taken::Yes:
      break;
  }
  if (game_running())
    return progress_fail("Ember Crown is running: close it, then set it up again.",
                         FailureClass::Busy);

  // A copy given as a folder has nothing to mount and goes straight to remember_disc.
  if (copy->kind == CopyKind::Iso) {
    reporter_.say("Mounting your disc image", 0.01);
    if (auto mounted = attach_image(host_, *game); !mounted)
      return fail("Your disc image wouldn't mount: " + mounted.error(), FailureClass::Copy);
  }
  // Must come before build(): install_job takes no path from here but reads the disc back from the
  // settings file.
  auto disc = remember_disc(host_, *game);
  if (!disc)
    return fail("Couldn't remember the disc in the launcher's settings: " + disc.error(),
                FailureClass::LauncherFailure);
  say(fmt::format("The disc: {}", s(*disc)));

  if (auto failed = check_tools()) return *failed;
  update_sources();
  return build();
}

// Returns nullopt when everything needed is there, else the exit code of a failure that has
// already been printed. The Command Line Tools come first, then Homebrew, then the packages, as
// brew itself is needed to install those.
std::optional<int> Setup::check_tools() {
  reporter_.say("Checking Apple's Command Line Tools", 0.02);
  if (!clt_installed()) {
    // The advice depends on whether the installer could be opened: finish it, or start it by hand.
    return open_clt_installer()
               ? fail(
                     "Apple's Command Line Tools are needed: finish their installer (it just "
                     "opened), then set the game up again.",
                     FailureClass::Prerequisites)
               : fail(
                     "Apple's Command Line Tools are needed: run xcode-select --install in "
                     "Terminal, then set the game up again.",
                     FailureClass::Prerequisites);
  }
  reporter_.say("Checking the build tools (Homebrew)", 0.03);
  auto brew = find_brew(host_);
  if (!brew)
    return fail(
        "Homebrew is needed for the build tools: install it from brew.sh, then set the game up "
        "again.",
        FailureClass::Prerequisites);
  auto missing = brew_missing(host_);
  if (missing.empty()) return std::nullopt;
  const std::string names = join(missing, " ");
  say("$ brew install " + names);
  Ended ended = run_child(spawner_of(brew_install_command(host_, *brew, missing)),
                          Phase{"Installing the build tools with Homebrew", 0.03, 0.08}, reporter_);
  // The child run was given the reporter's state and returns it advanced; without taking it back,
  // later steps would report from the state before the run.
  reporter_ = ended.reporter;
  if (ended.code == 0) return std::nullopt;
  // There is no build step to name, so the class comes from the output lines alone. Just Download
  // is kept; whatever else classify() answers becomes Prerequisites, since a failed package
  // install isn't a failed game build.
  const FailureClass c = classify(std::nullopt, ended.lines) == FailureClass::Download
                             ? FailureClass::Download
                             : FailureClass::Prerequisites;
  return fail(
      fmt::format(
          "Installing the build tools failed: {} Run brew install {} in Terminal to see why.",
          ended.message, names),
      c);
}

// Fast-forwards the launcher's own checkout of the sources; a failure only costs freshness.
void Setup::update_sources() {
  // Pulls just in data_root/"src", the checkout the install job makes itself. A port folder
  // somewhere else belongs to the user and stays at the commit it is on.
  auto port = port_root(load_settings_file());
  if (!port || !fs::exists(*port / "tools/rebuild.sh") || !same_folder(*port, data_root() / "src"))
    return;
  if (!clean_tracking_checkout(*port)) return;
  say(fmt::format("$ git -C {} pull --ff-only", s(*port)));
  Ended ended = run_child(spawner_of(pull_command(host_, *port)),
                          Phase{"Getting the newest sources", 0.09, 0.09}, reporter_);
  reporter_ = ended.reporter;
  // No exit code comes out of this: the sources already here can still be built, so run() goes on
  // to build() either way.
  if (ended.code != 0)
    say("Couldn't get the newest sources (no connection?): building the ones already here.");
}

int Setup::build() {
  reporter_.say("Starting the build", 0.1);
  // install_job looks at the machine again, so the tools or the disc can still turn out to be
  // missing here although the earlier steps passed.
  auto job = install_job(host_);
  if (!job) {
    switch (job.error().kind) {
      case JobFailureKind::CltMissing:
        return fail(
            "Apple's Command Line Tools are needed: run xcode-select --install, then set the game "
            "up again.",
            FailureClass::Prerequisites);
      case JobFailureKind::NoDisc:
        return fail("Your disc isn't mounted: pick your disc image again.", FailureClass::Copy);
      case JobFailureKind::Message:
        return fail(job.error().message, FailureClass::LauncherFailure);
    }
  }
  // The spawner gets its own copy of the job, which leaves job->folder valid for the check after
  // the run.
  Ended ended = run_child(install_spawner(*job), StepTracker{}, reporter_);
  reporter_ = ended.reporter;
  if (ended.code != 0) {
    reporter_.fail(ended.message);
    say(fmt::format("The install's log: {}", s(install_log_path())));
    std::optional<std::string_view> step;
    if (ended.failed_step) step = *ended.failed_step;
    return end(classify(step, ended.lines));
  }
  // An exit code of 0 isn't taken as proof: the run counts as a success once both the game's
  // executable and game/EBOOT.elf exist in the job's folder.
  Builds builds = resolve_builds(job->folder);
  if (!builds.ok)
    return fail(fmt::format("The build ended, but {} is missing.", join(builds.missing, ", ")),
                FailureClass::Build);
  reporter_.say("Ready to play", 1.0);  // a new message, so always printed
  return 0;
}

}  // namespace

int prepare_main(const std::optional<std::string>& game) { return Setup().run(game); }

}  // namespace ec
