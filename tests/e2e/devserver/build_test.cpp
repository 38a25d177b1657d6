// The build commands through the development server: events over Server-Sent Events, cancel,
// and the end-of-run hook stopping a rebuild while a running game is left alone.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <optional>
#include <regex>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "server_process.h"
#include "support/standin_host.h"
#include "support/standin_port.h"
#include "support/temp_dir.h"

namespace ec {
namespace {
namespace fs = std::filesystem;
using nlohmann::json;

class BuildOverHttp : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("EC_DEVSERVER")) GTEST_SKIP() << "EC_DEVSERVER is not set";
    test::write_standin_scripts(port);
    test::write_standin_builds(port);
    test::write_text(home / "Library/Application Support/ember-crown-recomp/launcher.json",
                     json{{"portDir", port.string()}}.dump());
  }

  void start_server(std::vector<std::pair<std::string, std::string>> env = {}) {
    env.emplace_back("EC_HOST_ROOT", host.root().string());
    env.emplace_back("PATH", host.path_env());
    server = std::make_unique<test::ServerProcess>(
        test::ServerOptions{home.path(), {}, std::move(env), "t0k3n"});
    events = std::make_unique<test::EventReader>(*server);
  }

  test::HttpReply call(const std::string& command, const json& args = json::object()) {
    return server->call(command, args);
  }

  test::TempDir dir;
  test::TempDir home;
  test::StandinHost host{dir / "mac"};
  fs::path port = dir / "port";
  std::unique_ptr<test::ServerProcess> server;
  std::unique_ptr<test::EventReader> events;
};

TEST_F(BuildOverHttp, RebuildStreamsItsLinesThenItsExit) {
  start_server({{"EC_STANDIN_LINES", "2"}});
  auto r = call("start_rebuild", {{"req", {{"steps", json::array({"lift"})}, {"jobs", nullptr}}}});
  ASSERT_EQ(r.status, 200) << r.body;
  // The newline after 0 makes the match cover the whole data line. The text returned is searched
  // below for what came before the exit.
  std::string text = events->wait_for("event: rebuild-exit\ndata: 0\n");
  EXPECT_NE(text.find("event: rebuild-line\ndata: \"==> lift\"\n"), std::string::npos) << text;
  // A missing line would give npos, the largest value, so this fails then too.
  EXPECT_LT(text.find("==> lift"), text.find("event: rebuild-exit"));
  EXPECT_EQ(call("get_settings").status, 200);
}

TEST_F(BuildOverHttp, CancelEndsTheRunAndASecondRunIsRefusedMeanwhile) {
  start_server({{"EC_STANDIN_SLEEP", "30"}});
  ASSERT_EQ(call("start_rebuild", {{"req", {{"steps", json::array({"lift"})}}}}).status, 200);
  // Seeing the first run's output shows it is under way before the second request, which must be
  // refused for that reason.
  events->wait_for("==> lift");
  auto second = call("start_rebuild", {{"req", {{"steps", json::array({"lift"})}}}});
  EXPECT_EQ(second.status, 422);
  EXPECT_EQ(json::parse(second.body)["error"], "a rebuild is already running");
  ASSERT_EQ(call("cancel_rebuild").status, 200);
  // A cancelled run reports -1, where a completed one reports 0.
  events->wait_for("event: rebuild-exit\ndata: -1\n");
}

TEST_F(BuildOverHttp, EndOfRunStopsTheRebuildButNotTheGame) {
  start_server({{"EC_STANDIN_SLEEP", "30"}});
  ASSERT_EQ(call("start_rebuild", {{"req", {{"steps", json::array({"lift"})}}}}).status, 200);
  events->wait_for("==> lift");
  // A game started outside the launcher's process groups, as the play session starts it.
  pid_t game = fork();
  if (game == 0) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);  // gone with a test that crashes
    // Leading its own group gives the game a group id equal to its pid, which the kill of -game at
    // the end relies on.
    setpgid(0, 0);
    setenv("EC_STANDIN_GAME_SLEEP", "30", 1);
    std::string exe = (port / "build/BLUS47001/EmberCrownRecomp").string();
    execl(exe.c_str(), exe.c_str(), static_cast<char*>(nullptr));
    // Reached only when execl fails; it keeps the forked copy from running on through the test.
    _exit(127);
  }
  // The rebuild's process group: the one child of the server that leads its own group.
  std::vector<pid_t> groups;
  for (auto& entry : fs::directory_iterator("/proc")) {
    std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string stat = test::read_text(entry.path() / "stat");
    // The command name stands in parentheses and may itself hold spaces or ')', so the last ')' is
    // the one that ends it. In "42 (a) b) S 7 42" the text from two characters past it is "S 7
    // 42": state S, parent 7, group 42.
    auto close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(stat.substr(close + 2));
    char state;
    pid_t ppid, pgid;
    rest >> state >> ppid >> pgid;
    // A group leader's group id is its own pid. With server pid 7, process 42 above is taken; a
    // child of 42 has another parent and is not, nor is the game, which is the test's own child.
    if (ppid == server->pid() && pgid == std::stoi(name)) groups.push_back(pgid);
  }
  // Must hold before groups[0] is used below.
  ASSERT_EQ(groups.size(), 1u) << "expected one child process group of the server";
  auto status = server->stop();
  ASSERT_TRUE(status) << "the server did not end within 30 s of SIGTERM";
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status;
  bool group_gone = false;
  // Polls for up to 250 times 20 ms, about 5 s, since killed processes stay visible until they are
  // reaped.
  for (int i = 0; i < 250 && !group_gone; ++i) {
    // Signal 0 delivers nothing and only asks whether the group still has a process.
    group_gone = kill(-groups[0], 0) != 0;
    if (!group_gone) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_TRUE(group_gone) << "the rebuild's process group outlived the server";
  // With WNOHANG, 0 means the child exists and has not ended; its pid would mean it had.
  EXPECT_EQ(waitpid(game, nullptr, WNOHANG), 0) << "the game ended with the launcher";
  kill(-game, SIGKILL);  // the stand-in game and its sleep
  // Collects the killed game so that no zombie stays behind in the test process.
  waitpid(game, nullptr, 0);
}

}  // namespace
}  // namespace ec
