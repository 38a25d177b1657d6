#pragma once
// Where the port's git checkout stands: branch, commit, local changes, and how far it is from
// its upstream (after an optional fetch, which never touches the working tree).

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/registry.h"
#include "util/child.h"

namespace ec {

struct Sources {
  bool git = false;
  std::string branch;
  std::string commit;
  std::string subject;
  uint64_t commit_time = 0;
  std::string upstream;
  uint32_t behind = 0;
  uint32_t ahead = 0;
  uint32_t dirty = 0;
  uint64_t sources_time = 0;  // newest commit touching port/, patches/ or tools/
  bool fetched = false;
  std::optional<std::string> error;  // why the fetch failed
  bool operator==(const Sources&) const = default;
};

Value sources_json(const Sources& sources);

// How long a fetch may run before its process group is stopped: 60 s; builds with test hooks
// take EC_SOURCES_FETCH_TIMEOUT (seconds).
std::chrono::seconds fetch_deadline();

// How the check's git processes run: the fetch within `fetch_limit`, each other call within a
// limit of its own, and every one recorded in `children` (when given) while it runs, so that
// the end of the launcher's run stops them.
struct GitRun {
  std::chrono::seconds fetch_limit = fetch_deadline();
  ChildGroups* children = nullptr;
};

// git -C {folder} {args} without prompts: its trimmed output when it exits with 0.
std::optional<std::string> git(const std::filesystem::path& folder,
                               const std::vector<std::string>& args, const GitRun& run = {});

// The record of the checkout holding `folder`; with `fetch`, the upstream's remote is fetched
// first so that the counts are the remote's current ones. A fetch that outlives its limit is
// stopped and reported as "the sources' remote did not answer within {N} s".
Sources sources(const std::filesystem::path& folder, bool fetch, const GitRun& run = {});

// The result of `check_updates`.
struct UpdateInfo {
  Sources sources;
  bool rebuild_needed = false;
  std::optional<uint64_t> built_at;
  Value app;  // the launcher's record (check.h)
};

Value update_info_json(const UpdateInfo& info);

// The build is known, not 0, and older than the sources.
bool rebuild_needed(std::optional<uint64_t> built_at, uint64_t sources_time);

}  // namespace ec
