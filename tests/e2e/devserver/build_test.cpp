// The build commands through the development server: events over Server-Sent Events, cancel,
// and the end-of-run hook stopping a rebuild while a running game is left alone.
#include <gtest/gtest.h>
#include <httplib.h>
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
  void TearDown() override {
    if (server_pid > 0) {
      kill(server_pid, SIGKILL);
      waitpid(server_pid, nullptr, 0);
    }
    if (reader.joinable()) reader.join();
  }

  void start_server(std::vector<std::pair<std::string, std::string>> env = {}) {
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    server_pid = fork();
    if (server_pid == 0) {
      prctl(PR_SET_PDEATHSIG, SIGKILL);  // gone with a test that crashes
      dup2(out[1], 1);
      setenv("HOME", home.path().c_str(), 1);
      setenv("EC_HOST_ROOT", host.root().c_str(), 1);
      setenv("PATH", host.path_env().c_str(), 1);
      setenv("EC_DEV_TOKEN", "t0k3n", 1);
      for (auto& [k, v] : env) setenv(k.c_str(), v.c_str(), 1);
      execl(std::getenv("EC_DEVSERVER"), "ember-crown-devserver", "--port", "0",
            static_cast<char*>(nullptr));
      dprintf(2, "exec %s: %s\n", std::getenv("EC_DEVSERVER"), strerror(errno));
      _exit(127);
    }
    close(out[1]);
    char line[256] = {};
    FILE* f = fdopen(out[0], "r");
    ASSERT_TRUE(fgets(line, sizeof line, f));
    std::smatch m;
    std::string text = line;
    ASSERT_TRUE(std::regex_search(text, m, std::regex(R"(127\.0\.0\.1:(\d+)/)"))) << text;
    http_port = std::stoi(m[1]);
    reader = std::thread([this] {
      httplib::Client client("127.0.0.1", http_port);
      client.set_read_timeout(60);
      client.Get("/events?token=t0k3n", [this](const char* data, size_t n) {
        std::lock_guard lock(mutex);
        events.append(data, n);
        return true;
      });
    });
  }

  httplib::Result call(const std::string& command, const json& args = json::object()) {
    httplib::Client client("127.0.0.1", http_port);
    return client.Post(("/ipc/" + command).c_str(), {{"X-EC-Token", "t0k3n"}}, args.dump(),
                       "application/json");
  }

  // The server's wait status once it has ended; nothing (and the server killed) after `seconds`.
  std::optional<int> wait_server_exit(int seconds) {
    int status = 0;
    for (int i = 0; i < seconds * 50; ++i) {
      if (waitpid(server_pid, &status, WNOHANG) == server_pid) {
        server_pid = -1;
        return status;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return std::nullopt;  // TearDown kills it
  }

  // Waits until the event text holds `needle`; returns the text.
  std::string wait_for(const std::string& needle, int seconds = 30) {
    for (int i = 0; i < seconds * 50; ++i) {
      {
        std::lock_guard lock(mutex);
        if (events.find(needle) != std::string::npos) return events;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    std::lock_guard lock(mutex);
    ADD_FAILURE() << "no \"" << needle << "\" in:\n" << events;
    return events;
  }

  test::TempDir dir;
  test::TempDir home;
  test::StandinHost host{dir / "mac"};
  fs::path port = dir / "port";
  pid_t server_pid = -1;
  int http_port = 0;
  std::thread reader;
  std::mutex mutex;
  std::string events;
};

TEST_F(BuildOverHttp, RebuildStreamsItsLinesThenItsExit) {
  start_server({{"EC_STANDIN_LINES", "2"}});
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  auto r = call("start_rebuild", {{"req", {{"steps", json::array({"lift"})}, {"jobs", nullptr}}}});
  ASSERT_TRUE(r);
  ASSERT_EQ(r->status, 200) << r->body;
  std::string text = wait_for("event: rebuild-exit\ndata: 0\n");
  EXPECT_NE(text.find("event: rebuild-line\ndata: \"==> lift\"\n"), std::string::npos) << text;
  EXPECT_LT(text.find("==> lift"), text.find("event: rebuild-exit"));
  EXPECT_EQ(call("get_settings")->status, 200);
}

TEST_F(BuildOverHttp, CancelEndsTheRunAndASecondRunIsRefusedMeanwhile) {
  start_server({{"EC_STANDIN_SLEEP", "30"}});
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  ASSERT_EQ(call("start_rebuild", {{"req", {{"steps", json::array({"lift"})}}}})->status, 200);
  wait_for("==> lift");
  auto second = call("start_rebuild", {{"req", {{"steps", json::array({"lift"})}}}});
  EXPECT_EQ(second->status, 422);
  EXPECT_EQ(json::parse(second->body)["error"], "a rebuild is already running");
  ASSERT_EQ(call("cancel_rebuild")->status, 200);
  wait_for("event: rebuild-exit\ndata: -1\n");
}

TEST_F(BuildOverHttp, EndOfRunStopsTheRebuildButNotTheGame) {
  start_server({{"EC_STANDIN_SLEEP", "30"}});
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  ASSERT_EQ(call("start_rebuild", {{"req", {{"steps", json::array({"lift"})}}}})->status, 200);
  wait_for("==> lift");
  // A game started outside the launcher's process groups, as the play session starts it.
  pid_t game = fork();
  if (game == 0) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);  // gone with a test that crashes
    setpgid(0, 0);
    setenv("EC_STANDIN_GAME_SLEEP", "30", 1);
    std::string exe = (port / "build/BLUS47001/EmberCrownRecomp").string();
    execl(exe.c_str(), exe.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  // The rebuild's process group: the one child of the server that leads its own group.
  std::vector<pid_t> groups;
  for (auto& entry : fs::directory_iterator("/proc")) {
    std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string stat = test::read_text(entry.path() / "stat");
    auto close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(stat.substr(close + 2));
    char state;
    pid_t ppid, pgid;
    rest >> state >> ppid >> pgid;
    if (ppid == server_pid && pgid == std::stoi(name)) groups.push_back(pgid);
  }
  ASSERT_EQ(groups.size(), 1u) << "expected one child process group of the server";
  kill(server_pid, SIGTERM);
  auto status = wait_server_exit(30);
  ASSERT_TRUE(status) << "the server did not end within 30 s of SIGTERM";
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status;
  bool group_gone = false;
  for (int i = 0; i < 250 && !group_gone; ++i) {
    group_gone = kill(-groups[0], 0) != 0;
    if (!group_gone) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_TRUE(group_gone) << "the rebuild's process group outlived the server";
  EXPECT_EQ(waitpid(game, nullptr, WNOHANG), 0) << "the game ended with the launcher";
  kill(game, SIGKILL);
  waitpid(game, nullptr, 0);
}

}  // namespace
}  // namespace ec
