#pragma once
// The shared state of the windowed launcher: independent slots, each behind its own lock.
// Locks are held only for short reads and writes, never while a child runs or while waiting.

#include <sys/types.h>

#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "util/child.h"
#include "util/result.h"

namespace ec {

template <class T>
class Locked {
 public:
  T get() const {
    std::lock_guard lock(mutex_);
    return value_;
  }
  void set(T value) {
    std::lock_guard lock(mutex_);
    value_ = std::move(value);
  }
  // Returns the value and leaves the slot empty (its default).
  T take() {
    std::lock_guard lock(mutex_);
    return std::exchange(value_, T{});
  }
  // Runs f on the value with the lock held; f must be quick.
  template <class F>
  auto with(F&& f) {
    std::lock_guard lock(mutex_);
    return f(value_);
  }

 private:
  mutable std::mutex mutex_;
  T value_{};
};

using Pid = std::optional<pid_t>;

struct DebugSession {
  std::string folder;
  bool running = false;
};

struct AppState {
  Locked<Pid> build_pid;  // install, rebuild or source pull
  Locked<Pid> game_pid;   // the game (or its caffeinate wrapper); taken before `session`
  Locked<Pid> setup_pid;  // dependency install
  Locked<std::optional<DebugSession>> session;
  Locked<std::optional<std::filesystem::path>> game_log;
  Locked<std::string> icon_key;
  Locked<bool> play_request;
  Locked<bool> exit_with_game;
  Locked<std::optional<std::string>> start_view;
  Locked<std::map<std::string, std::vector<std::string>>> feature_cache;
  Locked<bool> updating;
  Locked<std::optional<std::string>> installed_update;
  ChildGroups check_children;  // git and curl of update checks: stopped at the end of a run
};

// The refusal of play, install, rebuild and pull while a self-update installs.
Status refuse_while_updating(const AppState& state);

}  // namespace ec
