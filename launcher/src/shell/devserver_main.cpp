/*
 * Starts the development server as a program of its own: a help or version request ends it first,
 * bad options exit with 2, otherwise the exit code is run_devserver's.
 */
#include <fmt/format.h>

#include <cstdio>

#include "shell/devserver.h"
#include "shell/launcher_main.h"

int main(int argc, char** argv) {
  ec::Args args(argv, argv + argc);
  constexpr const char* kServerOptions =
      "  --port N, --port=N         the loopback port to serve on (0 or none: a free one)\n";
  if (auto code = ec::answer_help_or_version(args, "ember-crown-devserver", kServerOptions))
    return *code;
  auto options = ec::parse_devserver_args(args);
  if (!options) {
    fmt::print(stderr, "ember-crown-devserver: {}\n", options.error());
    return 2;
  }
  return ec::run_devserver(*options);
}
