#include "core/registry.h"

#include <fmt/format.h>

#include <stdexcept>

#include "core/settings.h"

namespace ec {
using nlohmann::json;

namespace {

bool is_unsigned(const json& v) {
  return v.is_number_unsigned() || (v.is_number_integer() && v.get<int64_t>() >= 0);
}

bool is_text_list(const json& v) {
  if (!v.is_array()) return false;
  for (const auto& item : v)
    if (!item.is_string()) return false;
  return true;
}

bool is_rebuild_request(const json& v) {
  if (!v.is_object() || !v.contains("steps") || !is_text_list(v["steps"])) return false;
  for (auto it = v.begin(); it != v.end(); ++it) {
    if (it.key() == "jobs" && !(it->is_null() || is_unsigned(*it))) return false;
    if (it.key() != "steps" && it.key() != "jobs") return false;
  }
  return true;
}

// Bindings: "keyboard", "mouseButtons" and "controller", each a map from a control name to a
// list of input names.
bool is_bindings(const json& v) {
  if (!v.is_object()) return false;
  for (const char* group : {"keyboard", "mouseButtons", "controller"}) {
    auto it = v.find(group);
    if (it == v.end() || !it->is_object()) return false;
    for (const auto& inputs : *it)
      if (!is_text_list(inputs)) return false;
  }
  return true;
}

bool fits(ArgType type, const json& v) {
  switch (type) {
    case ArgType::Text:
      return v.is_string();
    case ArgType::Bool:
      return v.is_boolean();
    case ArgType::Int:
      return is_unsigned(v);
    case ArgType::TextList:
      return is_text_list(v);
    case ArgType::Settings:
      return settings_from_json(v).has_value();
    case ArgType::RebuildRequest:
      return is_rebuild_request(v);
    case ArgType::Side:
      return v.is_string() && (v == "port" || v == "rpcs3");
    case ArgType::Bindings:
      return is_bindings(v);
    case ArgType::Any:
      return true;
  }
  return false;
}

const char* type_name(ArgType type) {
  switch (type) {
    case ArgType::Text:
      return "a text";
    case ArgType::Bool:
      return "a boolean";
    case ArgType::Int:
      return "an unsigned integer";
    case ArgType::TextList:
      return "a list of texts";
    case ArgType::Settings:
      return "a settings record";
    case ArgType::RebuildRequest:
      return "a rebuild request";
    case ArgType::Side:
      return "\"port\" or \"rpcs3\"";
    case ArgType::Bindings:
      return "a bindings record";
    case ArgType::Any:
      return "a JSON value";
  }
  return "?";
}

}  // namespace

void Registry::add(Command command) {
  std::string name = command.name;
  commands_.insert_or_assign(std::move(name), std::move(command));
}

void Registry::bind(const std::string& name, Handler handler) {
  auto it = commands_.find(name);
  if (it == commands_.end()) throw std::logic_error("binding an undeclared command: " + name);
  it->second.handler = std::move(handler);
}

const Command* Registry::find(const std::string& name) const {
  auto it = commands_.find(name);
  return it == commands_.end() ? nullptr : &it->second;
}

Result<const Command*> Registry::check(const std::string& name, const json& args) const {
  const Command* command = find(name);
  if (!command) return fail(fmt::format("unknown command \"{}\"", name));
  if (!args.is_object()) return fail(fmt::format("{}: the arguments are not an object", name));
  for (auto it = args.begin(); it != args.end(); ++it) {
    bool known = false;
    for (const auto& p : command->params) known = known || p.key == it.key();
    if (!known) return fail(fmt::format("{}: unexpected argument \"{}\"", name, it.key()));
  }
  for (const auto& p : command->params) {
    auto it = args.find(p.key);
    bool absent = it == args.end() || it->is_null();
    if (absent && p.optional) continue;
    if (absent) return fail(fmt::format("{}: missing argument \"{}\"", name, p.key));
    if (!fits(p.type, *it))
      return fail(fmt::format("{}: argument \"{}\" must be {}", name, p.key, type_name(p.type)));
  }
  return command;
}

Result<Value> Registry::run(const Command& command, App& app, const json& args) {
  if (!command.handler)
    return fail(fmt::format("{}: not available in this build yet", command.name));
  return command.handler(app, args);
}

Result<Value> Registry::call(App& app, const std::string& name, const json& args) const {
  auto command = check(name, args);
  if (!command) return fail(command.error());
  return run(**command, app, args);
}

}  // namespace ec
