/*
 * Puts the setup and build pipeline behind named commands: each name is bound to a function that
 * takes the App and a JSON argument object and returns a Value or an error. Commands with
 * arguments unpack them here before calling the pipeline; those without go through one adapter
 * template.
 */
#include "setup/commands_setup.h"

#include "setup/install_job.h"
#include "setup/port.h"
#include "setup/prereqs.h"
#include "setup/rebuild.h"
#include "core/app.h"

namespace ec {
using nlohmann::json;

namespace {

Result<Value> find_port_dirs(App&, const json&) {
  Value list = Value::array();
  for (const auto& builds : find_port_dirs_now()) list.push_back(builds_json(builds));
  return list;
}

// A missing "path", or one that isn't a string, makes at() or get() throw instead of returning an
// error Result.
Result<Value> builds_at(App&, const json& args) {
  return builds_json(resolve_builds(args.at("path").get<std::string>()));
}

Result<Value> start_rebuild_command(App& app, const json& args) {
  auto request = rebuild_request_from_json(args.at("req"));
  // A request that doesn't parse ends here with its own error, before start_rebuild can start
  // anything.
  if (!request) return fail(request.error());
  return start_rebuild(app, *request);
}

// Adapts a command that needs no arguments.
template <Result<Value> (*F)(App&)>
Result<Value> no_args(App& app, const json&) {
  return F(app);
}

}  // namespace

void bind_setup_commands(Registry& registry) {
  registry.bind("check_prereqs", no_args<check_prereqs>);
  registry.bind("install_clt", no_args<install_clt>);
  registry.bind("install_deps", no_args<install_deps>);
  registry.bind("cancel_setup", no_args<cancel_setup>);
  registry.bind("start_install", no_args<start_install>);
  registry.bind("pull_sources", no_args<pull_sources>);
  registry.bind("start_rebuild", start_rebuild_command);
  registry.bind("cancel_rebuild", no_args<cancel_rebuild>);
  registry.bind("find_port_dirs", find_port_dirs);
  registry.bind("builds_at", builds_at);
}

}  // namespace ec
