#pragma once
// The development server: the launcher's commands and events over loopback HTTP.

#include <optional>
#include <string>

#include "core/modes.h"
#include "util/result.h"

namespace ec {

struct DevServerOptions {
  int port = 0;        // 0 picks a free port
  std::string token;   // the secret every /ipc and /events request must carry
  Args launcher_args;  // program path first, then the launcher's own options
};

// Parses "--port N" / "--port=N" out of the arguments; the rest are the launcher's options.
Result<DevServerOptions> parse_devserver_args(const Args& args);

// The token: EC_DEV_TOKEN when set and not empty, else 32 random hexadecimal digits.
std::string devserver_token();

// Runs until SIGINT or SIGTERM, then runs the end-of-run hook; returns the exit code.
int run_devserver(const DevServerOptions& options);

}  // namespace ec
