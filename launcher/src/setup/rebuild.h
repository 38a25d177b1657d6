#pragma once
// Re-running chosen build steps in the port folder, updating its sources, and cancelling either.

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/host.h"
#include "core/registry.h"
#include "core/settings.h"
#include "util/child.h"
#include "util/result.h"

namespace ec {

struct App;

// The build steps in script order ("sources" belongs to the install only).
inline constexpr std::array<std::string_view, 7> kBuildSteps = {
    "setup", "stage", "decrypt", "analyse", "lift", "spu", "build"};

// The argument of `start_rebuild`: the steps (empty: all) and the parallel jobs (0 or none:
// all cores).
struct RebuildRequest {
  std::vector<std::string> steps;
  std::optional<uint32_t> jobs;
};

// The request from its JSON form {"steps": [...], "jobs": n|null}.
Result<RebuildRequest> rebuild_request_from_json(const nlohmann::json& value);

// Every step must be a build step: "{}: not a step ({})" otherwise.
Status check_steps(const std::vector<std::string>& steps);

// The shell script that runs the steps: setup when asked (or when the Python environment is
// missing and other steps need it), then tools/rebuild.sh with the other steps.
std::string rebuild_script(const std::vector<std::string>& steps);

// git -C root pull --ff-only, without prompts.
ChildCommand pull_command(const Host& host, const std::filesystem::path& root);

// The low-priority shell running `script` in `folder`, with the build tools' environment.
// `disc` becomes EC_MOUNT, `jobs` (when not 0) JOBS.
ChildCommand build_shell_command(const Host& host, const std::string& script,
                                 const std::filesystem::path& folder,
                                 const std::optional<std::filesystem::path>& disc,
                                 std::optional<uint32_t> jobs);

// The commands; each returns null or the refusal text.
Result<Value> start_rebuild(App& app, const RebuildRequest& request);
Result<Value> pull_sources(App& app);
Result<Value> cancel_rebuild(App& app);

}  // namespace ec
