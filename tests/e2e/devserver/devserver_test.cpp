// Drives the development server executable over HTTP, as the page and outside scripts do.
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <regex>
#include <thread>

#include <nlohmann/json.hpp>

#include "support/temp_dir.h"

namespace ec {
namespace {
namespace fs = std::filesystem;
using nlohmann::json;

// The server as a child process with its own HOME; stopped with SIGTERM at the end.
class Server {
 public:
  explicit Server(const fs::path& home, std::vector<std::string> extra = {}) {
    int out[2];
    if (pipe(out) != 0) throw std::runtime_error("pipe");
    pid_ = fork();
    if (pid_ == 0) {
      prctl(PR_SET_PDEATHSIG, SIGKILL);  // gone with a test that crashes
      dup2(out[1], 1);
      close(out[0]);
      setenv("HOME", home.c_str(), 1);
      unsetenv("EC_DEV_TOKEN");
      std::vector<std::string> args{std::getenv("EC_DEVSERVER"), "--port", "0"};
      args.insert(args.end(), extra.begin(), extra.end());
      std::vector<char*> argv;
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      dprintf(2, "exec %s: %s\n", argv[0], strerror(errno));
      _exit(127);
    }
    close(out[1]);
    stdout_ = fdopen(out[0], "r");
    char line[512] = {};
    if (!fgets(line, sizeof line, stdout_)) throw std::runtime_error("the server printed nothing");
    std::smatch m;
    std::string text = line;
    if (!std::regex_match(
            text, m, std::regex(R"(listening http://127\.0\.0\.1:(\d+)/\?token=([0-9a-f]{32})\n)")))
      throw std::runtime_error("unexpected first line: " + text);
    port = std::stoi(m[1]);
    token = m[2];
  }
  ~Server() {
    if (pid_ > 0) stop();
    if (stdout_) fclose(stdout_);
  }
  // Sends SIGTERM and returns the exit status; a server still there after 30 s is killed, so
  // a hang shows as a failure, not as a stalled test run.
  int stop() {
    kill(pid_, SIGTERM);
    int status = 0;
    bool ended = false;
    for (int i = 0; i < 1500 && !ended; ++i) {
      ended = waitpid(pid_, &status, WNOHANG) == pid_;
      if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (!ended) {
      kill(pid_, SIGKILL);
      waitpid(pid_, &status, 0);
    }
    pid_ = -1;
    return status;
  }
  httplib::Result call(const std::string& command, const std::string& body,
                       bool with_token = true) {
    httplib::Client client("127.0.0.1", port);
    httplib::Headers headers;
    if (with_token) headers.emplace("X-EC-Token", token);
    return client.Post(("/ipc/" + command).c_str(), headers, body, "application/json");
  }

  int port = 0;
  std::string token;

 private:
  pid_t pid_ = -1;
  FILE* stdout_ = nullptr;
};

class DevServer : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("EC_DEVSERVER")) GTEST_SKIP() << "EC_DEVSERVER is not set";
  }
  test::TempDir home;
  fs::path settings_file() const {
    return home / "Library/Application Support/ember-crown-recomp/launcher.json";
  }
};

TEST_F(DevServer, SettingsRoundTripByteForByte) {
  Server server(home.path());
  auto got = server.call("get_settings", "");
  ASSERT_TRUE(got);
  ASSERT_EQ(got->status, 200);
  json settings = json::parse(got->body);
  EXPECT_EQ(settings["uiLang"], "pt-BR");
  EXPECT_FALSE(fs::exists(settings_file()));

  settings["uiLang"] = "en";
  settings["sharpen"] = 0.35;
  settings["rebuildSteps"] = {"lift", "build"};
  auto saved = server.call("save_settings", json{{"settings", settings}}.dump());
  ASSERT_EQ(saved->status, 200);
  EXPECT_EQ(saved->body, "null");
  const std::string file = test::read_text(settings_file());
  EXPECT_TRUE(file.starts_with("{\n  \"uiLang\": \"en\",\n")) << file;
  EXPECT_NE(file.find("\n  \"sharpen\": 0.35,\n"), std::string::npos);

  // What comes back saves to the very same bytes.
  json again = json::parse(server.call("get_settings", "")->body);
  EXPECT_EQ(again["sharpen"].dump(), "0.35");
  ASSERT_EQ(server.call("save_settings", json{{"settings", again}}.dump())->status, 200);
  EXPECT_EQ(test::read_text(settings_file()), file);
}

TEST_F(DevServer, RefusesBadCallsWithoutRunningThem) {
  Server server(home.path());
  struct Case {
    std::string command, body;
    bool token;
    int status;
    std::string error;
  } cases[] = {
      {"get_settings", "", false, 403, "forbidden"},
      {"save_settings", R"({"settings": {"uiLang": "en"}})", false, 403, "forbidden"},
      {"get_settings", "[1]", true, 400, "the body is not a JSON object"},
      {"get_settings", "{nope", true, 400, "the body is not a JSON object"},
      {"no_such_command", "{}", true, 400, "unknown command \"no_such_command\""},
      {"play", "{}", true, 400, "play: missing argument \"diagnostic\""},
      {"read_game_log", R"({"max_bytes": 5})", true, 400,
       "read_game_log: unexpected argument \"max_bytes\""},
      {"save_settings", R"({"settings": {"aniso": -1}})", true, 400,
       "save_settings: argument \"settings\" must be a settings record"},
      {"play", R"({"diagnostic": false})", true, 422, "play: not available in this build yet"},
      {"open_url", R"({"url": "https://rpcs3.net/a b"})", true, 422,
       "https://rpcs3.net/a b: not a link this app opens"},
  };
  for (const auto& c : cases) {
    auto r = server.call(c.command, c.body, c.token);
    ASSERT_TRUE(r) << c.command;
    EXPECT_EQ(r->status, c.status) << c.command << " " << c.body;
    EXPECT_EQ(json::parse(r->body).value("error", ""), c.error) << c.command;
  }
  EXPECT_FALSE(fs::exists(settings_file())) << "a refused save_settings wrote the file";
}

TEST_F(DevServer, WrongTokenInTheQueryIsRefusedToo) {
  Server server(home.path());
  httplib::Client client("127.0.0.1", server.port);
  EXPECT_EQ(client.Get("/events?token=0123")->status, 403);
  EXPECT_EQ(client.Post("/ipc/get_settings?token=" + server.token, "", "application/json")->status,
            200);
  EXPECT_EQ(client.Get("/")->status, 200) << "the page itself needs no token";
}

TEST_F(DevServer, StartValuesAreTakenOnce) {
  Server server(home.path(), {"--play", "--view", "saves"});
  EXPECT_EQ(server.call("take_play_request", "")->body, "true");
  EXPECT_EQ(server.call("take_play_request", "")->body, "false");
  EXPECT_EQ(server.call("take_start_view", "")->body, "\"saves\"");
  EXPECT_EQ(server.call("take_start_view", "")->body, "null");
}

TEST_F(DevServer, DeliversEmittedEventsOverServerSentEvents) {
  Server server(home.path());
  std::string received;
  std::mutex mutex;
  std::atomic<bool> connected = false, done = false;
  std::thread reader([&] {
    httplib::Client client("127.0.0.1", server.port);
    client.Get(("/events?token=" + server.token).c_str(), [&](const char* data, size_t n) {
      std::lock_guard lock(mutex);
      received.append(data, n);
      connected = true;
      return !(done = received.find("data: 2") != std::string::npos);
    });
  });
  for (int i = 0; i < 200 && !connected; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(connected);
  httplib::Client client("127.0.0.1", server.port);
  httplib::Headers headers{{"X-EC-Token", server.token}};
  client.Post("/dev/emit", headers, R"({"name": "rebuild-line", "payload": "café ✓"})",
              "application/json");
  client.Post("/dev/emit", headers, R"({"name": "rebuild-exit", "payload": 2})",
              "application/json");
  reader.join();
  EXPECT_NE(received.find("event: rebuild-line\ndata: \"café ✓\"\n\n"), std::string::npos)
      << received;
  EXPECT_LT(received.find("rebuild-line"), received.find("event: rebuild-exit\ndata: 2\n\n"));
}

TEST_F(DevServer, SigtermEndsCleanlyWhileAStreamIsOpen) {
  Server server(home.path());
  std::thread reader([&] {
    httplib::Client client("127.0.0.1", server.port);
    client.Get(("/events?token=" + server.token).c_str(), [](const char*, size_t) { return true; });
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  int status = server.stop();
  reader.join();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

}  // namespace
}  // namespace ec
