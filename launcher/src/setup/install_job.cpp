/*
 * Prepares the shell script that installs the game and starts it as a child process with a log.
 * install_job turns the settings and the machine's state into a command and a folder, choosing
 * between a port folder that is already there and a first download. launch_install then opens the
 * log and starts the child, and stream_install writes the header and passes the output on. The
 * window's command calls these two halves itself to record the process id in between; the headless
 * setup goes through install_spawner, which runs both in one go.
 */
#include "setup/install_job.h"

#include <fmt/format.h>

#include <cstdlib>

#include "setup/port.h"
#include "setup/prereqs.h"
#include "setup/process_stream.h"
#include "setup/rebuild.h"
#include "setup/sinks.h"
#include "core/app.h"
#include "core/config.h"
#include "core/paths.h"
#include "disc/copy_check.h"
#include "disc/images.h"
#include "util/files.h"
#include "util/text.h"

namespace ec {
namespace fs = std::filesystem;

std::string install_script_for_port(const fs::path& port, bool has_install_sh) {
  std::string text = "set -e\ncd " + shell_quote(s(port)) + "\n";
  // exec replaces the shell with the installer, so the installer's exit code is the job's exit
  // code.
  if (has_install_sh) return text + "exec tools/install.sh\n";
  std::string steps = rebuild_script({});
  // rebuild_script's text starts with its own "set -e" line. Those 7 characters are cut off by
  // length, without a look at them, so that script must keep starting with exactly this line.
  return text + steps.substr(std::string_view("set -e\n").size());
}

// Everything happens in "$SRC.partial" until the clone and the checkout are done, and the rename
// comes last. An interrupted download therefore leaves no tools/install.sh under $SRC, and the
// next run downloads again instead of building half a tree.
std::string install_script_fresh(const fs::path& src, std::string_view url, std::string_view tag) {
  std::string q_url = shell_quote(url);
  std::string q_tag = shell_quote(tag);
  std::string text = "set -e\n";
  text += "echo '==> sources (the port, from GitHub)'\n";
  text += "SRC=" + shell_quote(s(src)) + "\n";
  text += "if [ ! -f \"$SRC/tools/install.sh\" ]; then\n";
  // git clone refuses a folder that isn't empty, so the remains of an interrupted run must go
  // first.
  text += "  rm -rf \"$SRC.partial\"\n";
  // ${SRC:h} is zsh's form for the parent folder: "/a/b/src" gives "/a/b". The script therefore
  // needs zsh, not a plain sh.
  text += "  mkdir -p \"${SRC:h}\"\n";
  // The quote sequence in the message ends the single-quoted text, adds one apostrophe in double
  // quotes and opens the text again, giving "port's" in the output.
  text += "  git clone --quiet " + q_url +
          " \"$SRC.partial\" || { echo 'ERROR: could not download the port'\"'\"'s sources. "
          "Check the internet connection and try again.' >&2; exit 1; }\n";
  text += "  br=$(git -C \"$SRC.partial\" rev-parse --abbrev-ref HEAD)\n";
  // checkout -B moves the cloned branch to the tag instead of detaching HEAD, so the branch keeps
  // its upstream and can be fast-forwarded later. A missing tag ends in the second echo, which
  // succeeds, so "set -e" doesn't stop the script and the newest commit is used.
  text += "  git -C \"$SRC.partial\" checkout --quiet -B \"$br\" " + q_tag +
          " 2>/dev/null && echo \"  at " + q_tag + "\" || echo '  (no tag " + q_tag +
          ": the newest sources)'\n";
  // What may be left at $SRC here has no installer. It must be gone before the mv, which would
  // otherwise move the new tree inside the existing folder.
  text += "  rm -rf \"$SRC\"\n";
  text += "  mv \"$SRC.partial\" \"$SRC\"\n";
  text += "fi\n";
  text += "cd \"$SRC\"\n";
  text += "exec tools/install.sh\n";
  return text;
}

std::string sources_url() {
  const char* url = std::getenv("EC_SOURCES_URL");
  if (url && !trim(url).empty()) return url;
  return std::string(config::kSourcesUrl);
}

std::string install_log_header(const InstallJob& job) {
  return fmt::format("$ tools/install.sh   # in {}", s(job.folder));
}

namespace {

std::unexpected<JobFailure> job_error(JobFailureKind kind, std::string message = {}) {
  return std::unexpected(JobFailure{kind, std::move(message)});
}

// The disc for the job: the remembered folder, a mounted disc, or the remembered image
// attached now (a mount error only means there is no disc).
std::optional<fs::path> job_disc(const Host& host, const Settings& settings) {
  if (!trim(settings.discPath).empty())
    if (auto root = disc_root_of(fs::path(std::string(trim(settings.discPath))))) return root;
  if (auto mounted = mounted_discs(host); !mounted.empty()) return mounted.front();
  if (auto image = trim(settings.discImage); !image.empty())
    if (auto root = attach_image(host, fs::path(std::string(image)))) return *root;
  return std::nullopt;
}

}  // namespace

// Besides preparing the job this can change state: it may clear a saved port folder, attach the
// disc image and create the data root. The disc is looked for even when it isn't needed, and
// passed along if found.
std::expected<InstallJob, JobFailure> install_job(const Host& host) {
  if (!clt_installed()) return job_error(JobFailureKind::CltMissing);
  Settings settings = load_settings_file();
  std::optional<fs::path> port = port_root(settings);
  bool disc_needed = true;
  if (port && is_file(*port / "tools/rebuild.sh")) {
    // With game/EBOOT.elf already in the port folder, the job may go ahead without a disc.
    disc_needed = !resolve_builds(*port).ebootElf;
  } else {
    // A folder without tools/rebuild.sh can't be built, so the job becomes a first install. A
    // saved "portDir" is cleared on disk too, or port_root would keep returning the unusable
    // folder after the install.
    port.reset();
    if (!trim(settings.portDir).empty()) {
      settings.portDir.clear();
      if (auto saved = write_settings(settings); !saved)
        return job_error(JobFailureKind::Message, saved.error());
    }
  }
  auto disc = job_disc(host, settings);
  if (!disc && disc_needed) return job_error(JobFailureKind::NoDisc);

  fs::path root = data_root();
  std::error_code ec;
  fs::create_directories(root, ec);
  if (ec) return job_error(JobFailureKind::Message, path_error(root, ec));

  InstallJob job;
  std::string script;
  if (port) {
    // The script runs in the data root: a relative "portDir" must not change meaning there.
    std::error_code abs_ec;
    fs::path absolute = fs::absolute(*port, abs_ec);
    job.folder = abs_ec ? *port : absolute;
    script = install_script_for_port(job.folder, is_file(job.folder / "tools/install.sh"));
  } else {
    job.folder = root / "src";
    script = install_script_fresh(job.folder, sources_url(), kSourcesTag);
  }
  // A "jobs" setting of 0 means no choice was made and is passed on as nullopt.
  job.command = build_shell_command(host, script, root, disc,
                                    settings.jobs ? std::optional(settings.jobs) : std::nullopt);
  for (const char* name : {"EC_ROOT", "PS3PORT_DIR", "EC_KEYS"})
    job.command.env[name] = std::nullopt;
  return job;
}

Result<LaunchedInstall> launch_install(const InstallJob& job) {
  // The log isn't checked here: stream_install copes with one that couldn't be opened, and the
  // install then runs without it.
  LogFile log = open_log(install_log_path());
  auto child = spawn_child(job.command);
  if (!child) return fail("zsh: " + child.error());
  return LaunchedInstall{std::move(*child), std::move(log)};
}

std::thread stream_install(const InstallJob& job, LaunchedInstall launched, SinkPtr sink) {
  std::string header = install_log_header(job);
  if (launched.log) {
    // Written before the readers start, so it is the log's first line.
    std::fputs((header + "\n").c_str(), launched.log.get());
    std::fflush(launched.log.get());
  }
  // Sent before stream_output starts reading, so the sink too gets the header ahead of the child's
  // first line.
  sink->line(header);
  return stream_output(std::move(launched.child), std::move(launched.log), std::move(sink));
}

Result<Spawned> spawn_install(const InstallJob& job, SinkPtr sink) {
  auto launched = launch_install(job);
  if (!launched) return fail(launched.error());
  // Read now, because the next line moves the child out of `launched`.
  pid_t pid = launched->child.pid();
  return Spawned{pid, stream_install(job, std::move(*launched), std::move(sink))};
}

Result<Value> start_install(App& app) {
  EC_TRY(refuse_while_updating(app.state));
  // Waits no longer than kMainThreadPatience, so a lock held elsewhere ends in a refusal instead
  // of a frozen window.
  const auto game = app.state.game_pid.try_get_for(kMainThreadPatience);
  if (!game) return fail(std::string(kSavesBeingChanged));
  if (*game) return fail("the game is running: close it first");
  std::optional<InstallJob> job;
  // The slot stays locked from its test until the id is stored; lines go out after that, so an
  // event listener may read the slot.
  auto launched = app.state.build_pid.with([&](Pid& slot) -> Result<LaunchedInstall> {
    if (slot) return fail("an install or a rebuild is already running");
    auto prepared = install_job(app.host);
    if (!prepared) {
      switch (prepared.error().kind) {
        case JobFailureKind::CltMissing:
          return fail("clt");
        case JobFailureKind::NoDisc:
          return fail("no-disc");
        case JobFailureKind::Message:
          return fail(prepared.error().message);
      }
    }
    job = std::move(*prepared);
    auto started = launch_install(*job);
    // Stored just on success; a refusal or a failed start leaves the slot empty for the next
    // attempt.
    if (started) slot = started->child.pid();
    return started;
  });
  if (!launched) return fail(launched.error());
  auto sink = std::make_shared<WindowSink>(app, "rebuild", &AppState::build_pid);
  // The thread outlives this function. That works because stream_install uses `job` for the header
  // before it returns, and the thread gets the child, the log and the sink by move.
  stream_install(*job, std::move(*launched), sink).detach();
  return Value(s(job->folder));
}

// The closure owns its job, so it can be called after the caller's job is gone. The process id is
// dropped: run_child gets the thread alone.
Spawner install_spawner(InstallJob job) {
  return [job = std::move(job)](SinkPtr sink) -> Result<std::thread> {
    auto spawned = spawn_install(job, std::move(sink));
    if (!spawned) return fail(spawned.error());
    return std::move(spawned->waiter);
  };
}

}  // namespace ec
