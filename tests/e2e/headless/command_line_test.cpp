// What both executables answer to "--help" and "--version", with no display and no setup.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "support/temp_dir.h"
#include "util/child.h"

namespace ec {
namespace {

// Runs each executable that the environment names once per flag, without display variables, and
// checks its exit status, an empty stderr and the form of the answer. The runs share one empty
// HOME, so a file left there by either flag shows in the last check.
TEST(CommandLine, BothExecutablesAnswerHelpAndVersion) {
  test::TempDir home;
  for (const char* variable : {"EC_LAUNCHER", "EC_DEVSERVER"}) {
    const char* exe = std::getenv(variable);
    // A variable that is not set leaves its executable out.
    if (!exe) continue;
    for (const char* flag : {"--help", "--version"}) {
      ChildCommand command{{exe, flag},
                           std::nullopt,
                           {{"DISPLAY", std::nullopt},
                            {"WAYLAND_DISPLAY", std::nullopt},
                            {"HOME", home.path().string()}}};
      auto ran = run_captured(command);
      ASSERT_TRUE(ran) << exe;
      EXPECT_EQ(ran->status, 0) << exe << " " << flag << ": " << ran->err;
      EXPECT_EQ(ran->err, "") << exe << " " << flag;
      if (std::string(flag) == "--help") {
        EXPECT_TRUE(ran->out.starts_with("Usage: ")) << ran->out;
        EXPECT_NE(ran->out.find("--prepare"), std::string::npos) << ran->out;
        // Two truth values are compared, so --port must be in the development server's help and
        // must be absent from the launcher's.
        EXPECT_EQ(ran->out.find("--port") != std::string::npos,
                  std::string(variable) == "EC_DEVSERVER")
            << ran->out;
      } else {
        EXPECT_TRUE(ran->out.ends_with(" 0.1.1\n")) << ran->out;
      }
    }
  }
  EXPECT_TRUE(std::filesystem::is_empty(home.path())) << "--help or --version wrote files";
}

}  // namespace
}  // namespace ec
