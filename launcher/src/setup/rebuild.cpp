#include "setup/rebuild.h"
#include "util/files.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <cstdint>

#include "setup/port.h"
#include "setup/sinks.h"
#include "core/app.h"
#include "disc/images.h"
#include "util/text.h"

namespace ec {
namespace fs = std::filesystem;

Result<RebuildRequest> rebuild_request_from_json(const nlohmann::json& value) {
  if (!value.is_object() || !value.contains("steps") || !value["steps"].is_array())
    return fail("a rebuild request needs \"steps\"");
  RebuildRequest request;
  for (const auto& step : value["steps"]) {
    if (!step.is_string()) return fail("a rebuild request's steps are texts");
    request.steps.push_back(step.get<std::string>());
  }
  if (auto jobs = value.find("jobs"); jobs != value.end() && !jobs->is_null()) {
    if (!jobs->is_number_integer() || jobs->get<int64_t>() < 0 ||
        jobs->get<int64_t>() > int64_t{UINT32_MAX})
      return fail("a rebuild request's jobs is a number of jobs");
    request.jobs = static_cast<uint32_t>(jobs->get<int64_t>());
  }
  return request;
}

Status check_steps(const std::vector<std::string>& steps) {
  for (const auto& step : steps) {
    if (std::find(kBuildSteps.begin(), kBuildSteps.end(), step) == kBuildSteps.end())
      return fail(fmt::format("{}: not a step ({})", step, fmt::join(kBuildSteps, " ")));
  }
  return {};
}

std::string rebuild_script(const std::vector<std::string>& steps) {
  auto asked = [&](std::string_view step) {
    return steps.empty() || std::find(steps.begin(), steps.end(), step) != steps.end();
  };
  std::vector<std::string_view> rest;
  for (auto step : kBuildSteps)
    if (step != "setup" && asked(step)) rest.push_back(step);

  std::string text = "set -e\n";
  if (asked("setup")) {
    text += "echo '==> setup'\ntools/setup.sh\n";
  } else if (!rest.empty()) {
    text += "if [ ! -x .venv/bin/python ]; then\n  echo '==> setup'\n  tools/setup.sh\nfi\n";
  }
  if (!rest.empty())
    text += fmt::format("BUILD_ALLOW_FULL=1 exec tools/rebuild.sh {}\n", fmt::join(rest, " "));
  else
    text += "echo '==> done'\n";
  return text;
}

ChildCommand pull_command(const Host& host, const fs::path& root) {
  ChildCommand command;
  command.argv = {"git", "-C", s(root), "pull", "--ff-only"};
  command.env["GIT_TERMINAL_PROMPT"] = "0";
  command.env["PATH"] = tool_path(host);
  return command;
}

ChildCommand build_shell_command(const Host& host, const std::string& script,
                                 const fs::path& folder, const std::optional<fs::path>& disc,
                                 std::optional<uint32_t> jobs) {
  ChildCommand command;
  command.argv = {s(host.nice), "-n", "10", s(host.zsh), "-c", script};
  command.cwd = folder;
  command.env["PATH"] = tool_path(host);
  command.env["TERM"] = "dumb";
  command.env["GIT_TERMINAL_PROMPT"] = "0";
  if (disc) command.env["EC_MOUNT"] = s(*disc);
  if (jobs && *jobs != 0) command.env["JOBS"] = std::to_string(*jobs);
  return command;
}

namespace {

std::string shown_steps(const std::vector<std::string>& steps) {
  if (steps.empty()) return fmt::format("{}", fmt::join(kBuildSteps, " "));
  return fmt::format("{}", fmt::join(steps, " "));
}

}  // namespace

Result<Value> start_rebuild(App& app, const RebuildRequest& request) {
  EC_TRY(refuse_while_updating(app.state));
  EC_TRY(check_steps(request.steps));
  const auto game = app.state.game_pid.try_get_for(kMainThreadPatience);
  if (!game) return fail(std::string(kSavesBeingChanged));
  if (*game) return fail("the game is running: close it before rebuilding");
  fs::path port;
  auto child = app.state.build_pid.with([&](Pid& slot) -> Result<Child> {
    if (slot) return fail("a rebuild is already running");
    Settings settings = load_settings_file();
    auto found = port_root(settings);
    if (!found) return fail("no port folder (pick the ember-crown-recomp checkout)");
    port = *found;
    if (!is_file(port / "tools/rebuild.sh"))
      return fail(
          fmt::format("{}: no tools/rebuild.sh (pick the ember-crown-recomp checkout)", s(port)));
    auto command = build_shell_command(app.host, rebuild_script(request.steps), port,
                                       find_disc(app.host, settings), request.jobs);
    auto spawned = spawn_child(command);
    if (!spawned) return fail("zsh: " + spawned.error());
    slot = spawned->pid();
    return spawned;
  });
  if (!child) return fail(child.error());
  // Sent once the lock is released: a listener may read the slot.
  app.events.emit("rebuild-line", fmt::format("$ cd {} && tools/rebuild.sh {}", s(port),
                                              shown_steps(request.steps)));
  stream_child(app, std::move(*child), "rebuild", &AppState::build_pid);
  return Value(nullptr);
}

Result<Value> pull_sources(App& app) {
  EC_TRY(refuse_while_updating(app.state));
  fs::path root;
  auto child = app.state.build_pid.with([&](Pid& slot) -> Result<Child> {
    if (slot) return fail("a rebuild is running");
    auto port = port_root(load_settings_file());
    if (!port) return fail("no port folder");
    root = *port;
    auto spawned = spawn_child(pull_command(app.host, root));
    if (!spawned) return fail("git: " + spawned.error());
    slot = spawned->pid();
    return spawned;
  });
  if (!child) return fail(child.error());
  app.events.emit("rebuild-line", fmt::format("$ git -C {} pull --ff-only", s(root)));
  stream_child(app, std::move(*child), "rebuild", &AppState::build_pid);
  return Value(nullptr);
}

Result<Value> cancel_rebuild(App& app) { return cancel_child(app, &AppState::build_pid); }

}  // namespace ec
