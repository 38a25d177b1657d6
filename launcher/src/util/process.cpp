#include "util/process.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <thread>

#include "util/files.h"
#include "util/text.h"

extern char** environ;

namespace ec {
namespace {

// Standard input, output and error on /dev/null: a started program neither reads the
// launcher's input nor writes into its console.
struct QuietFiles {
  posix_spawn_file_actions_t actions{};
  QuietFiles() {
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    // Descriptor 2 copies 1, so this must follow the action that opens 1; actions run in the order
    // they were added.
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
  }
  ~QuietFiles() { posix_spawn_file_actions_destroy(&actions); }
  QuietFiles(const QuietFiles&) = delete;
  QuietFiles& operator=(const QuietFiles&) = delete;
};

Result<pid_t> spawn_quiet(const Argv& argv) {
  if (argv.empty()) return fail("nothing to run");
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  // The array must end in a null pointer; its other entries point into argv, which outlives the
  // call.
  args.push_back(nullptr);
  QuietFiles files;
  pid_t pid = 0;
  // posix_spawnp returns the error number itself, so errno is not consulted.
  int err = posix_spawnp(&pid, args[0], &files.actions, nullptr, args.data(), environ);
  if (err != 0) return fail(s(argv[0]) + ": " + os_error(err));
  return pid;
}

std::optional<int> exit_code(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return std::nullopt;
}

std::optional<int> wait_exit(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return std::nullopt;
  }
  return exit_code(status);
}

// Polls with a pause that grows from 0.25 ms to 20 ms: a quick child (pgrep: a few ms) is seen
// at once, a slow one costs next to nothing.
std::optional<int> wait_exit_within(pid_t pid, std::chrono::milliseconds limit) {
  using Clock = std::chrono::steady_clock;
  const auto until = Clock::now() + limit;
  std::chrono::microseconds pause(250);
  for (;;) {
    int status = 0;
    const pid_t ended = ::waitpid(pid, &status, WNOHANG);
    if (ended == pid) return exit_code(status);
    if (ended < 0 && errno != EINTR) return std::nullopt;
    if (Clock::now() >= until) {
      ::kill(pid, SIGKILL);
      wait_exit(pid);
      return std::nullopt;
    }
    std::this_thread::sleep_for(pause);
    pause = std::min<std::chrono::microseconds>(pause * 2, std::chrono::milliseconds(20));
  }
}

}  // namespace

Result<pid_t> spawn_detached(const Argv& argv) {
  auto pid = spawn_quiet(argv);
  if (pid) std::thread([p = *pid] { wait_exit(p); }).detach();
  return pid;
}

std::optional<int> run_quiet(const Argv& argv, std::chrono::milliseconds deadline) {
  auto pid = spawn_quiet(argv);
  if (!pid) return std::nullopt;
  return wait_exit_within(*pid, deadline);
}

}  // namespace ec
