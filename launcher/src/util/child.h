#pragma once
// Spawning outside programs with piped output: argument vectors only, standard input on
// /dev/null, each child the leader of its own process group.

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <limits>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include "util/process.h"
#include "util/result.h"

namespace ec {

// An outside program and how to start it (named apart from the registry's Command).
struct ChildCommand {
  Argv argv;                                 // program (PATH lookup without '/') and arguments
  std::optional<std::filesystem::path> cwd;  // working folder; the caller's when absent
  std::map<std::string, std::optional<std::string>> env;  // set (value) or remove (nullopt)
};

// A spawned child: its process id and the read ends of its standard output and error pipes.
// Move-only. A child dropped without `wait` is reaped by a background thread (no zombie).
class Child {
 public:
  Child(pid_t pid, int out_fd, int err_fd) : pid_(pid), out_(out_fd), err_(err_fd) {}
  Child(Child&& other) noexcept;
  Child& operator=(Child&& other) noexcept;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child();

  pid_t pid() const { return pid_; }
  // The pipe ends, handed over to the caller (who closes them); -1 once taken.
  int take_stdout() { return std::exchange(out_, -1); }
  int take_stderr() { return std::exchange(err_, -1); }

  // Waits for the child to end: its exit status, or -1 when a signal ended it or waiting
  // failed. Only the first call waits; later calls return the same code.
  int wait();
  // The code when the child has ended (reaping it), without blocking; nothing while it runs.
  std::optional<int> try_wait();

 private:
  void release();
  pid_t pid_ = -1;
  int out_ = -1;
  int err_ = -1;
  std::optional<int> code_;
};

// Starts the command as the leader of a new process group, standard input on /dev/null,
// standard output and error on two pipes, default signal handling. A program name without '/'
// is looked up in the PATH the child gets. The error is the system's description alone
// ("No such file or directory"): callers word their own message around it.
Result<Child> spawn_child(const ChildCommand& command);

// Starts the command as `spawn_child` does, with standard output and error on the given open
// descriptors instead of pipes (they stay the caller's to close). The caller reaps the child.
Result<pid_t> spawn_with_output(const ChildCommand& command, int out_fd, int err_fd);

// Replaces this process with the command (same environment rules and program lookup as
// `spawn_child`, in its working folder, standard input on /dev/null, output and error on the
// descriptors). Returns only when that fails, with the system's description of why.
std::string exec_in_place(const ChildCommand& command, int out_fd, int err_fd);

// Stops the process group led by `pid`: SIGTERM first; SIGKILL when any member is still there
// after `grace`. True when the polite signal was enough. The caller's waiter reaps the leader.
bool stop_group(pid_t pid, std::chrono::milliseconds grace);

// What a child run to its end left behind.
struct Ran {
  int status = -1;  // exit code; -1 when a signal ended it
  std::string out;
  std::string err;
  bool timed_out = false;  // the deadline passed and the child's group was stopped
  bool oversized = false;  // standard output passed its limit and the child's group was stopped
};

// The process groups of running children that must not outlive their owner (the launcher, at
// the end of its run). Each child is recorded while it runs and stopped as a whole group.
class ChildGroups {
 public:
  // Records the group led by `pid`; false once `stop_all` has run: the caller stops it itself.
  bool add(pid_t pid);
  void remove(pid_t pid);
  // Stops every recorded group (SIGTERM, SIGKILL to those still there after `grace`) and
  // refuses every later one.
  void stop_all(std::chrono::milliseconds grace);

 private:
  std::mutex mutex_;
  std::set<pid_t> pids_;
  bool closed_ = false;
};

// What bounds a captured run.
struct RunLimits {
  // From the start; when it passes, the child's whole process group is stopped.
  std::optional<std::chrono::milliseconds> deadline;
  ChildGroups* groups = nullptr;  // where the child is recorded while it runs
  // Bytes kept of each stream; more standard output than its limit stops the group.
  size_t out_limit = std::numeric_limits<size_t>::max();
  size_t err_limit = std::numeric_limits<size_t>::max();
};

// Runs the command as `spawn_child` starts it and collects both output streams to the end.
// Reading stops 2 s after the child ended, so a background grandchild holding a pipe cannot hang
// the caller; a child still running after 5 minutes is stopped with its group (`timed_out`).
// The error is `spawn_child`'s.
Result<Ran> run_captured(const ChildCommand& command);

// The same within limits: a child still running at the deadline, or writing more than its
// output limit, is stopped with its whole process group (and whatever it started there).
Result<Ran> run_captured(const ChildCommand& command, const RunLimits& limits);

// The standard output of a command run to its end, only when it exited with status 0 and the
// output is valid UTF-8; otherwise nothing. Standard error is dropped.
std::optional<std::string> command_stdout(const ChildCommand& command);

}  // namespace ec
