#include "update/commands_update.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <future>
#include <vector>

#include "core/app.h"
#include "setup/port.h"
#include "update/check.h"
#include "update/install.h"
#include "update/sources.h"
#include "util/files.h"

namespace ec {
namespace fs = std::filesystem;
using nlohmann::json;

namespace {

Result<Value> check_updates(App& app, const SelfImage& self, const json& args) {
  const bool online = args.at("online").get<bool>();
  UpdateInfo info;
  const auto port = port_root(load_settings_file());
  if (port) info.built_at = resolve_builds(*port).builtAt;
  // The fetch and the feed wait on two different remotes: neither waits for the other.
  auto checkout = std::async(std::launch::async, [&] {
    return port ? sources(*port, online, GitRun{.children = &app.state.check_children}) : Sources{};
  });
  info.app = app_update_json(check_app(app, self, online, info.built_at));
  info.sources = checkout.get();
  if (port) info.rebuild_needed = rebuild_needed(info.built_at, info.sources.sources_time);
  return update_info_json(info);
}

// Every descriptor but the standard three closes on exec, so the new launcher inherits no
// socket or pipe of this one.
void close_on_exec_from(int first) {
#ifdef CLOSE_RANGE_CLOEXEC
  if (::close_range(static_cast<unsigned>(first), ~0U, CLOSE_RANGE_CLOEXEC) == 0) return;
#endif
  std::error_code ec;
  std::vector<int> fds;
  for (const auto& entry : fs::directory_iterator("/proc/self/fd", ec))
    fds.push_back(std::atoi(entry.path().filename().c_str()));
  for (int fd : fds)
    if (fd >= first) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
}

// Replaces this process with the launcher at its path, with the same arguments; returns only
// when that fails.
Status replace_process(App& app, const SelfImage& self) {
  const fs::path program = restart_program(self);
  Argv args = self.args.empty() ? Argv{program.string()} : self.args;
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  // Work that still uses the App (a child's last lines) may finish; then the image is replaced.
  app.background.wait_idle(std::chrono::seconds(2));
  std::fflush(nullptr);
  close_on_exec_from(3);
  // The new launcher starts with default signal handling, whatever this one blocked or ignored.
  sigset_t none, old_mask;
  sigemptyset(&none);
  pthread_sigmask(SIG_SETMASK, &none, &old_mask);
  struct sigaction default_action {
  }, old_pipe{};
  default_action.sa_handler = SIG_DFL;
  sigaction(SIGPIPE, &default_action, &old_pipe);
  ::execv(program.c_str(), argv.data());
  int err = errno;
  sigaction(SIGPIPE, &old_pipe, nullptr);
  pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
  return fail(path_error(program, err));
}

}  // namespace

fs::path restart_program(const SelfImage& self) {
  if (auto bundle = app_bundle(self)) return *bundle / self.exe.lexically_relative(*bundle);
  return self.exe;
}

Status restart_app(App& app, const SelfImage& self) {
  // Decided and done under the install's lock, so no install starts while the process goes.
  return app.state.updating.with([&](bool& updating) -> Status {
    if (updating) return fail("an update is being installed: wait for it to finish");
    if (app.state.game_pid.get()) return fail("blocked:game");
    if (app.state.build_pid.get() || app.state.setup_pid.get()) return fail("blocked:rebuild");
    return replace_process(app, self);
  });
}

void bind_update_commands(Registry& registry) {
  SelfImage self = SelfImage::of_this_process();
  // At start: an install killed between the two renames of its swap may have left the bundle's
  // place empty. Read again afterwards, since the launcher may have moved back with its bundle.
  if (auto running = app_bundle(self)) {
    recover_bundle(*running);
    self = SelfImage::of_this_process();
  }
  registry.bind("check_updates",
                [self](App& app, const json& args) { return check_updates(app, self, args); });
  registry.bind("install_update", [self](App& app, const json&) -> Result<Value> {
    auto version = install_update(app, self);
    if (!version) return fail(version.error());
    return Value(*version);
  });
  registry.bind("restart_app", [self](App& app, const json&) -> Result<Value> {
    EC_TRY(restart_app(app, self));
    return Value(nullptr);
  });
}

}  // namespace ec
