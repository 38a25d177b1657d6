#include <fmt/format.h>

#include <cstdio>

#include "shell/devserver.h"

int main(int argc, char** argv) {
  ec::Args args(argv, argv + argc);
  auto options = ec::parse_devserver_args(args);
  if (!options) {
    fmt::print(stderr, "ember-crown-devserver: {}\n", options.error());
    return 2;
  }
  return ec::run_devserver(*options);
}
