#pragma once
// The shared state of the windowed launcher: independent slots, each behind its own lock.
// Locks are held only for short reads and writes, never while a child runs or while waiting.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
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
  // The value, or nothing when the lock stays taken longer than `patience`: for the main thread,
  // which must not wait behind a long holder.
  std::optional<T> try_get_for(std::chrono::milliseconds patience) const {
    auto lock = lock_within(patience);
    if (!lock) return std::nullopt;
    return value_;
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
  // The same, unless the lock stays taken longer than `patience`: then f does not run and the
  // answer is nothing (false for an f that returns nothing).
  template <class F>
  auto try_with_for(std::chrono::milliseconds patience, F&& f) {
    using R = decltype(f(value_));
    auto lock = lock_within(patience);
    if constexpr (std::is_void_v<R>) {
      if (lock) f(value_);
      return lock.owns_lock();
    } else {
      return lock ? std::optional<R>(f(value_)) : std::nullopt;
    }
  }

 private:
  // The lock, unless it stays taken longer than `patience`. Polled with try_lock rather than a
  // timed mutex: ThreadSanitizer (g++ 12) does not see a timed mutex's timed lock, and then
  // reports its unlock as the unlock of a mutex nobody holds.
  std::unique_lock<std::mutex> lock_within(std::chrono::milliseconds patience) const {
    std::unique_lock lock(mutex_, std::try_to_lock);
    const auto deadline = std::chrono::steady_clock::now() + patience;
    while (!lock && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      lock.try_lock();
    }
    return lock;
  }

  mutable std::mutex mutex_;
  T value_{};
};

using Pid = std::optional<pid_t>;

// How long a command on the main thread waits for the game's slot. A change of saves holds it
// for its whole run (a big import takes seconds): past this the command refuses with
// kSavesBeingChanged instead of freezing the window.
inline constexpr std::chrono::milliseconds kMainThreadPatience(100);
inline constexpr std::string_view kSavesBeingChanged =
    "the saves are being changed: wait for it to finish";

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
