#include "shell/launcher_main.h"

#include <fmt/format.h>

#include <cstdio>

#include "setup/headless.h"

namespace ec {
namespace {

// The exit code of a headless mode that this build cannot run (the launcher's own failure).
constexpr int kLauncherFailure = 46;

int not_available(const char* what) {
  fmt::print(stderr, "[launcher] {} is not available in this build yet\n", what);
  return kLauncherFailure;
}

int play_direct(const std::optional<std::string>&) {
  return not_available("direct play (--play with RECOMPLAUNCHER=1)");
}

}  // namespace

int run(const Args& args, const WindowRunner& window) {
  RunMode m = mode(args, direct_play_requested());
  switch (m.kind) {
    case ModeKind::Setup:
      return prepare_main(m.game);
    case ModeKind::DirectPlay:
      return play_direct(m.game);
    case ModeKind::Window:
      return window(args, m.game);
  }
  return kLauncherFailure;
}

}  // namespace ec
