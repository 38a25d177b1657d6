#pragma once
// The launcher's own executable and application bundle, and why a bundle cannot be replaced.

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>

#include "core/host.h"
#include "util/process.h"

namespace ec {

// The running executable and the arguments it was started with, read once at start: after an
// update has replaced the bundle the process's own links point at the removed files.
struct SelfImage {
  std::filesystem::path exe;  // absolute; empty when it cannot be read
  Argv args;                  // the program path first

  static SelfImage of_this_process();
};

// The first ancestor of the executable whose extension is exactly ".app" and which holds a
// folder "Contents"; nothing when there is none.
std::optional<std::filesystem::path> bundle_of(const std::filesystem::path& exe);

// The bundle the launcher runs from.
std::optional<std::filesystem::path> app_bundle(const SelfImage& self);

// Why a bundle cannot be replaced in place: "dev" (no bundle), "translocated" (macOS runs a
// randomized read-only copy), "dmg" (under the host's /Volumes in a folder this process cannot
// write: it tries an empty file ".ember-crown-write-test-{pid}"), or nothing.
std::optional<std::string> blocker_for(const Host& host,
                                       const std::optional<std::filesystem::path>& bundle,
                                       pid_t pid);

// The blocker of the running launcher.
std::optional<std::string> blocker(const Host& host, const SelfImage& self);

}  // namespace ec
