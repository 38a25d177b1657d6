// The update commands through the registry: check_updates combining the checkout, the build
// and the launcher, and the refusals of restart_app.

#include <gtest/gtest.h>
#include <unistd.h>

#include "core/app.h"
#include "core/paths.h"
#include "support/expect.h"
#include "support/temp_dir.h"
#include "update/commands_update.h"
#include "util/child.h"

namespace ec {
namespace {

namespace fs = std::filesystem;
using test::EnvVar;
using test::TempDir;

struct Commands : ::testing::Test {
  TempDir t;
  EnvVar home{"HOME", (t / "home").string()};
  EnvVar root{"EC_ROOT", std::nullopt};
  EnvVar base{"EC_UPDATE_BASE", "http://127.0.0.1:1/"};
  EnvVar checks{"EC_NO_UPDATE_CHECK", std::nullopt};
  EnvVar version{"EC_UPDATE_VERSION", std::nullopt};
  App app;
  void SetUp() override { bind_update_commands(app.registry); }
  Result<Value> call(const std::string& name, nlohmann::json args = nlohmann::json::object()) {
    return app.registry.call(app, name, args);
  }
};

TEST_F(Commands, CheckWithoutAPortFolder) {
  auto info = call("check_updates", {{"online", false}});
  ASSERT_OK(info);
  EXPECT_EQ((*info)["sources"]["git"], false);
  EXPECT_EQ((*info)["builtAt"], nullptr);
  EXPECT_EQ((*info)["rebuildNeeded"], false);
  EXPECT_EQ((*info)["app"]["current"], "0.1.1");
  EXPECT_EQ((*info)["app"]["installBlocker"], "dev");
  std::vector<std::string> keys;
  for (const auto& [key, value] : info->items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"sources", "rebuildNeeded", "builtAt", "app"}));
  EXPECT_FALSE(call("check_updates", nlohmann::json::object()));  // "online" is required
}

TEST_F(Commands, CheckOfABuildOlderThanItsSources) {
  const fs::path port = t / "port";
  fs::create_directories(port / "port");
  auto git = [&](std::vector<std::string> args) {
    ChildCommand c{{"git", "-C", port.string()},
                   std::nullopt,
                   {{"GIT_AUTHOR_NAME", "T"},
                    {"GIT_AUTHOR_EMAIL", "t@x"},
                    {"GIT_COMMITTER_NAME", "T"},
                    {"GIT_COMMITTER_EMAIL", "t@x"},
                    {"GIT_AUTHOR_DATE", "@2000 +0000"},
                    {"GIT_COMMITTER_DATE", "@2000 +0000"}}};
    c.argv.insert(c.argv.end(), args.begin(), args.end());
    auto ran = run_captured(c);
    ASSERT_TRUE(ran && ran->status == 0) << (ran ? ran->err : ran.error());
  };
  git({"init", "-q", "-b", "main"});
  test::write_text(port / "port/game.c", "x");
  git({"add", "."});
  git({"commit", "-q", "-m", "sources"});
  const fs::path exe = built_game(port);
  test::write_text(exe, "game");
  fs::last_write_time(exe, fs::file_time_type::clock::from_sys(
                               std::chrono::sys_seconds(std::chrono::seconds(1500))));
  test::write_text(data_root() / "launcher.json", R"({"portDir": ")" + port.string() + R"("})");
  auto info = call("check_updates", {{"online", false}});
  ASSERT_OK(info);
  EXPECT_EQ((*info)["sources"]["git"], true);
  EXPECT_EQ((*info)["sources"]["sourcesTime"], 2000);
  EXPECT_EQ((*info)["builtAt"], 1500);
  EXPECT_EQ((*info)["rebuildNeeded"], true);
  EXPECT_EQ((*info)["app"]["checked"], false);
}

TEST_F(Commands, RestartIsRefusedWhileSomethingRuns) {
  app.state.updating.set(true);
  EXPECT_ERROR(call("restart_app"), "an update is being installed: wait for it to finish");
  app.state.updating.set(false);
  app.state.game_pid.set(::getpid());
  EXPECT_ERROR(call("restart_app"), "blocked:game");
  app.state.game_pid.set(std::nullopt);
  app.state.build_pid.set(::getpid());
  EXPECT_ERROR(call("restart_app"), "blocked:rebuild");
  app.state.build_pid.set(std::nullopt);
  app.state.setup_pid.set(::getpid());
  EXPECT_ERROR(call("restart_app"), "blocked:rebuild");
}

TEST(RestartProgram, TheSamePathInsideTheBundle) {
  TempDir t;
  const fs::path bundle = t / "Ember Crown Launcher.app";
  fs::create_directories(bundle / "Contents/MacOS");
  EXPECT_EQ(restart_program({bundle / "Contents/MacOS/launcher", {"launcher"}}),
            bundle / "Contents/MacOS/launcher");
  EXPECT_EQ(restart_program({t / "build/launcher", {}}), t / "build/launcher");
}

}  // namespace
}  // namespace ec
