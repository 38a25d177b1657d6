// The release pipeline end to end, with the real pieces: a key pair made by minisign;
// tools/bundle.sh installs version 0.1.5 of the launcher, built with that key, into an
// Applications folder; tools/release.sh makes 0.2.0 from the same tree into a feed folder that
// a loopback HTTPS server serves; the installed launcher (the bundle's development server) finds
// it, verifies, installs and restarts into it. A release signed with another key is refused.
// Both scripts run on this build folder, which has test hooks (the installed launcher trusts the
// test server's certificate through EC_UPDATE_CA).

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <map>
#include <mutex>
#include <regex>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "core/config.h"
#include "support/feed_server.h"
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

// Follows a release from the scripts to a launcher that has updated itself. The Release tests
// share one World, which holds the keys, the feed server, an installed 0.1.5 and the 0.2.0 release
// made twice. The first test drives a Launcher over HTTP through check, install and restart, and
// so changes the installed bundle and adds 0.3.0 to one feed; the later ones read the packages,
// and the last compares the build folder with its earlier state. The ReleaseScript tests need no
// World: they run the script with keys of their own and look at what it refuses or prints.
const std::string kToken = "release-test-token";
const std::string kBundle = "Ember Crown Launcher.app";
// The development server and not the launcher beside it, because the tests steer the installed
// application through HTTP calls.
const fs::path kProgram = "Contents/MacOS/ember-crown-devserver";
const char* kPython = "/usr/bin/python3";  // Debian's, beside python3-pil

// An unset variable gives an empty path, which the suites take as the sign to skip.
fs::path env_path(const char* name) {
  const char* value = std::getenv(name);
  return value ? fs::path(value) : fs::path();
}
fs::path source_dir() { return env_path("EC_SOURCE_DIR"); }
fs::path binary_dir() { return env_path("EC_BINARY_DIR"); }

// A program that could not be started comes back as status -1 with the reason in `err`, so callers
// have one thing to check. An empty `cwd` leaves the child in the test's own folder.
Ran run(Argv argv, const fs::path& cwd = {}) {
  ChildCommand command{std::move(argv), std::nullopt, {}};
  if (!cwd.empty()) command.cwd = cwd;
  auto ran = run_captured(command);
  if (!ran) return Ran{-1, "", ran.error()};
  return *ran;
}

// "0.2.0" gives "ember-crown-launcher-0.2.0-darwin-aarch64.app.tar.gz". The same name is expected
// in the feed folder, in the manifest's address and in the signature's comment.
std::string package_name(const std::string& version) {
  return "ember-crown-launcher-" + version + "-darwin-aarch64.app.tar.gz";
}

// `what` picks the kind of answer, "plist" or "package". A failed run throws with the script's
// stderr, so a test never goes on comparing with an empty document.
json inspect(const std::string& what, const fs::path& file) {
  auto ran = run(
      {kPython, (source_dir() / "tests/e2e/release/read_back.py").string(), what, file.string()});
  if (ran.status != 0) throw std::runtime_error(what + " " + file.string() + ": " + ran.err);
  return json::parse(ran.out);
}

// The key id minisign writes into a public key's comment.
std::string key_id(const test::SigningKey& key) {
  // "untrusted comment: minisign public key 93766856D43CD1A": minisign writes the id without
  // leading zeros, so it may be shorter than 16 digits.
  std::string head = read_text(key.public_file);
  // The search for the last blank starts at the end of the first line, so the key on the second
  // line plays no part. In the example above the blank is at 38, so the id starts at 39 and runs
  // to 54, which is 15 digits.
  const size_t end = head.find('\n');
  const size_t start = head.rfind(' ', end) + 1;
  return head.substr(start, end - start);
}

// Every file and folder under `root` with its mode and contents, to tell whether a tree changed.
std::map<std::string, std::string> tree(const fs::path& root) {
  std::map<std::string, std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    // lstat describes a symbolic link itself, so a file replaced by a link shows as a changed
    // mode.
    struct stat st {};
    ::lstat(e.path().c_str(), &st);
    // Mode and contents only; a file written again with the same bytes counts as unchanged.
    std::string entry = std::to_string(st.st_mode);
    if (e.is_regular_file()) entry += ":" + read_text(e.path());
    out[fs::relative(e.path(), root).string()] = entry;
  }
  return out;
}

// Text with every run of white space made one blank, for comparing wrapped and unwrapped notes.
std::string words(const std::string& text) {
  // Reading word by word drops line breaks and indents: "a fix\n  was made" becomes "a fix was
  // made".
  std::istringstream in(text);
  std::string word, out;
  while (in >> word) out += (out.empty() ? "" : " ") + word;
  return out;
}

// The version's section of the project's CHANGELOG.md, else its "Unreleased" section.
std::string changelog_section(const std::string& version) {
  std::ifstream in(source_dir() / "CHANGELOG.md");
  std::map<std::string, std::string> sections;
  std::string line, current;
  // Takes the name with or without brackets and ignores what follows: "## [0.3.0] - 2025-01-02"
  // gives "0.3.0".
  static const std::regex heading(R"(^##\s*\[?([^\]\s]+)\]?.*)");
  std::smatch m;
  while (std::getline(in, line)) {
    if (std::regex_match(line, m, heading))
      current = m[1];
    else if (!current.empty() && !line.starts_with("["))
      sections[current] += line + "\n";
  }
  // A section that is there but has no words counts as absent. With no "Unreleased" section
  // either, the result is empty.
  auto found = sections.find(version);
  return words(found != sections.end() && !words(found->second).empty() ? found->second
                                                                        : sections["Unreleased"]);
}

// A launcher started from the installed bundle, its output read on a thread of its own (a
// restart replaces the program in the same process, which goes on writing there).
class Launcher {
 public:
  // Forks the program with its stdout on a pipe. The child gets a process group of its own, so the
  // destructor can end whatever it started, and "--port 0" lets the system choose a port, which
  // port() reads from the output.
  Launcher(const fs::path& program, const std::vector<std::pair<std::string, std::string>>& env) {
    int out[2];
    if (::pipe(out) != 0) throw std::runtime_error("pipe");
    pid_ = ::fork();
    if (pid_ == 0) {
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      ::setpgid(0, 0);
      ::dup2(out[1], 1);
      ::close(out[0]);
      // The bundle's own feed address and key, not a test's.
      for (const char* name :
           {"EC_UPDATE_BASE", "EC_UPDATE_PUBKEY", "EC_UPDATE_VERSION", "EC_NO_UPDATE_CHECK",
            "EC_HOST_ROOT", "EC_ROOT", "EC_UPDATE_PAUSE", "EC_UPDATE_TIMEOUT"})
        ::unsetenv(name);
      // Applied after the removals, so a test can still set one of those names on purpose.
      for (const auto& [name, value] : env) ::setenv(name.c_str(), value.c_str(), 1);
      ::execl(program.c_str(), program.c_str(), "--port", "0", nullptr);
      ::_exit(127);
    }
    ::close(out[1]);
    // Started in the constructor's body, when the mutex, the condition and the text it uses, all
    // declared after the thread, already exist. The loop ends when the last process holding the
    // pipe's writing end has closed it.
    reader_ = std::thread([this, fd = out[0]] {
      char buffer[4096];
      ssize_t n;
      while ((n = ::read(fd, buffer, sizeof buffer)) > 0) {
        // `output_` is shared with port(), so it is only touched under the lock; the wake-up makes
        // port() search again.
        std::lock_guard lock(mutex_);
        output_.append(buffer, static_cast<size_t>(n));
        changed_.notify_all();
      }
      ::close(fd);
    });
  }
  ~Launcher() {
    ::kill(-pid_, SIGKILL);
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    // Comes after the kills: while the program lives the pipe stays open, and the join would wait
    // for it.
    reader_.join();
  }

  // The port of the `nth` "listening" line (1 for the first start, 2 after a restart).
  int port(int nth) {
    std::unique_lock lock(mutex_);
    int found = 0;
    // Searches the whole output again at each wake-up, so the count starts from the first line and
    // port(1) stays the first start's port. The pattern runs on beyond the digits to the token, so
    // a line that has arrived only in part cannot give a shortened number. After 60 seconds
    // without the line the result is 0.
    changed_.wait_for(lock, 60s, [&] {
      static const std::regex line(R"(listening http://127\.0\.0\.1:(\d+)/\?token=)" + kToken);
      int seen = 0;
      for (std::sregex_iterator it(output_.begin(), output_.end(), line), end; it != end; ++it)
        if (++seen == nth) found = std::stoi((*it)[1]);
      return found != 0;
    });
    return found;
  }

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

// Asks the launcher to restart and answers the port it listens on then: the restart answers
// nothing, the process becomes the new bundle's program.
int restart(Launcher& launcher, int port, int nth) {
  // Sends without waiting for a reply, which would not come. The connection stays open until the
  // new port is known, as it is closed only when this function returns.
  test::HttpConnection connection(port);
  connection.send(test::request_bytes(port, "POST", "/ipc/restart_app", headers(), "{}"));
  return launcher.port(nth);
}

// Asks the feed itself ("online") and returns only the launcher's part of the answer. A refused
// call throws, so the caller never reads fields from an error body.
json app_update(int port) {
  auto reply = call(port, "check_updates", {{"online", true}});
  if (reply.status != 200) throw std::runtime_error("check_updates: " + reply.body);
  return json::parse(reply.body)["app"];
}

// What one run of the scripts and the feed share: made once for every test here, since each
// bundle costs a configure and two links.
struct World {
  // First, because the paths below and the keys are made inside it; for the same reason it is the
  // last to be destroyed, after the feed server.
  test::TempDir t;
  std::unique_ptr<test::FeedServer> feed;
  test::SigningKey maintainer, stranger;
  fs::path applications = t / "Applications";
  fs::path bundle = applications / kBundle;
  fs::path feed_dir = t / "feed";
  // The same 0.2.0 made a second time. It stays as it is, while `feed_dir` receives 0.3.0 in the
  // first test, so checks of the newest manifest read this one.
  fs::path feed_again = t / "feed-again";
  std::string commit_time;
  std::map<std::string, std::string> build_before;  // the build folder's settings beforehand
  std::string error;                                // why the world could not be made

  // The build folder's values that the scripts set for one bundle, and its own program.
  static std::map<std::string, std::string> build_state() {
    // Cache lines have the form NAME:TYPE=value; the name up to the colon becomes the key and the
    // whole line the value, so a changed type shows as well.
    std::map<std::string, std::string> state;
    std::ifstream cache(binary_dir() / "CMakeCache.txt");
    for (std::string line; std::getline(cache, line);)
      if (line.starts_with("EC_")) state[line.substr(0, line.find(':'))] = line;
    for (const char* header : {"generated/build_values.h", "bundle/generated/build_values.h"})
      state[header] = read_text(binary_dir() / header);
    auto version = run({(binary_dir() / "ember-crown-devserver").string(), "--version"});
    state["ember-crown-devserver --version"] = version.out;
    struct stat st {};
    ::stat((binary_dir() / "ember-crown-devserver").c_str(), &st);
    // With nanoseconds, so that a program linked again shows even when it still prints the same
    // version.
    state["ember-crown-devserver mtime"] =
        std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec);
    return state;
  }

  // Signs `version` with `key` and writes it into the feed folder `out`. `next_key` is the public
  // key that the new bundle is to trust from then on. The result is handed back unjudged, so a
  // caller has to look at the status.
  Ran release(const std::string& version, const test::SigningKey& key, const fs::path& out,
              const std::optional<fs::path>& next_key = std::nullopt) {
    Argv argv{(source_dir() / "tools/release.sh").string(),
              "--version",
              version,
              "--secret-key",
              key.secret_file.string(),
              "--public-key",
              key.public_file.string(),
              "--out",
              out.string(),
              "--base-url",
              feed->https_base(),
              "--build-dir",
              binary_dir().string(),
              "--allow-test-hooks"};
    if (next_key) argv.insert(argv.end(), {"--next-public-key", next_key->string()});
    return run(argv);
  }

  // Serving a feed folder at the base address: every file at its path, and nothing else.
  void serve(const fs::path& folder) {
    // Routes of a folder served earlier must not go on answering. Files are entered as they are
    // found now, so a folder that gains a release has to be served again.
    feed->clear_routes();
    for (const auto& e : fs::recursive_directory_iterator(folder)) {
      if (!e.is_regular_file()) continue;
      test::FeedRoute route;
      route.file = e.path();
      route.type = e.path().extension() == ".json" ? "application/json" : "application/gzip";
      feed->route("/" + fs::relative(e.path(), folder).string(), route);
    }
  }

  // The order counts: keys and feed address go into the bundle, so they come first, and the build
  // folder's state is taken before a script runs on it. A script that fails is noted in `error`
  // and ends the work early; SetUp() then fails the tests with that text.
  World()
      : maintainer(test::make_signing_key(t / "keys/maintainer")),
        stranger(test::make_signing_key(t / "keys/stranger")) {
    feed = std::make_unique<test::FeedServer>(t / "server");
    commit_time = run({"git", "-C", source_dir().string(), "log", "-1", "--format=%ct"}).out;
    // Cuts off git's line break, as the text is later compared with the packages' time stamps.
    commit_time = commit_time.substr(0, commit_time.find('\n'));
    build_before = build_state();
    auto installed =
        run({(source_dir() / "tools/bundle.sh").string(), "--build-dir", binary_dir().string(),
             "--version", "0.1.5", "--public-key", maintainer.public_file.string(), "--base-url",
             feed->https_base(), "--out", applications.string()});
    if (installed.status != 0) {
      error = "tools/bundle.sh: " + installed.err;
      return;
    }
    // Made twice from the same input, for the comparison in TwoRunsGiveTheSamePackage.
    for (const fs::path& out : {feed_dir, feed_again}) {
      auto made = release("0.2.0", maintainer, out);
      if (made.status != 0) {
        error = "tools/release.sh: " + made.err;
        return;
      }
    }
    serve(feed_dir);
    // A game built long before any install here, so the updated launcher asks for a rebuild.
    const fs::path game = t / "port/build/BLUS47001/EmberCrownRecomp";
    write_text(game, "game");
    // Set after the file is written, since writing would set the time to now. 1000 seconds after
    // the epoch is in 1970.
    fs::last_write_time(game, fs::file_time_type::clock::from_sys(std::chrono::sys_seconds(1000s)));
    write_text(t / "home/Library/Application Support/ember-crown-recomp/launcher.json",
               json{{"portDir", (t / "port").string()}}.dump());
  }

  // The bundle in Applications is started as it stands at that moment. The certificate is given
  // twice: through the launcher's own test variable, and through the one the curl program reads.
  std::unique_ptr<Launcher> start() {
    return std::make_unique<Launcher>(bundle / kProgram,
                                      std::vector<std::pair<std::string, std::string>>{
                                          {"HOME", (t / "home").string()},
                                          {"EC_DEV_TOKEN", kToken},
                                          {"EC_UPDATE_CA", feed->ca_file().string()},
                                          {"CURL_CA_BUNDLE", feed->ca_file().string()},
                                      });
  }

  fs::path package(const fs::path& feed_folder, const std::string& version) const {
    return feed_folder / "releases/download" / ("v" + version) / package_name(version);
  }
};

class Release : public ::testing::Test {
 protected:
  // Runs once before the first test of the suite. Without both folders no World is made, and each
  // test skips itself.
  static void SetUpTestSuite() {
    if (!source_dir().empty() && !binary_dir().empty()) world_ = new World();
  }
  static void TearDownTestSuite() {
    delete world_;
    world_ = nullptr;
  }
  void SetUp() override {
    if (!world_) GTEST_SKIP() << "EC_SOURCE_DIR and EC_BINARY_DIR are not set";
    // A fatal failure here keeps the test's body from running on a World that is only half made.
    ASSERT_EQ(world_->error, "");
  }
  World& w() { return *world_; }

 private:
  static World* world_;
};
World* Release::world_ = nullptr;

TEST_F(Release, InstalledLauncherFindsInstallsAndRestartsIntoIt) {
  auto launcher = w().start();
  int port = launcher->port(1);
  // 0 means the launcher never said that it listens; the calls below would have no one to talk to.
  ASSERT_NE(port, 0);

  auto before = app_update(port);
  EXPECT_EQ(before["current"], "0.1.5");
  EXPECT_EQ(before["error"], nullptr);
  EXPECT_EQ(before["latest"], "0.2.0");
  EXPECT_EQ(before["newer"], true);
  EXPECT_EQ(before["installBlocker"], nullptr);
  EXPECT_EQ(before["url"], w().feed->https_base() + "releases/tag/v0.2.0");
  ASSERT_TRUE(before["notes"].is_string()) << before.dump();
  // Compared word by word, because the changelog wraps its lines and the manifest's notes may not.
  EXPECT_EQ(words(before["notes"]), changelog_section("0.2.0"));
  EXPECT_TRUE(before["pubDate"].is_string());

  auto installed = call(port, "install_update");
  ASSERT_EQ(installed.status, 200) << installed.body;
  // The reply is a JSON string, so the quotes are part of the body.
  EXPECT_EQ(installed.body, R"("0.2.0")");
  // The bundle on disk is the new one already, while the process that answered is still 0.1.5
  // until it restarts.
  EXPECT_EQ(inspect("plist", w().bundle / "Contents/Info.plist")["CFBundleShortVersionString"],
            "0.2.0");

  // The second "listening" line: the process and its pipe stay the same, so the count goes on from
  // the first start.
  const int new_port = restart(*launcher, port, 2);
  ASSERT_NE(new_port, 0);
  auto after = app_update(new_port);
  EXPECT_EQ(after["current"], "0.2.0");
  EXPECT_EQ(after["newer"], false);
  EXPECT_EQ(after["updatedFrom"], "0.1.5");

  // The next release is signed with a key this launcher was not built with.
  auto foreign = w().release("0.3.0", w().stranger, w().feed_dir);
  ASSERT_EQ(foreign.status, 0) << foreign.err;
  // The manifest in this folder now names 0.3.0, and the new package has no route until the folder
  // is served again.
  w().serve(w().feed_dir);
  const auto bundle_before = tree(w().bundle);
  auto offered = app_update(new_port);
  // Checking alone still offers the release; it is the install that is refused over the signature.
  EXPECT_EQ(offered["latest"], "0.3.0");
  EXPECT_EQ(offered["newer"], true);
  auto refused = call(new_port, "install_update");
  EXPECT_EQ(refused.status, 422);
  EXPECT_EQ(json::parse(refused.body)["error"], "the update is signed with another key (" +
                                                    key_id(w().stranger) + ", not the launcher's " +
                                                    key_id(w().maintainer) + ")");
  // Compared inside EXPECT_TRUE, so a failure does not print whole executables.
  EXPECT_TRUE(tree(w().bundle) == bundle_before);
  // Nothing but the bundle may be in the folder: no unpacked update and no old copy beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(w().applications), fs::directory_iterator()), 1);

  // Changing keys: a release signed with the trusted key carries the new one, after which the
  // release signed with the new key installs.
  const fs::path rotation = w().t / "feed-rotation";
  // Goes into a feed of its own, because `feed_dir` already holds 0.3.0 and the script refuses a
  // version that is not newer than the newest there. 0.2.5 lies between the installed 0.2.0 and
  // 0.3.0, so both steps are upgrades.
  auto handover = w().release("0.2.5", w().maintainer, rotation, w().stranger.public_file);
  ASSERT_EQ(handover.status, 0) << handover.err;
  w().serve(rotation);
  auto rotated = call(new_port, "install_update");
  ASSERT_EQ(rotated.status, 200) << rotated.body;
  EXPECT_EQ(rotated.body, R"("0.2.5")");
  const int rotated_port = restart(*launcher, new_port, 3);
  ASSERT_NE(rotated_port, 0);
  // Back to the very 0.3.0 that was refused above. It installs now, because the running 0.2.5
  // trusts the key that signed it.
  w().serve(w().feed_dir);
  auto next = call(rotated_port, "install_update");
  ASSERT_EQ(next.status, 200) << next.body;
  EXPECT_EQ(next.body, R"("0.3.0")");
}

TEST_F(Release, TwoRunsGiveTheSamePackage) {
  // The empty suffix stands for the package itself, the other for its signature.
  for (const std::string suffix : {"", ".minisig"}) {
    SCOPED_TRACE(suffix);
    const std::string first = read_text(w().package(w().feed_dir, "0.2.0").string() + suffix);
    // Two empty texts would be equal too, so the first must hold something.
    EXPECT_FALSE(first.empty());
    EXPECT_TRUE(first == read_text(w().package(w().feed_again, "0.2.0").string() + suffix));
  }
}

TEST_F(Release, FeedFolderServesBothEndpoints) {
  const fs::path download = w().feed_again / "releases/download";
  // The same manifest has to be found at three places: under its version, under "updater" and
  // under "latest". A difference between them would offer different releases depending on the
  // address asked.
  const std::string manifest = read_text(download / "v0.2.0/latest.json");
  EXPECT_EQ(read_text(download / "updater/latest.json"), manifest);
  EXPECT_EQ(read_text(w().feed_again / "releases/latest/download/latest.json"), manifest);
  auto m = json::parse(manifest);
  EXPECT_EQ(m["version"], "0.2.0");
  EXPECT_EQ(m["platforms"]["darwin-aarch64"]["url"],
            w().feed->https_base() + "releases/download/v0.2.0/" + package_name("0.2.0"));
  EXPECT_TRUE(std::regex_match(m["pub_date"].get<std::string>(),
                               std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)")));
  // The signature as the launcher reads it: the base64 of the .minisig file, which names the
  // version and the file in its trusted comment and verifies with minisign itself.
  const fs::path package = w().package(w().feed_again, "0.2.0");
  const std::string minisig = read_text(package.string() + ".minisig");
  EXPECT_EQ(m["platforms"]["darwin-aarch64"]["signature"], test::base64(minisig));
  EXPECT_NE(minisig.find("trusted comment: version:0.2.0 file:" + package_name("0.2.0")),
            std::string::npos);
  // No signature file is named: minisign looks for the package's name with ".minisig" added.
  auto verified =
      run({"minisign", "-V", "-p", w().maintainer.public_file.string(), "-m", package.string()});
  EXPECT_EQ(verified.status, 0) << verified.err;
}

TEST_F(Release, PackageHoldsTheBundleAlone) {
  auto p = inspect("package", w().package(w().feed_dir, "0.2.0"));
  // Name and time in the gzip header, and owners, times and order of the members below, are the
  // parts that could differ between two runs on the same commit; here they are held to fixed
  // values.
  EXPECT_EQ(p["gzip"]["magic"], true);
  EXPECT_EQ(p["gzip"]["has_name"], false);
  EXPECT_EQ(p["gzip"]["mtime"], 0);
  // Kind and permission bits of each member. The modes are compared as plain numbers, so 0755 is
  // 493 and 0644 is 420.
  const std::map<std::string, std::pair<std::string, int>> expected = {
      {kBundle, {"dir", 0755}},
      {kBundle + "/Contents", {"dir", 0755}},
      {kBundle + "/Contents/Info.plist", {"file", 0644}},
      {kBundle + "/Contents/MacOS", {"dir", 0755}},
      {kBundle + "/Contents/MacOS/ember-crown-devserver", {"file", 0755}},
      {kBundle + "/Contents/MacOS/ember-crown-launcher", {"file", 0755}},
      {kBundle + "/Contents/Resources", {"dir", 0755}},
      {kBundle + "/Contents/Resources/icon.icns", {"file", 0644}},
  };
  std::map<std::string, std::pair<std::string, int>> members;
  // Kept beside the map, which sorts by itself and would hide the order in the archive.
  std::vector<std::string> names;
  for (const auto& m : p["members"]) {
    const std::string name = m["name"];
    names.push_back(name);
    members[name] = {m["kind"], m["mode"]};
    EXPECT_EQ(m["uid"], 0) << name;
    EXPECT_EQ(m["gid"], 0) << name;
    EXPECT_EQ(m["uname"], "") << name;
    EXPECT_EQ(m["gname"], "") << name;
    EXPECT_EQ(std::to_string(m["mtime"].get<int64_t>()), w().commit_time) << name;
  }
  // Equality of the whole map, so a member too many fails just as a missing one does.
  EXPECT_EQ(members, expected);
  EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
}

TEST_F(Release, BundleIsWhatMacOSReads) {
  const fs::path unpacked = w().t / "unpacked";
  fs::create_directories(unpacked);
  // Unpacked with the system's tar and not with the test's own reader, as a second look at the
  // same archive.
  auto untar =
      run({"tar", "-xzf", w().package(w().feed_again, "0.2.0").string(), "-C", unpacked.string()});
  ASSERT_EQ(untar.status, 0) << untar.err;
  const fs::path bundle = unpacked / kBundle;
  const std::string name(config::kProductName);
  // The whole property list is compared, so a new key in Info.plist has to be added here as well.
  const json expected = {
      {"CFBundleDevelopmentRegion", "en"},
      {"CFBundleDisplayName", name},
      {"CFBundleExecutable", "ember-crown-launcher"},
      {"CFBundleIconFile", "icon"},
      {"CFBundleIdentifier", std::string(config::kBundleId)},
      {"CFBundleInfoDictionaryVersion", "6.0"},
      {"CFBundleName", name},
      {"CFBundlePackageType", "APPL"},
      {"CFBundleShortVersionString", "0.2.0"},
      {"CFBundleVersion", "0.2.0"},
      {"LSApplicationCategoryType", "public.app-category.games"},
      {"LSMinimumSystemVersion", "11.0"},
      {"NSHighResolutionCapable", true},
  };
  EXPECT_EQ(inspect("plist", bundle / "Contents/Info.plist"), expected);
  auto version = run({(bundle / "Contents/MacOS/ember-crown-launcher").string(), "--version"});
  EXPECT_EQ(version.status, 0) << version.err;
  EXPECT_EQ(version.out, "ember-crown-launcher 0.2.0\n");
  EXPECT_TRUE(read_text(bundle / "Contents/Resources/icon.icns") ==
              read_text(source_dir() / "launcher/icons/icon.icns"));
}

// Last: whatever ran before, the build folder is configured as it was and its own programs were
// neither rebuilt nor given a release's version.
TEST_F(Release, LeavesTheBuildFolderAsItWas) { EXPECT_EQ(World::build_state(), w().build_before); }

// The refusals come before anything is built or written.
struct ReleaseScript : ::testing::Test {
  // Made anew for each test, with two unrelated key pairs, as nothing here depends on an installed
  // bundle.
  test::TempDir t;
  test::SigningKey key = test::make_signing_key(t / "key");
  test::SigningKey other = test::make_signing_key(t / "other");

  // Runs the source tree's script unless another is given; TreeKeyAndNotes passes a copy that lies
  // in a repository of its own.
  Ran release(const std::vector<std::string>& args, const fs::path& script = {}) {
    Argv argv{script.empty() ? (source_dir() / "tools/release.sh").string() : script.string()};
    argv.insert(argv.end(), args.begin(), args.end());
    return run(argv);
  }
  void SetUp() override {
    if (source_dir().empty() || binary_dir().empty()) GTEST_SKIP() << "EC_SOURCE_DIR is not set";
  }
};

TEST_F(ReleaseScript, RefusesBeforeWritingAnything) {
  const fs::path feed = t / "feed";
  // The version is written with a "v" here, yet the expected refusals speak of 0.5.0: the prefix
  // does not count in the comparison.
  write_text(feed / "releases/download/updater/latest.json", R"({"version": "v0.5.0"})");
  write_text(feed / "releases/download/v0.5.0/latest.json", R"({"version": "0.5.0"})");
  const auto feed_before = tree(feed);
  struct Case {
    std::string version;
    std::string secret, public_key, base;
    // Searched for inside stderr, so the beginning of the message is enough.
    std::string error;
    // When false, --allow-test-hooks is left out while --build-dir stays, which the script must
    // refuse.
    bool test_build = true;
  };
  const std::string sec = key.secret_file.string(), pub = key.public_file.string();
  const std::string base = "https://127.0.0.1:9/";
  // Each row spoils one thing and keeps the rest valid, so the message shows which check stopped
  // it. 4294967296 is 2^32, one more than an unsigned 32-bit number can hold; 0.5.0-rc1 is refused
  // because a pre-release comes before its release.
  const Case cases[] = {
      {"1..2", sec, pub, base, "release: '1..2' is not a version the launcher reads"},
      {"1.2.3.4", sec, pub, base, "release: '1.2.3.4' is not a version the launcher reads"},
      {"4294967296", sec, pub, base, "release: '4294967296' is not a version the launcher reads"},
      {"0.6.0-a/b", sec, pub, base, "release: '0.6.0-a/b': only letters, digits"},
      {"0.5.0", sec, pub, base, "release: 0.5.0 is not newer than 0.5.0, the newest release in"},
      {"v0.4.9", sec, pub, base, "release: 0.4.9 is not newer than 0.5.0"},
      {"0.5.0-rc1", sec, pub, base, "release: 0.5.0-rc1 is not newer than 0.5.0"},
      {"0.6.0", (t / "none.key").string(), pub, base,
       "release: the secret key " + (t / "none.key").string() + " is missing"},
      {"0.6.0", sec, (t / "none.pub").string(), base,
       "release: the public key " + (t / "none.pub").string() + " is missing"},
      {"0.6.0", sec, other.public_file.string(), base,
       "release: " + other.public_file.string() + " is not the public half of " + sec},
      {"0.6.0", sec, pub, "http://127.0.0.1:9/", "release: the feed's address must be https://"},
      {"0.6.0", sec, pub, base, "release: --build-dir and --allow-test-hooks go together", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.version + " " + c.error);
    std::vector<std::string> args{"--version", c.version,      "--secret-key",
                                  c.secret,    "--public-key", c.public_key,
                                  "--out",     feed.string(),  "--base-url",
                                  c.base,      "--build-dir",  binary_dir().string()};
    if (c.test_build) args.push_back("--allow-test-hooks");
    auto ran = release(args);
    EXPECT_EQ(ran.status, 1);
    EXPECT_NE(ran.err.find(c.error), std::string::npos) << ran.err;
    // Compared after every case, so a write is blamed on the row that made it.
    EXPECT_EQ(tree(feed), feed_before);
  }
  // Into a folder that is not there yet, a refused release leaves none.
  auto ran = release({"--version", "0.6.0", "--secret-key", sec, "--public-key",
                      other.public_file.string(), "--out", (t / "new-feed").string(), "--base-url",
                      base, "--build-dir", binary_dir().string(), "--allow-test-hooks"});
  EXPECT_EQ(ran.status, 1);
  EXPECT_FALSE(fs::exists(t / "new-feed"));
}

// In a repository of its own: the tree must be clean, the secret key outside it, and the notes
// come from the version's section of CHANGELOG.md, else "Unreleased", else none.
TEST_F(ReleaseScript, TreeKeyAndNotes) {
  const fs::path repo = t / "repo";
  const fs::path script = repo / "tools/release.sh";
  fs::create_directories(script.parent_path());
  // The copy works on the repository it lies in, so the test can leave files uncommitted there
  // without touching the source tree.
  fs::copy_file(source_dir() / "tools/release.sh", script);
  // Keeps the key made in "keys" at the end from counting as an uncommitted change, which would be
  // refused first and hide the message about the key's place.
  write_text(repo / ".gitignore", "keys/\n");
  // Name and address are passed with each command, since a commit fails on a machine where git
  // knows no user.
  auto git = [&](std::vector<std::string> args) {
    Argv argv{"git",
              "-C",
              repo.string(),
              "-c",
              "user.name=Maintainer",
              "-c",
              "user.email=maintainer@example.org"};
    argv.insert(argv.end(), args.begin(), args.end());
    auto ran = run(argv);
    EXPECT_EQ(ran.status, 0) << ran.err;
  };
  git({"init", "-q"});
  git({"add", "-A"});
  git({"commit", "-qm", "tools"});
  // Goes through the script's checks and prints the plan only; that nothing was written is checked
  // further down.
  auto dry_run = [&](const std::string& version, const test::SigningKey& k) {
    return release({"--version", version, "--secret-key", k.secret_file.string(), "--public-key",
                    k.public_file.string(), "--out", (t / "feed").string(), "--base-url",
                    "https://example.org/feed/", "--dry-run"},
                   script);
  };

  // There is no CHANGELOG.md at this point, which is the case of a release without notes.
  auto none = dry_run("0.2.0", key);
  EXPECT_EQ(none.status, 0) << none.err;
  EXPECT_NE(none.out.find("  notes:   none\n"), std::string::npos) << none.out;
  EXPECT_NE(none.out.find("  package  https://example.org/feed/releases/download/v0.2.0/" +
                          package_name("0.2.0")),
            std::string::npos)
      << none.out;

  // Holds the three cases of the table below: 0.3.0 has its own section, 0.4.0 has none, and 0.2.0
  // has a heading with nothing but a link line under it. The last two must take the notes from
  // "Unreleased", with the wrapped line joined.
  write_text(repo / "CHANGELOG.md",
             "# Changelog\n\n## [Unreleased]\n\n- A fix whose line\n  was wrapped.\n- Another.\n\n"
             "## [0.3.0] - 2025-01-02\n\n- Version three.\n\n## [0.2.0]\n\n"
             "[0.3.0]: https://example.org/0.3.0\n");
  write_text(repo / "untracked.txt", "x");
  auto dirty = dry_run("0.4.0", key);
  EXPECT_EQ(dirty.status, 1);
  EXPECT_NE(dirty.err.find("release: the work tree has uncommitted changes"), std::string::npos)
      << dirty.err;
  // With this file gone and the changelog committed the tree is clean again, as the runs that
  // follow need it.
  fs::remove(repo / "untracked.txt");
  git({"add", "-A"});
  git({"commit", "-qm", "changelog"});

  const std::pair<std::string, std::string> notes[] = {
      {"0.3.0", "  notes:\n    - Version three.\n"},
      {"v0.4.0", "  notes:\n    - A fix whose line was wrapped.\n    - Another.\n"},
      {"0.2.0", "  notes:\n    - A fix whose line was wrapped.\n    - Another.\n"},
  };
  for (const auto& [version, text] : notes) {
    SCOPED_TRACE(version);
    auto ran = dry_run(version, key);
    EXPECT_EQ(ran.status, 0) << ran.err;
    EXPECT_NE(ran.out.find(text), std::string::npos) << ran.out;
  }
  EXPECT_FALSE(fs::exists(t / "feed"));

  // Only the place of the output folder is wrong here: the tree is clean and the key lies outside
  // the repository.
  auto feed_inside =
      release({"--version", "0.4.0", "--secret-key", key.secret_file.string(), "--public-key",
               key.public_file.string(), "--out", (repo / "feed").string(), "--base-url",
               "https://example.org/feed/", "--dry-run"},
              script);
  EXPECT_EQ(feed_inside.status, 1);
  EXPECT_NE(feed_inside.err.find("lies inside the repository: keep it outside (the next release"),
            std::string::npos)
      << feed_inside.err;

  // Made last, inside the ignored folder, so the tree still counts as clean and the refusal is
  // about the key alone.
  const test::SigningKey inside = test::make_signing_key(repo / "keys");
  auto kept_inside = dry_run("0.4.0", inside);
  EXPECT_EQ(kept_inside.status, 1);
  EXPECT_NE(kept_inside.err.find("lies inside the repository: keep it outside"), std::string::npos)
      << kept_inside.err;
}

}  // namespace
}  // namespace ec
