// The update commands through the registry: check_updates combining the checkout, the build
// and the launcher (the fetch and the feed asked at the same time, neither outliving its
// deadline or the launcher's run), and the refusals of restart_app.

#include <gtest/gtest.h>
#include <unistd.h>

#include <future>

#include "core/app.h"
#include "core/modes.h"
#include "core/paths.h"
#include "silent_remote.h"
#include "support/expect.h"
#include "support/temp_dir.h"
#include "update/commands_update.h"
#include "util/child.h"

namespace ec {
namespace {

namespace fs = std::filesystem;
using test::EnvVar;
using test::TempDir;
using namespace std::chrono_literals;

// Calls the update commands by name through the registry and checks their JSON answers, the child
// processes they leave and their refusals. The fixture points HOME and the update variables at
// harmless values, binds the commands to its App, and call() passes the arguments on.
// make_checkout has to run before track_remote, which needs a commit to point at. Where timing
// matters, a SilentRemote plays a server that holds its connections open, so a test can look at a
// check while it waits.
struct Commands : ::testing::Test {
  TempDir t;
  EnvVar home{"HOME", (t / "home").string()};
  EnvVar root{"EC_ROOT", std::nullopt};
  EnvVar base{"EC_UPDATE_BASE", "http://127.0.0.1:1/"};
  EnvVar checks{"EC_NO_UPDATE_CHECK", std::nullopt};
  EnvVar version{"EC_UPDATE_VERSION", std::nullopt};
  // Declared after the variables, so the App is built once they are in place and destroyed before
  // they are undone.
  App app;
  void SetUp() override { bind_update_commands(app.registry); }
  Result<Value> call(const std::string& name, nlohmann::json args = nlohmann::json::object()) {
    return app.registry.call(app, name, args);
  }

  const fs::path port = t / "port";
  // The return type has to be void because ASSERT_TRUE leaves the function with a plain return.
  void git(std::vector<std::string> args) {
    // Fixed names and dates make the commit independent of the machine; the date 2000 is what
    // sourcesTime is compared with later. GIT_CONFIG_NOSYSTEM keeps the system-wide git settings
    // out.
    ChildCommand c{{"git", "-C", port.string()},
                   std::nullopt,
                   {{"GIT_AUTHOR_NAME", "T"},
                    {"GIT_AUTHOR_EMAIL", "t@x"},
                    {"GIT_COMMITTER_NAME", "T"},
                    {"GIT_COMMITTER_EMAIL", "t@x"},
                    {"GIT_AUTHOR_DATE", "@2000 +0000"},
                    {"GIT_COMMITTER_DATE", "@2000 +0000"},
                    {"GIT_CONFIG_NOSYSTEM", "1"}}};
    c.argv.insert(c.argv.end(), args.begin(), args.end());
    auto ran = run_captured(c);
    ASSERT_TRUE(ran && ran->status == 0) << (ran ? ran->err : ran.error());
  }
  // The port folder: a checkout with one commit under port/ at 2000, chosen in the settings.
  void make_checkout() {
    fs::create_directories(port / "port");
    git({"init", "-q", "-b", "main"});
    test::write_text(port / "port/game.c", "x");
    git({"add", "."});
    git({"commit", "-q", "-m", "sources"});
    // data_root() is asked here, with the fixture's HOME already set.
    test::write_text(data_root() / "launcher.json", R"({"portDir": ")" + port.string() + R"("})");
  }
  // Its branch tracks origin/main, fetched from `url`.
  void track_remote(const std::string& url) {
    git({"remote", "add", "origin", url});
    // This writes the remote-tracking ref by hand, without contacting the url. The ref has to
    // exist before the branch can be told to follow it.
    git({"update-ref", "refs/remotes/origin/main", "HEAD"});
    git({"branch", "-q", "--set-upstream-to=origin/main"});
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
  // The keys are collected in the order they are listed, so the comparison fixes their order as
  // well as their names.
  std::vector<std::string> keys;
  for (const auto& [key, value] : info->items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"sources", "rebuildNeeded", "builtAt", "app"}));
  EXPECT_FALSE(call("check_updates", nlohmann::json::object()));  // "online" is required
}

TEST_F(Commands, CheckOfABuildOlderThanItsSources) {
  make_checkout();
  const fs::path exe = built_game(port);
  test::write_text(exe, "game");
  // The game is dated 1500 and the only commit under port/ 2000. The build is 500 seconds older
  // than its sources, so a rebuild is needed.
  fs::last_write_time(exe, fs::file_time_type::clock::from_sys(
                               std::chrono::sys_seconds(std::chrono::seconds(1500))));
  auto info = call("check_updates", {{"online", false}});
  ASSERT_OK(info);
  EXPECT_EQ((*info)["sources"]["git"], true);
  EXPECT_EQ((*info)["sources"]["sourcesTime"], 2000);
  EXPECT_EQ((*info)["builtAt"], 1500);
  EXPECT_EQ((*info)["rebuildNeeded"], true);
  EXPECT_EQ((*info)["app"]["checked"], false);
}

TEST_F(Commands, ASilentRemoteMeetsTheDeadlineWhileTheFeedIsAsked) {
  // The feed's requests are closed unanswered, but only once the fetch waits at the same time.
  test::SilentRemote remote({.let_go = "/releases/", .with = "/port.git/"});
  EnvVar feed("EC_UPDATE_BASE", remote.url("/"));
  // A short deadline keeps the test quick, and the same number returns in the error text below.
  EnvVar deadline("EC_SOURCES_FETCH_TIMEOUT", "3");
  make_checkout();
  track_remote(remote.url("/port.git"));
  auto info = call("check_updates", {{"online", true}});
  ASSERT_OK(info);
  const auto& sources = (*info)["sources"];
  EXPECT_EQ(sources["git"], true);
  EXPECT_EQ(sources["upstream"], "origin/main");
  EXPECT_EQ(sources["fetched"], false);
  EXPECT_EQ(sources["error"], "the sources' remote did not answer within 3 s");
  // A wait of zero seconds asks whether the fetch has already reached the remote, without giving
  // it more time.
  EXPECT_TRUE(remote.wait_for("/port.git/", 0s));
  EXPECT_TRUE(remote.overlapped());  // the feed did not wait for the fetch
  // A feed that was asked but gave no answer still counts as checked; the failure is in the error
  // member.
  EXPECT_EQ((*info)["app"]["checked"], true);
  EXPECT_TRUE((*info)["app"]["error"].is_string()) << (*info)["app"];
  // The remote's address stands in the children's command lines, so a git or curl still running
  // would be listed here.
  EXPECT_EQ(test::processes_mentioning(remote.url("/")), std::vector<int>{});
  EXPECT_EQ(test::processes_mentioning(port.string()), std::vector<int>{});
}

TEST_F(Commands, TheEndOfTheRunStopsTheChildrenOfAPendingCheck) {
  test::SilentRemote remote;
  EnvVar deadline("EC_SOURCES_FETCH_TIMEOUT", std::nullopt);  // the full minute
  make_checkout();
  track_remote(remote.url("/port.git"));
  // The call blocks on the silent remote, so it needs a thread of its own while this one ends the
  // run.
  auto check = std::async(std::launch::async, [&] {
    return call("check_updates", {{"online", true}});
  });
  // The run may end only once the fetch is under way; earlier, this would be the late check at the
  // end of the test.
  ASSERT_TRUE(remote.wait_for("/port.git/", 30s));
  end_of_run(app);
  // This is looked at before the check's result is collected, so the children must be gone when
  // end_of_run returns, not merely when the check finishes.
  EXPECT_EQ(test::processes_mentioning(remote.url("/")), std::vector<int>{});
  EXPECT_EQ(test::processes_mentioning(port.string()), std::vector<int>{});
  auto info = check.get();
  ASSERT_OK(info);
  EXPECT_EQ((*info)["sources"]["fetched"], false);
  // A check started after the end of the run stops its children at once.
  auto late = call("check_updates", {{"online", true}});
  ASSERT_OK(late);
  // The port folder is still a checkout, but git was stopped before it could say so.
  EXPECT_EQ((*late)["sources"]["git"], false);
}

TEST_F(Commands, RestartIsRefusedWhileSomethingRuns) {
  app.state.updating.set(true);
  EXPECT_ERROR(call("restart_app"), "an update is being installed: wait for it to finish");
  app.state.updating.set(false);
  // This process's own pid certainly belongs to a running process.
  app.state.game_pid.set(::getpid());
  EXPECT_ERROR(call("restart_app"), "blocked:game");
  app.state.game_pid.set(std::nullopt);
  app.state.build_pid.set(::getpid());
  EXPECT_ERROR(call("restart_app"), "blocked:rebuild");
  app.state.build_pid.set(std::nullopt);
  app.state.setup_pid.set(::getpid());
  // A running setup is refused with the same word as a running build.
  EXPECT_ERROR(call("restart_app"), "blocked:rebuild");
}

TEST(RestartProgram, TheSamePathInsideTheBundle) {
  TempDir t;
  const fs::path bundle = t / "Ember Crown Launcher.app";
  fs::create_directories(bundle / "Contents/MacOS");
  EXPECT_EQ(restart_program({bundle / "Contents/MacOS/launcher", {"launcher"}}),
            bundle / "Contents/MacOS/launcher");
  // A program outside a bundle is also restarted from its own path, and an empty argument list
  // does no harm.
  EXPECT_EQ(restart_program({t / "build/launcher", {}}), t / "build/launcher");
}

}  // namespace
}  // namespace ec
