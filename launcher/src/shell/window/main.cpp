/*
 * Answers help and version requests itself; otherwise runs the launcher with the window runner.
 */
#include "shell/launcher_main.h"
#include "shell/window/window.h"

int main(int argc, char** argv) {
  ec::Args args(argv, argv + argc);
  if (auto code = ec::answer_help_or_version(args, "ember-crown-launcher")) return *code;
  return ec::run(args, ec::window_runner);
}
