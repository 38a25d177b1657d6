#pragma once
// The setup job: one shell script that fetches the port's sources when there are none yet and
// hands over to the port's own installer, run at low priority with a log.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "setup/process_run.h"
#include "setup/process_stream.h"
#include "core/host.h"
#include "core/registry.h"
#include "util/child.h"
#include "util/result.h"

namespace ec {

struct App;

inline constexpr std::string_view kSourcesTag = "v0.1.1";

struct InstallJob {
  ChildCommand command;
  std::filesystem::path folder;  // the port folder, or data_root/"src" for a first install
};

enum class JobFailureKind { CltMissing, NoDisc, Message };

struct JobFailure {
  JobFailureKind kind = JobFailureKind::Message;
  std::string message;  // only for Message
};

// The script for an existing port folder: its installer, or all rebuild steps when it has none.
std::string install_script_for_port(const std::filesystem::path& port, bool has_install_sh);

// The script of a first install: clone `url` into "$SRC.partial", move it to `src` once the
// clone has succeeded, check out `tag` when it exists, then run the installer.
std::string install_script_fresh(const std::filesystem::path& src, std::string_view url,
                                 std::string_view tag);

// EC_SOURCES_URL when set and not blank, else the project's repository.
std::string sources_url();

// Prepares the job from the settings and the machine's state.
std::expected<InstallJob, JobFailure> install_job(const Host& host);

struct Spawned {
  pid_t pid = -1;
  std::thread waiter;
};

// The log header the sink and the log receive first.
std::string install_log_header(const InstallJob& job);

// Starts the job with data_root/"install.log" as its log; the error is "zsh: {}".
Result<Spawned> spawn_install(const InstallJob& job, SinkPtr sink);

// spawn_install in two halves, so a caller can store the id before any line goes out:
// the log opened and the child started, then the header line and the streaming.
struct LaunchedInstall {
  Child child;
  LogFile log;
};
Result<LaunchedInstall> launch_install(const InstallJob& job);
std::thread stream_install(const InstallJob& job, LaunchedInstall launched, SinkPtr sink);

// The job as a spawner for run_child (the headless setup).
Spawner install_spawner(InstallJob job);

// The command: the job's folder as text, or the refusal ("clt", "no-disc", ...).
Result<Value> start_install(App& app);

}  // namespace ec
