/*
 * Holds the commands by name and checks a call's JSON arguments against the declared parameters
 * before its handler runs. A command is added first and bound to its handler later; a call then
 * goes through check, which finds the command and tests its arguments, and on to run. Each refusal
 * is returned as text that starts from the path of the bad value, while binding an undeclared name
 * throws.
 */
#include "core/registry.h"

#include <fmt/format.h>

#include <stdexcept>

#include "core/settings.h"
#include "util/text.h"

namespace ec {
using nlohmann::json;

namespace {

// The JSON library keeps signed and unsigned integers as separate kinds, so a 5 stored as signed
// passes by the second test. A 5.0 is a float and is refused.
bool is_unsigned(const json& v) {
  return v.is_number_unsigned() || (v.is_number_integer() && v.get<int64_t>() >= 0);
}

// The text is cut before it is quoted, and the replace handler puts a substitute for bytes that
// are not UTF-8, where a plain dump would throw. The default branch is left with numbers, booleans
// and null, which are short enough to show whole.
std::string shown_value(const json& value) {
  switch (value.type()) {
    case json::value_t::string:
      return json(clip(s(value.get_ref<const std::string&>())))
          .dump(-1, ' ', false, json::error_handler_t::replace);
    case json::value_t::array:
      return "a list";
    case json::value_t::object:
      return "an object";
    case json::value_t::binary:
    case json::value_t::discarded:
      return "a JSON value";
    default:
      return value.dump();
  }
}

// Keys come from the caller like values do, so they are cut too before they enter a message.
std::string key_path(const std::string& path, const std::string& key) {
  return path + "." + clip(s(key));
}

Status check_text_list(const std::string& path, const json& v) {
  if (!v.is_array()) return fail_must_be(path, "a list of texts", v);
  for (size_t i = 0; i < v.size(); ++i)
    if (!v[i].is_string()) return fail_must_be(fmt::format("{}[{}]", path, i), "a text", v[i]);
  return {};
}

// A rebuild request: "steps", a list of texts, and "jobs", an optional unsigned integer.
Status check_rebuild_request(const std::string& path, const json& v) {
  if (!v.is_object()) return fail_must_be(path, "an object", v);
  for (auto it = v.begin(); it != v.end(); ++it) {
    // A null "jobs" counts as absent. A null "steps" does not: it reaches the list check below and
    // is refused there.
    if (it.key() == "jobs" && !(it->is_null() || is_unsigned(*it)))
      return fail_must_be(path + ".jobs", "an unsigned integer", *it);
    if (it.key() != "steps" && it.key() != "jobs")
      return fail(key_path(path, it.key()) + ": unexpected key");
  }
  if (!v.contains("steps")) return fail(path + ".steps: missing");
  return check_text_list(path + ".steps", v["steps"]);
}

// Bindings: "keyboard", "mouseButtons" and "controller", each a map from a control name to a
// list of input names.
Status check_bindings(const std::string& path, const json& v) {
  if (!v.is_object()) return fail_must_be(path, "an object", v);
  // Only these three groups are looked up, and all must be present, though each may be empty.
  // Other keys in the object pass unread, unlike in a rebuild request.
  for (const char* group : {"keyboard", "mouseButtons", "controller"}) {
    const std::string group_path = path + "." + group;
    auto it = v.find(group);
    if (it == v.end()) return fail(group_path + ": missing");
    if (!it->is_object()) return fail_must_be(group_path, "an object", *it);
    for (auto control = it->begin(); control != it->end(); ++control)
      EC_TRY(check_text_list(key_path(group_path, control.key()), *control));
  }
  return {};
}

Status check_value(ArgType type, const std::string& path, const json& v) {
  switch (type) {
    case ArgType::Text:
      return v.is_string() ? Status{} : fail_must_be(path, "a text", v);
    case ArgType::Bool:
      return v.is_boolean() ? Status{} : fail_must_be(path, "a boolean", v);
    case ArgType::Int:
      return is_unsigned(v) ? Status{} : fail_must_be(path, "an unsigned integer", v);
    case ArgType::TextList:
      return check_text_list(path, v);
    case ArgType::Settings: {
      // The parsed record is dropped and only its error matters; the handler still gets the raw
      // JSON. The error already starts with the path, so none is added here.
      auto settings = settings_from_json(v, path);
      return settings ? Status{} : fail(settings.error());
    }
    case ArgType::RebuildRequest:
      return check_rebuild_request(path, v);
    case ArgType::Side:
      return v.is_string() && (v == "port" || v == "rpcs3")
                 ? Status{}
                 : fail_must_be(path, "\"port\" or \"rpcs3\"", v);
    case ArgType::Bindings:
      return check_bindings(path, v);
    case ArgType::Any:
      return {};
  }
  // The switch has no default, so a compiler can warn about a new ArgType without a case. Such a
  // value ends here and is refused.
  return fail(path + ": unknown argument type");
}

}  // namespace

std::string must_be(const std::string& path, std::string_view wanted, const json& value) {
  return fmt::format("{}: must be {}, not {}", path, wanted, shown_value(value));
}

void Registry::add(Command command) {
  // The name is copied out first because the command is moved in the same call. Adding a name
  // again replaces the whole entry, its bound handler included.
  std::string name = command.name;
  commands_.insert_or_assign(std::move(name), std::move(command));
}

void Registry::bind(const std::string& name, Handler handler) {
  auto it = commands_.find(name);
  if (it == commands_.end()) throw std::logic_error("binding an undeclared command: " + name);
  it->second.handler = std::move(handler);
}

// The pointer aims into the map, whose entries stay in place when others are added, so it holds as
// long as the registry does.
const Command* Registry::find(const std::string& name) const {
  auto it = commands_.find(name);
  return it == commands_.end() ? nullptr : &it->second;
}

Result<const Command*> Registry::check(const std::string& name, const json& args) const {
  const Command* command = find(name);
  if (!command) return fail(fmt::format("unknown command \"{}\"", clip(s(name))));
  if (!args.is_object()) return fail(fmt::format("{}: the arguments are not an object", name));
  // Unexpected keys are looked for before missing ones, so a misspelled key is named as it was
  // written instead of being reported as a missing argument.
  for (auto it = args.begin(); it != args.end(); ++it) {
    bool known = false;
    for (const auto& p : command->params) known = known || p.key == it.key();
    if (!known) return fail(fmt::format("{}: unexpected argument \"{}\"", name, clip(s(it.key()))));
  }
  for (const auto& p : command->params) {
    auto it = args.find(p.key);
    bool absent = it == args.end() || it->is_null();
    // An optional argument may reach the handler either absent or as null, so the handler has to
    // accept both.
    if (absent && p.optional) continue;
    if (absent) return fail(fmt::format("{}: missing argument \"{}\"", name, p.key));
    if (auto fits = check_value(p.type, p.key, *it); !fits)
      return fail(fmt::format("{}: {}", name, fits.error()));
  }
  return command;
}

// Does not look at the arguments: the caller must have passed them through check for this same
// command.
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
