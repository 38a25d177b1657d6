#pragma once
// The command registry: every command the page may call, with its argument keys and types,
// where it runs, and its function. Arguments are checked before any command code runs.

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "util/result.h"

namespace ec {

struct App;

// A command's result or an event's payload: JSON with its keys kept in the order written.
using Value = nlohmann::ordered_json;

// The value, or JSON null when there is none.
template <class T>
Value or_null(const std::optional<T>& value) {
  return value ? Value(*value) : Value(nullptr);
}

// The refusal of an argument value that does not fit: "{path}: must be {wanted}, not {value}",
// the value shown as a text JSON-quoted and cut to 200 characters, a number, boolean or null as
// written, or only the kind of a list or an object.
std::string must_be(const std::string& path, std::string_view wanted, const nlohmann::json& value);
// The same refusal as a failed Status.
inline Status fail_must_be(const std::string& path, std::string_view wanted,
                           const nlohmann::json& value) {
  return fail(must_be(path, wanted, value));
}

// Where a command runs: the main thread (quick work, or a child started and left running),
// or off it (a task, a blocking worker, an asynchronous command).
enum class Runs { Main, Task, Worker, Async };

// Any: any JSON value, for arguments whose shape the command checks itself.
enum class ArgType { Text, Bool, Int, TextList, Settings, RebuildRequest, Side, Bindings, Any };

struct Param {
  std::string key;
  ArgType type;
  bool optional = false;  // may be absent or null
};

using Handler = std::function<Result<Value>(App&, const nlohmann::json& args)>;

struct Command {
  std::string name;
  std::vector<Param> params;
  Runs runs = Runs::Main;
  Handler handler;  // empty until the module that answers it is linked
};

class Registry {
 public:
  // The full command surface, every handler still unbound.
  static Registry with_all_commands();

  void add(Command command);
  // Gives a declared command its function; binding an undeclared name is a programming error.
  void bind(const std::string& name, Handler handler);

  const Command* find(const std::string& name) const;
  const std::map<std::string, Command>& commands() const { return commands_; }

  // The command for this name when the arguments fit it; else the text of the refusal, which
  // names the argument (and the path inside it: "save_settings: settings.gamma: ...") and
  // quotes at most 200 characters of any outside text.
  Result<const Command*> check(const std::string& name, const nlohmann::json& args) const;

  // Runs a checked command; an unbound one answers that it is not available yet.
  static Result<Value> run(const Command& command, App& app, const nlohmann::json& args);

  // check, then run.
  Result<Value> call(App& app, const std::string& name, const nlohmann::json& args) const;

 private:
  std::map<std::string, Command> commands_;
};

}  // namespace ec
