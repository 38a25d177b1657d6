/*
 * Gives a test an app that runs against temporary folders and records what it announces.
 * BuildWorld prepares the folders, the environment and the host before it constructs the App, then
 * attaches an EventRecorder to the app's events. A test edits the settings, starts a job, blocks
 * until the job's line or exit event arrives, and then reads the collected lines. Teardown runs in
 * reverse, so the recorder unsubscribes while the App still exists.
 */
#pragma once
// A whole stand-in world for the build pipeline's end-to-end tests: a temporary HOME, a
// stand-in Mac under EC_HOST_ROOT (its tools first on PATH), an App, and every event recorded.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/app.h"
#include "core/paths.h"
#include "core/settings.h"
#include "support/standin_host.h"
#include "support/temp_dir.h"

namespace ec::test {

// Events may arrive on another thread than the test's, so every access to seen_ holds mutex_. The
// Events object must outlive the recorder.
class EventRecorder {
 public:
  explicit EventRecorder(Events& events) : events_(events) {
    id_ = events.subscribe([this](const std::string& name, const Value& payload) {
      std::lock_guard lock(mutex_);
      seen_.emplace_back(name, payload);
      cv_.notify_all();
    });
  }
  ~EventRecorder() { events_.unsubscribe(id_); }

  // The exit code of the first "{prefix}-exit" event, waiting for it.
  std::optional<int> wait_exit(const std::string& prefix,
                               std::chrono::seconds timeout = std::chrono::seconds(30)) {
    std::unique_lock lock(mutex_);
    std::optional<int> code;
    // The condition is tested before the first wait, so an exit recorded earlier returns at once.
    // A timeout gives an empty result.
    cv_.wait_for(lock, timeout, [&] {
      for (const auto& [name, payload] : seen_)
        if (name == prefix + "-exit") code = payload.get<int>();
      return code.has_value();
    });
    return code;
  }

  // Waits until a "{prefix}-line" event equal to `text` has arrived.
  bool wait_line(const std::string& prefix, const std::string& text,
                 std::chrono::seconds timeout = std::chrono::seconds(30)) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, timeout, [&] {
      return std::any_of(seen_.begin(), seen_.end(), [&](const auto& e) {
        return e.first == prefix + "-line" && e.second == text;
      });
    });
  }

  // Needed before waiting for a second job with the same prefix, whose wait the old exit event
  // would otherwise end.
  void clear() {
    std::lock_guard lock(mutex_);
    seen_.clear();
  }

  std::vector<std::string> lines(const std::string& prefix) {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (const auto& [name, payload] : seen_)
      if (name == prefix + "-line") out.push_back(payload.get<std::string>());
    return out;
  }

 private:
  Events& events_;
  int id_ = 0;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<std::pair<std::string, Value>> seen_;
};

struct BuildWorld {
  explicit BuildWorld(const StandinOptions& options = {}) : host(tmp / "root", options) {}

  TempDir tmp;
  EnvVar home_var{"HOME", (tmp / "home").string()};
  EnvVar root_var{"EC_HOST_ROOT", (tmp / "root").string()};
  // Unset, so that values from the developer's own shell don't reach the app.
  EnvVar ec_root{"EC_ROOT", std::nullopt};
  EnvVar keys{"EC_KEYS", std::nullopt};
  EnvVar toolkit{"PS3PORT_DIR", std::nullopt};
  EnvVar record_var{"EC_STANDIN_RECORD", (tmp / "record.txt").string()};
  StandinHost host;
  EnvVar path_var{"PATH", host.path_env()};
  App app;
  EventRecorder events{app.events};

  std::filesystem::path record() const { return tmp / "record.txt"; }

  // Loads the saved settings first, so successive edits add up.
  template <class F>
  void edit_settings(F edit) {
    Settings settings = load_settings_file();
    edit(settings);
    ASSERT_TRUE(write_settings(settings).has_value());
  }
};

}  // namespace ec::test
