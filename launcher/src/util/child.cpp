/*
 * Runs other programs with posix_spawn, each child as the leader of its own process group, so that
 * a signal to the negative pid reaches its descendants in that group too. A command first gets its
 * environment, then its program path from that environment's PATH, then its pipes and signal
 * setup. The capturing run builds on this: it spawns, records the pid in the owner's groups,
 * drains both pipes, stops the group on a limit and reaps the child last. Exit codes are cached
 * once reaped, because a pid can be waited for only once. Closing the groups and recording a new
 * child share one lock, so no child slips in between.
 */
#include "util/child.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <thread>
#include <vector>

#include "util/files.h"
#include "util/text.h"

extern char** environ;

namespace ec {
namespace {

using Clock = std::chrono::steady_clock;

// How long output is still read after the child ended, for a grandchild holding the pipe.
constexpr auto kDrainGrace = std::chrono::seconds(2);

// Resets the descriptor to -1, so a second call does nothing and a number the system has reused is
// not closed by mistake.
void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// Blocks until the child ends, retrying when a signal interrupts the wait. A child killed by a
// signal has no exit code and gives -1, as does a failed wait.
int wait_code(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The environment the child gets: ours with the command's changes applied.
std::vector<std::string> child_environment(const ChildCommand& command) {
  std::vector<std::string> out;
  for (char** e = environ; *e; ++e) {
    std::string_view entry(*e);
    auto name = entry.substr(0, entry.find('='));
    // Names the command mentions are left out here and added below only when they have a value: an
    // empty optional unsets the variable, while an empty string gives "NAME=".
    if (!command.env.contains(std::string(name))) out.emplace_back(entry);
  }
  for (const auto& [name, value] : command.env)
    if (value) out.push_back(name + "=" + *value);
  return out;
}

std::string path_of(const std::vector<std::string>& env) {
  for (const auto& entry : env)
    if (entry.starts_with("PATH=")) return entry.substr(5);
  return "/usr/bin:/bin";
}

// The program file: as given when it holds '/', else the first executable match in PATH.
Result<std::string> resolve_program(const std::string& name, const std::string& path) {
  if (name.empty()) return fail(os_error(ENOENT));
  if (name.find('/') != std::string::npos) return name;
  int err = ENOENT;
  size_t start = 0;
  // The comparison is <= so that an empty last entry counts: with "/bin:" the first pass ends with
  // start = 5, equal to the size, and the second tries the current folder as "./name".
  while (start <= path.size()) {
    size_t end = path.find(':', start);
    if (end == std::string::npos) end = path.size();
    std::string dir = path.substr(start, end - start);
    std::string candidate = (dir.empty() ? std::string(".") : dir) + "/" + name;
    struct stat st {};
    // Folders usually pass the X_OK test as well, so only regular files are considered.
    if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
      if (::access(candidate.c_str(), X_OK) == 0) return candidate;
      // The search goes on, but if nothing better turns up the caller hears "permission denied"
      // rather than "not found".
      err = EACCES;
    }
    start = end + 1;
  }
  return fail(os_error(err));
}

// Owns both ends; whatever has not been moved out is closed when it leaves scope, on the error
// paths too.
struct Pipe {
  int read = -1;
  int write = -1;
  ~Pipe() {
    close_fd(read);
    close_fd(write);
  }
};

Status open_pipe(Pipe& p) {
  int fds[2];
  // Close-on-exec, so children spawned meanwhile by other threads never hold our pipes open.
  if (::pipe2(fds, O_CLOEXEC) != 0) return fail(os_error(errno));
  p.read = fds[0];
  p.write = fds[1];
  return {};
}

struct SpawnSetup {
  posix_spawn_file_actions_t actions{};
  posix_spawnattr_t attr{};
  SpawnSetup() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
  }
  // A copy would destroy the same spawn objects twice.
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
};

// A new process group, an empty signal mask and default handling of the signals a parent
// commonly ignores or catches (an ignored SIGPIPE or SIGTERM would otherwise be inherited).
void set_attributes(posix_spawnattr_t& attr) {
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  for (int sig : {SIGPIPE, SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGCHLD, SIGUSR1, SIGUSR2})
    sigaddset(&defaults, sig);
  // Group 0 means a new group whose id is the child's own pid, which is what lets the stop
  // functions signal -pid.
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  // The values set above take effect only with their flags.
  posix_spawnattr_setflags(&attr,
                           POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
}

}  // namespace

namespace {

// Starts the command with standard input on /dev/null and standard output and error on the
// given descriptors.
Result<pid_t> spawn_onto(const ChildCommand& command, int out_fd, int err_fd) {
  if (command.argv.empty()) return fail(os_error(ENOENT));
  auto env = child_environment(command);
  // The lookup uses the child's PATH, so a command that changes PATH also changes which program is
  // found.
  auto program = resolve_program(command.argv[0], path_of(env));
  if (!program) return std::unexpected(program.error());

  SpawnSetup setup;
  auto& actions = setup.actions;
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  // The copies made by dup2 lose the close-on-exec flag, so the child keeps 1 and 2 while the
  // pipes' original descriptors close at exec.
  posix_spawn_file_actions_adddup2(&actions, out_fd, 1);
  posix_spawn_file_actions_adddup2(&actions, err_fd, 2);
  // The exec comes after this step, so a program given as a relative path is looked up from the
  // new folder.
  if (command.cwd) posix_spawn_file_actions_addchdir_np(&actions, command.cwd->c_str());
  set_attributes(setup.attr);

  std::vector<char*> args, envp;
  for (const auto& a : command.argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  // These arrays only point into command.argv and env, which must stay unchanged until the spawn
  // returns.
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  pid_t pid = -1;
  int rc = posix_spawn(&pid, program->c_str(), &actions, &setup.attr, args.data(), envp.data());
  // posix_spawn returns the error number itself instead of setting errno.
  if (rc != 0) return fail(os_error(rc));
  return pid;
}

}  // namespace

Result<Child> spawn_child(const ChildCommand& command) {
  Pipe out, err;
  EC_TRY(open_pipe(out));
  EC_TRY(open_pipe(err));
  auto pid = spawn_onto(command, out.write, err.write);
  if (!pid) return std::unexpected(pid.error());
  // Only the read ends move into the Child. The parent's write ends close on return; if they
  // stayed open, reading would never reach the end of the output.
  return Child(*pid, std::exchange(out.read, -1), std::exchange(err.read, -1));
}

// The descriptors stay the caller's to close, and the returned pid is the caller's to reap.
Result<pid_t> spawn_with_output(const ChildCommand& command, int out_fd, int err_fd) {
  return spawn_onto(command, out_fd, err_fd);
}

// Returns only on failure, with the error text; on success the new program has replaced this
// process.
std::string exec_in_place(const ChildCommand& command, int out_fd, int err_fd) {
  if (command.argv.empty()) return os_error(ENOENT);
  auto env = child_environment(command);
  auto program = resolve_program(command.argv[0], path_of(env));
  if (!program) return program.error();
  std::vector<char*> args, envp;
  for (const auto& a : command.argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  // The caller's own streams come back if the program cannot be run, to say why.
  int saved[3] = {::fcntl(0, F_DUPFD_CLOEXEC, 3), ::fcntl(1, F_DUPFD_CLOEXEC, 3),
                  ::fcntl(2, F_DUPFD_CLOEXEC, 3)};
  // Holds the first failure and makes the later steps be skipped; it is saved before the streams
  // are restored, since those calls may change errno.
  int err = 0;
  int nothing = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (command.cwd && ::chdir(command.cwd->c_str()) != 0) err = errno;
  if (!err &&
      (nothing < 0 || ::dup2(nothing, 0) < 0 || ::dup2(out_fd, 1) < 0 || ::dup2(err_fd, 2) < 0))
    err = errno;
  if (!err) {
    ::execve(program->c_str(), args.data(), envp.data());
    err = errno;
  }
  for (int fd = 0; fd < 3; ++fd) {
    if (saved[fd] >= 0) ::dup2(saved[fd], fd);
    if (saved[fd] >= 0) ::close(saved[fd]);
  }
  if (nothing >= 0) ::close(nothing);
  return os_error(err);
}

Child::Child(Child&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      out_(std::exchange(other.out_, -1)),
      err_(std::exchange(other.err_, -1)),
      code_(other.code_) {}

Child& Child::operator=(Child&& other) noexcept {
  if (this != &other) {
    release();
    pid_ = std::exchange(other.pid_, -1);
    out_ = std::exchange(other.out_, -1);
    err_ = std::exchange(other.err_, -1);
    code_ = other.code_;
  }
  return *this;
}

Child::~Child() { release(); }

void Child::release() {
  close_fd(out_);
  close_fd(err_);
  // A child still running is not killed: a detached thread waits for it, so it leaves no zombie
  // and the destructor does not block.
  if (pid_ > 0 && !code_) std::thread([pid = pid_] { wait_code(pid); }).detach();
  pid_ = -1;
}

std::optional<int> Child::try_wait() {
  // A known code is returned without another waitpid, which would fail for a reaped child. An
  // empty result means still running, or no child at all.
  if (code_ || pid_ <= 0) return code_;
  int status = 0;
  pid_t r = ::waitpid(pid_, &status, WNOHANG);
  if (r == pid_) code_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  // A failed wait other than an interrupted one counts as ended with -1, so that polling loops
  // finish.
  if (r < 0 && errno != EINTR) code_ = -1;
  return code_;
}

int Child::wait() {
  if (!code_) code_ = pid_ > 0 ? wait_code(pid_) : -1;
  return *code_;
}

// True when the group is gone within the grace time, false when SIGKILL had to be sent. Nothing is
// reaped here, so an ended leader keeps the group alive until its parent waits for it.
bool stop_group(pid_t pid, std::chrono::milliseconds grace) {
  // A pid of 0 would send the signal to the caller's own group.
  if (pid <= 0) return true;
  ::kill(-pid, SIGTERM);
  const auto deadline = Clock::now() + grace;
  while (Clock::now() < deadline) {
    if (::kill(-pid, 0) != 0 && errno == ESRCH) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // The group may have ended during the last sleep.
  if (::kill(-pid, 0) != 0 && errno == ESRCH) return true;
  ::kill(-pid, SIGKILL);
  return false;
}

namespace {

// How long a stopped group has to end on SIGTERM before SIGKILL.
constexpr auto kStopGrace = std::chrono::seconds(1);

// Records a child in its owner's groups for as long as it lives.
class Recorded {
 public:
  Recorded(ChildGroups* groups, pid_t pid) : groups_(groups), pid_(pid) {
    refused_ = groups_ && !groups_->add(pid_);
  }
  ~Recorded() {
    // A refused pid was never added, so there is nothing to remove.
    if (groups_ && !refused_) groups_->remove(pid_);
  }
  Recorded(const Recorded&) = delete;
  Recorded& operator=(const Recorded&) = delete;
  // The owner ends already: the child must stop at once.
  bool refused() const { return refused_; }

 private:
  ChildGroups* groups_;
  pid_t pid_;
  bool refused_ = false;
};

// Stops the child's whole process group: SIGTERM, then SIGKILL to what is left after `grace`.
void stop_whole_group(Child& child, std::chrono::milliseconds grace) {
  // Unlike stop_group, this reaps the leader while waiting. If the leader ends at once but a
  // grandchild ignores SIGTERM, the group still exists and gets SIGKILL after the grace time.
  const pid_t pid = child.pid();
  ::kill(-pid, SIGTERM);
  const auto deadline = Clock::now() + grace;
  while (Clock::now() < deadline) {
    child.try_wait();  // an ended leader still counts as a member until it is reaped
    if (::kill(-pid, 0) != 0 && errno == ESRCH) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ::kill(-pid, SIGKILL);
}

}  // namespace

bool ChildGroups::add(pid_t pid) {
  std::lock_guard lock(mutex_);
  if (closed_) return false;
  pids_.insert(pid);
  return true;
}

void ChildGroups::remove(pid_t pid) {
  std::lock_guard lock(mutex_);
  pids_.erase(pid);
}

void ChildGroups::stop_all(std::chrono::milliseconds grace) {
  std::set<pid_t> groups;
  {
    std::lock_guard lock(mutex_);
    // Closing and copying happen under one lock: a concurrent add is either in the copy or
    // refused. The lock is then released, so runs that finish during the wait can still remove
    // themselves.
    closed_ = true;
    groups = pids_;
  }
  for (pid_t pid : groups) ::kill(-pid, SIGTERM);
  auto left = [](pid_t pid) { return ::kill(-pid, 0) == 0 || errno != ESRCH; };
  // One deadline is shared by all groups, so the wait does not grow with their number.
  const auto deadline = Clock::now() + grace;
  while (std::any_of(groups.begin(), groups.end(), left) && Clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  for (pid_t pid : groups)
    if (left(pid)) ::kill(-pid, SIGKILL);
}

Result<Ran> run_captured(const ChildCommand& command) {
  return run_captured(command, RunLimits{.deadline = std::chrono::minutes(5)});
}

Result<Ran> run_captured(const ChildCommand& command, const RunLimits& limits) {
  const auto started = Clock::now();
  auto child = spawn_child(command);
  if (!child) return std::unexpected(child.error());
  const Recorded recorded(limits.groups, child->pid());
  auto past_deadline = [&] {
    return limits.deadline && Clock::now() - started >= *limits.deadline;
  };
  Ran ran;
  std::array<pollfd, 2> fds{pollfd{child->take_stdout(), POLLIN, 0},
                            pollfd{child->take_stderr(), POLLIN, 0}};
  std::array<std::string*, 2> sinks{&ran.out, &ran.err};
  const std::array<size_t, 2> caps{limits.out_limit, limits.err_limit};
  char buffer[65536];
  std::optional<Clock::time_point> ended;
  // The owner closed its groups before this child could be recorded, so the child is stopped below
  // without reading its output.
  bool stop = recorded.refused();
  // Both pipes are drained together, so a child that writes much to one never blocks on the other.
  while (!stop && (fds[0].fd >= 0 || fds[1].fd >= 0)) {
    if (!ended && child->try_wait()) ended = Clock::now();
    // Leaves stop unset: the child ended by itself, so a grandchild still holding the pipe is not
    // signalled, only no longer read.
    if (ended && Clock::now() - *ended > kDrainGrace) break;
    // Once the child has ended the deadline no longer applies, so draining its last output cannot
    // turn a finished run into a timeout.
    if (!ended && past_deadline()) {
      ran.timed_out = stop = true;
      break;
    }
    // The 20 ms timeout brings the loop back to the checks above even when the child is silent.
    // poll skips entries whose descriptor is -1, which is how a closed stream drops out.
    int ready = ::poll(fds.data(), fds.size(), 20);
    if (ready < 0 && errno != EINTR) break;
    // After an interrupted poll, revents may be left from the previous round, so nothing is read
    // unless ready is positive.
    for (size_t i = 0; ready > 0 && i < fds.size(); ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (n <= 0) {
        close_fd(fds[i].fd);
        continue;
      }
      sinks[i]->append(buffer, static_cast<size_t>(n));
      // Output of exactly the limit is accepted. Beyond it, standard output stops the run, while
      // standard error is cut and still drained so the child does not block on a full pipe.
      if (sinks[i]->size() > caps[i]) {
        sinks[i]->resize(caps[i]);
        if (i == 0) ran.oversized = stop = true;
      }
    }
  }
  for (auto& p : fds) close_fd(p.fd);
  // Both streams closed early: the deadline still holds while the child runs on.
  while (!stop && limits.deadline && !child->try_wait()) {
    if (past_deadline()) ran.timed_out = stop = true;
    if (!stop) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (stop) stop_whole_group(*child, kStopGrace);
  // Without a deadline this is where a child that closed its streams early is waited for. After a
  // stop the status may be -1 or a code the child chose on SIGTERM, so timed_out and oversized
  // tell why it ended.
  ran.status = child->wait();
  return ran;
}

std::optional<std::string> command_stdout(const ChildCommand& command) {
  auto ran = run_captured(command);
  // A child killed by a signal has status -1 and so gives nothing, like any non-zero exit.
  if (!ran || ran->status != 0 || !valid_utf8(ran->out)) return std::nullopt;
  return std::move(ran->out);
}

}  // namespace ec
