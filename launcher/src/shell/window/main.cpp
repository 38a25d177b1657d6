#include "shell/launcher_main.h"
#include "shell/window/window.h"

int main(int argc, char** argv) {
  ec::Args args(argv, argv + argc);
  return ec::run(args, ec::window_runner);
}
