// The self-update of a launcher running from an application bundle: the development server,
// linked into a stand-in "Ember Crown Launcher.app", installs a package signed by the real
// minisign tool from a loopback HTTPS feed, restarts into the new bundle and then tells that the
// game was built before the update. Killed at any point of an install, the bundle still starts
// (or, killed between the two renames of a swap without the exchange, starts again once the
// kept old bundle has started). A restart waits for the install. The sources check of a
// launcher whose port's remote never answers: an answer by the deadline, and no git left
// behind, also when the launcher ends during the check.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <regex>
#include <thread>

#include <nlohmann/json.hpp>

#include "support/feed_server.h"
#include "unit/update/silent_remote.h"
#include "support/http_client.h"
#include "support/temp_dir.h"
#include "util/child.h"

namespace ec {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test::read_text;
using test::write_text;
using namespace std::chrono_literals;

const std::string kToken = "update-test-token";
const std::string kBundle = "Ember Crown Launcher.app";
const fs::path kProgram = "Contents/MacOS/ember-crown-devserver";

fs::path devserver() {
  const char* path = std::getenv("EC_DEVSERVER");
  return path ? fs::path(path) : fs::path();
}

// A launcher process started from a bundle, its output read line by line on a thread of its own
// (a restart replaces the program in the same process, which goes on writing there).
class Launcher {
 public:
  Launcher(const fs::path& program, const std::vector<std::pair<std::string, std::string>>& env) {
    int out[2];
    if (::pipe(out) != 0) throw std::runtime_error("pipe");
    pid_ = ::fork();
    if (pid_ == 0) {
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      ::setpgid(0, 0);
      ::dup2(out[1], 1);
      ::close(out[0]);
      ::close(out[1]);  // only as standard output, which the launcher's children do not get
      for (const char* name :
           {"EC_UPDATE_VERSION", "EC_NO_UPDATE_CHECK", "EC_HOST_ROOT", "EC_ROOT", "EC_UPDATE_PAUSE",
            "EC_UPDATE_TIMEOUT", "EC_TEST_NO_EXCHANGE", "EC_SOURCES_FETCH_TIMEOUT"})
        ::unsetenv(name);
      for (const auto& [name, value] : env) ::setenv(name.c_str(), value.c_str(), 1);
      ::execl(program.c_str(), program.c_str(), "--port", "0", nullptr);
      ::_exit(127);
    }
    ::close(out[1]);
    reader_ = std::thread([this, fd = out[0]] {
      char buffer[4096];
      ssize_t n;
      while ((n = ::read(fd, buffer, sizeof buffer)) > 0) {
        std::lock_guard lock(mutex_);
        output_.append(buffer, static_cast<size_t>(n));
        changed_.notify_all();
      }
      ::close(fd);
    });
  }
  ~Launcher() {
    kill(SIGKILL);
    reader_.join();
  }

  // The port of the `nth` "listening" line (1 for the first start, 2 after a restart).
  int port(int nth, std::chrono::seconds limit = 30s) {
    std::unique_lock lock(mutex_);
    int found = 0;
    changed_.wait_for(lock, limit, [&] {
      static const std::regex line(R"(listening http://127\.0\.0\.1:(\d+)/\?token=)" + kToken);
      std::vector<int> ports;
      for (std::sregex_iterator it(output_.begin(), output_.end(), line), end; it != end; ++it)
        ports.push_back(std::stoi((*it)[1]));
      if (static_cast<int>(ports.size()) >= nth) found = ports[nth - 1];
      return found != 0;
    });
    return found;
  }

  // True when the process has ended within the limit (it is reaped then).
  bool ended_within(std::chrono::seconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (pid_ > 0 && std::chrono::steady_clock::now() < until) {
      if (::waitpid(pid_, nullptr, WNOHANG) == pid_) pid_ = -1;
      if (pid_ > 0) std::this_thread::sleep_for(20ms);
    }
    return pid_ <= 0;
  }

  void kill(int sig) {
    if (pid_ <= 0) return;
    ::kill(-pid_, sig);
    ::kill(pid_, sig);
    if (sig == SIGKILL) {
      ::waitpid(pid_, nullptr, 0);
      pid_ = -1;
    }
  }
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  std::thread reader_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::string output_;
};

test::Headers headers() { return {{"Content-Type", "application/json"}, {"X-EC-Token", kToken}}; }

test::HttpReply call(int port, const std::string& command, const json& args = json::object()) {
  return test::http_request(port, "POST", "/ipc/" + command, headers(), args.dump(), 120s);
}

// Sends a call without waiting for its answer (the process may never give one).
std::unique_ptr<test::HttpConnection> send_call(int port, const std::string& command) {
  auto connection = std::make_unique<test::HttpConnection>(port);
  connection->send(test::request_bytes(port, "POST", "/ipc/" + command, headers(), "{}"));
  return connection;
}

bool wait_for_file(const fs::path& path, std::chrono::seconds limit = 60s) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    if (fs::exists(path)) return true;
    std::this_thread::sleep_for(20ms);
  }
  return false;
}

// What the program at the bundle's path answers to --version, and its exit status.
std::pair<int, std::string> bundle_version(const fs::path& bundle) {
  auto ran = run_captured(ChildCommand{{(bundle / kProgram).string(), "--version"}, {}, {}});
  return ran ? std::pair{ran->status, ran->out} : std::pair{-1, ran.error()};
}

struct SelfUpdate : ::testing::Test {
  test::TempDir t;
  std::unique_ptr<test::FeedServer> feed;
  std::unique_ptr<test::SigningKey> key;
  fs::path bundle = t / "Applications" / kBundle;
  fs::path port_dir = t / "port";

  void SetUp() override {
    if (devserver().empty()) GTEST_SKIP() << "EC_DEVSERVER is not set";
    feed = std::make_unique<test::FeedServer>(t / "feed");
    key = std::make_unique<test::SigningKey>(test::make_signing_key(t / "key"));
    install_old_bundle();
    publish_new_release();
    // A game built long before any install here.
    write_text(port_dir / "build/BLUS47001/EmberCrownRecomp", "game");
    fs::last_write_time(port_dir / "build/BLUS47001/EmberCrownRecomp",
                        fs::file_time_type::clock::from_sys(std::chrono::sys_seconds(1000s)));
    write_text(t / "home/Library/Application Support/ember-crown-recomp/launcher.json",
               json{{"portDir", port_dir.string()}}.dump());
  }

  // The running release: the development server itself, linked into the bundle.
  void install_old_bundle() {
    fs::remove_all(bundle);
    fs::create_directories(bundle / kProgram.parent_path());
    std::error_code ec;
    fs::create_hard_link(devserver(), bundle / kProgram, ec);
    if (ec) fs::copy_file(devserver(), bundle / kProgram);
    write_text(bundle / "Contents/Resources/release.txt", "old");
  }

  // Release 0.2.0: a bundle whose program runs the same server as version 0.2.0.
  void publish_new_release() {
    const fs::path fresh = t / "release" / kBundle;
    write_text(fresh / kProgram,
               "#!/bin/sh\nEC_UPDATE_VERSION=0.2.0 exec '" + devserver().string() + "' \"$@\"\n");
    fs::permissions(fresh / kProgram, fs::perms(0755));
    write_text(fresh / "Contents/Resources/release.txt", "new");
    std::string noise(4 << 20, '\0');
    uint32_t x = 7;
    for (char& c : noise) c = static_cast<char>((x = x * 1664525 + 1013904223) >> 24);
    write_text(fresh / "Contents/Resources/data.bin", noise);
    const fs::path package = t / "release.tar.gz";
    test::pack_folder(package, fresh);
    test::FeedRoute route;
    route.file = package;
    feed->route("/pkg/release.tar.gz", route);
    feed->route(
        "/releases/download/updater/latest.json",
        test::answer(200, test::manifest_json("0.2.0", feed->https_base() + "pkg/release.tar.gz",
                                              test::sign_file(*key, package))));
  }

  std::unique_ptr<Launcher> start(std::vector<std::pair<std::string, std::string>> extra = {}) {
    std::vector<std::pair<std::string, std::string>> env{
        {"HOME", (t / "home").string()},
        {"EC_DEV_TOKEN", kToken},
        {"EC_UPDATE_BASE", feed->http_base()},
        {"EC_UPDATE_CA", feed->ca_file().string()},
        {"EC_UPDATE_PUBKEY", key->public_base64()},
    };
    env.insert(env.end(), extra.begin(), extra.end());
    return std::make_unique<Launcher>(bundle / kProgram, env);
  }

  std::vector<fs::path> beside_bundle() {
    std::vector<fs::path> out;
    for (const auto& e : fs::directory_iterator(bundle.parent_path()))
      if (e.path() != bundle) out.push_back(e.path());
    return out;
  }
};

TEST_F(SelfUpdate, InstallsRestartsAndAsksForARebuild) {
  auto launcher = start();
  int port = launcher->port(1);
  ASSERT_NE(port, 0);

  auto before = call(port, "check_updates", {{"online", true}});
  ASSERT_EQ(before.status, 200) << before.body;
  auto app = json::parse(before.body)["app"];
  EXPECT_EQ(app["current"], "0.1.1");
  EXPECT_EQ(app["latest"], "0.2.0");
  EXPECT_EQ(app["newer"], true);
  EXPECT_EQ(app["installBlocker"], nullptr);
  EXPECT_EQ(app["url"], feed->http_base() + "releases/tag/v0.2.0");

  test::HttpConnection events(port);
  events.send(test::request_bytes(port, "GET", "/events?token=" + kToken, {}, std::nullopt));
  auto installed = call(port, "install_update");
  ASSERT_EQ(installed.status, 200) << installed.body;
  EXPECT_EQ(installed.body, R"("0.2.0")");
  const std::string stream = events.read_until(
      [](const std::string& s) { return s.find(R"("phase":"install")") != std::string::npos; },
      10s);
  EXPECT_NE(stream.find("event: update-progress"), std::string::npos);
  EXPECT_NE(stream.find(R"("phase":"download")"), std::string::npos);
  EXPECT_EQ(read_text(bundle / "Contents/Resources/release.txt"), "new");
  EXPECT_TRUE(beside_bundle().empty());
  auto marker = json::parse(
      read_text(t / "home/Library/Application Support/ember-crown-recomp/app-updated.json"));
  EXPECT_EQ(marker["from"], "0.1.1");
  EXPECT_EQ(marker["to"], "0.2.0");

  auto pending = json::parse(call(port, "check_updates", {{"online", false}}).body)["app"];
  EXPECT_EQ(pending["installedPending"], "0.2.0");
  EXPECT_EQ(pending["updatedFrom"], nullptr);
  auto again = call(port, "install_update");
  EXPECT_EQ(again.status, 422);
  EXPECT_EQ(json::parse(again.body)["error"],
            "version 0.2.0 is already installed: restart the app to finish");

  // The restart answers nothing: the process becomes the new bundle's program.
  auto restart = send_call(port, "restart_app");
  const int new_port = launcher->port(2);
  ASSERT_NE(new_port, 0);
  EXPECT_TRUE(restart->closed_within(10s));
  auto after = call(new_port, "check_updates", {{"online", false}});
  ASSERT_EQ(after.status, 200) << after.body;
  auto info = json::parse(after.body);
  EXPECT_EQ(info["builtAt"], 1000);
  EXPECT_EQ(info["app"]["current"], "0.2.0");
  EXPECT_EQ(info["app"]["installedPending"], nullptr);
  EXPECT_EQ(info["app"]["updatedFrom"], "0.1.1");
  EXPECT_EQ(::kill(launcher->pid(), 0), 0);  // the same process
}

TEST_F(SelfUpdate, KilledAnywhereTheBundleStillStarts) {
  struct Case {
    std::string pause;    // where the install stops before the kill
    std::string release;  // what the bundle holds afterwards
  };
  const Case cases[] = {{"download", "old"}, {"unpack", "old"}, {"swap", "new"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pause);
    install_old_bundle();
    const fs::path flag = t / ("paused-" + c.pause);
    auto launcher = start({{"EC_UPDATE_PAUSE", c.pause + ":" + flag.string()}});
    int port = launcher->port(1);
    ASSERT_NE(port, 0);
    auto pending = send_call(port, "install_update");
    ASSERT_TRUE(wait_for_file(flag));
    launcher->kill(SIGKILL);
    EXPECT_EQ(bundle_version(bundle).first, 0);
    EXPECT_EQ(read_text(bundle / "Contents/Resources/release.txt"), c.release);
    EXPECT_EQ(beside_bundle().size(), 1u);  // the staging folder of the killed install
  }
  // The next install clears what a killed one left.
  install_old_bundle();
  auto launcher = start();
  auto installed = call(launcher->port(1), "install_update");
  ASSERT_EQ(installed.status, 200) << installed.body;
  EXPECT_TRUE(beside_bundle().empty());
}

TEST_F(SelfUpdate, KilledDuringAStalledDownload) {
  test::FeedRoute stalled;
  stalled.file = t / "release.tar.gz";
  stalled.stall_after = fs::file_size(t / "release.tar.gz") / 2;
  feed->route("/pkg/release.tar.gz", stalled);
  auto launcher = start();
  auto pending = send_call(launcher->port(1), "install_update");
  const auto until = std::chrono::steady_clock::now() + 30s;
  fs::path package;
  while (package.empty() && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(20ms);
    for (const auto& e : beside_bundle()) {
      std::error_code ec;
      if (fs::file_size(e / "package.tar.gz", ec) >= *stalled.stall_after) package = e;
    }
  }
  ASSERT_FALSE(package.empty());
  launcher->kill(SIGKILL);
  auto [status, out] = bundle_version(bundle);
  EXPECT_EQ(status, 0) << out;
  EXPECT_EQ(read_text(bundle / "Contents/Resources/release.txt"), "old");
}

TEST_F(SelfUpdate, KilledBetweenTheRenamesTheKeptBundleComesBack) {
  // A file system without the exchange: the old bundle moves aside, then the new one in.
  const fs::path flag = t / "paused-between-renames";
  auto launcher = start(
      {{"EC_TEST_NO_EXCHANGE", "1"}, {"EC_UPDATE_PAUSE", "between-renames:" + flag.string()}});
  auto pending = send_call(launcher->port(1), "install_update");
  ASSERT_TRUE(wait_for_file(flag));
  launcher->kill(SIGKILL);
  ASSERT_FALSE(fs::exists(bundle));  // the moment the two renames leave open
  auto staging = beside_bundle();
  ASSERT_EQ(staging.size(), 1u);
  const fs::path kept = staging[0] / kBundle;
  ASSERT_EQ(read_text(kept / "Contents/Resources/release.txt"), "old");

  // The kept bundle is whole and starts (as the Dock finds a moved application); at start it
  // goes back to its place and the killed install's folder goes.
  launcher = std::make_unique<Launcher>(
      kept / kProgram, std::vector<std::pair<std::string, std::string>>{
                           {"HOME", (t / "home").string()}, {"EC_DEV_TOKEN", kToken}});
  const int port = launcher->port(1);
  ASSERT_NE(port, 0);
  EXPECT_EQ(read_text(bundle / "Contents/Resources/release.txt"), "old");
  EXPECT_EQ(bundle_version(bundle).first, 0);
  EXPECT_TRUE(beside_bundle().empty());
}

TEST_F(SelfUpdate, ARestartWaitsForTheInstall) {
  const fs::path flag = t / "paused-download";
  auto launcher = start({{"EC_UPDATE_PAUSE", "download:" + flag.string()}});
  const int port = launcher->port(1);
  auto pending = send_call(port, "install_update");
  ASSERT_TRUE(wait_for_file(flag));
  auto restart = call(port, "restart_app");
  EXPECT_EQ(restart.status, 422);
  EXPECT_EQ(json::parse(restart.body)["error"],
            "an update is being installed: wait for it to finish");
  auto status = call(port, "check_updates", {{"online", false}});  // the same launcher answers
  EXPECT_EQ(status.status, 200);
  launcher->kill(SIGKILL);
  EXPECT_EQ(read_text(bundle / "Contents/Resources/release.txt"), "old");
  EXPECT_EQ(bundle_version(bundle).first, 0);
}

// A launcher whose port folder is a checkout tracking a remote that accepts connections and
// never answers.
struct SourcesCheck : ::testing::Test {
  test::TempDir t;
  test::SilentRemote remote;
  fs::path port_dir = t / "port";

  void SetUp() override {
    if (devserver().empty()) GTEST_SKIP() << "EC_DEVSERVER is not set";
    fs::create_directories(port_dir);
    git({"init", "-q", "-b", "main"});
    write_text(port_dir / "port/game.c", "x");
    git({"add", "."});
    git({"commit", "-q", "-m", "sources"});
    git({"remote", "add", "origin", remote.url("/port.git")});
    git({"update-ref", "refs/remotes/origin/main", "HEAD"});
    git({"branch", "-q", "--set-upstream-to=origin/main"});
    write_text(t / "home/Library/Application Support/ember-crown-recomp/launcher.json",
               json{{"portDir", port_dir.string()}}.dump());
  }
  // Whatever a failing launcher left talking to the remote goes with the test.
  void TearDown() override {
    for (int pid : left_behind()) ::kill(pid, SIGKILL);
  }

  void git(std::vector<std::string> args) {
    ChildCommand c{{"git", "-C", port_dir.string()},
                   std::nullopt,
                   {{"GIT_AUTHOR_NAME", "T"},
                    {"GIT_AUTHOR_EMAIL", "t@x"},
                    {"GIT_COMMITTER_NAME", "T"},
                    {"GIT_COMMITTER_EMAIL", "t@x"},
                    {"GIT_CONFIG_NOSYSTEM", "1"},
                    {"HOME", t.path().string()}}};
    c.argv.insert(c.argv.end(), args.begin(), args.end());
    auto ran = run_captured(c);
    ASSERT_TRUE(ran && ran->status == 0) << (ran ? ran->err : ran.error());
  }

  std::unique_ptr<Launcher> start(std::vector<std::pair<std::string, std::string>> extra = {}) {
    std::vector<std::pair<std::string, std::string>> env{
        {"HOME", (t / "home").string()},
        {"EC_DEV_TOKEN", kToken},
        {"EC_UPDATE_BASE", "http://127.0.0.1:1/"},
        {"GIT_CONFIG_NOSYSTEM", "1"},
    };
    env.insert(env.end(), extra.begin(), extra.end());
    return std::make_unique<Launcher>(devserver(), env);
  }

  // git processes (not zombies) of this checkout or its remote.
  std::vector<int> left_behind() {
    auto found = test::processes_mentioning(remote.url("/"));
    auto more = test::processes_mentioning(port_dir.string());
    found.insert(found.end(), more.begin(), more.end());
    return found;
  }
};

TEST_F(SourcesCheck, ASilentRemoteIsAnsweredByTheDeadline) {
  auto launcher = start({{"EC_SOURCES_FETCH_TIMEOUT", "3"}});
  const int port = launcher->port(1);
  ASSERT_NE(port, 0);
  test::HttpReply reply;
  try {
    reply = call(port, "check_updates", {{"online", true}});
  } catch (const std::exception& e) {
    FAIL() << "no answer: " << e.what();
  }
  ASSERT_EQ(reply.status, 200) << reply.body;
  auto info = json::parse(reply.body);
  EXPECT_EQ(info["sources"]["fetched"], false);
  EXPECT_EQ(info["sources"]["error"], "the sources' remote did not answer within 3 s");
  EXPECT_EQ(info["app"]["checked"], true);
  EXPECT_TRUE(remote.wait_for("/port.git/", 0s));
  EXPECT_EQ(left_behind(), std::vector<int>{});
}

TEST_F(SourcesCheck, NoGitOutlivesALauncherEndedDuringTheCheck) {
  auto launcher = start();  // the full minute for the fetch
  const int port = launcher->port(1);
  ASSERT_NE(port, 0);
  auto check = std::make_unique<test::HttpConnection>(port);
  check->send(test::request_bytes(port, "POST", "/ipc/check_updates", headers(),
                                  json{{"online", true}}.dump()));
  ASSERT_TRUE(remote.wait_for("/port.git/", 30s));
  launcher->kill(SIGTERM);
  ASSERT_TRUE(launcher->ended_within(30s));
  EXPECT_EQ(left_behind(), std::vector<int>{});
}

}  // namespace
}  // namespace ec
