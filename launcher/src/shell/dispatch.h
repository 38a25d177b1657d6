#pragma once
// The one way a transport calls a command: check the arguments, run the command where the
// registry says, and tell apart a refused call from a failed command.

#include <string>

#include <nlohmann/json.hpp>

#include "core/app.h"

namespace ec {

enum class Outcome { Ok, BadRequest, Failed };

struct CallResult {
  Outcome outcome;
  Value value;  // the result, or the error text
};

// Checks a call without running it: the command, or a BadRequest result.
Result<const Command*> check_call(const App& app, const std::string& name,
                                  const nlohmann::json& args);

// Runs a checked command on the calling thread.
CallResult run_checked(App& app, const Command& command, const nlohmann::json& args);

// Binds every command and service this build has: the composition root of both executables.
void assemble(App& app);

}  // namespace ec
