#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "core/links.h"
#include "support/expect.h"
#include "support/standin_port.h"
#include "support/temp_dir.h"
#include "util/child.h"
#include "util/files.h"

namespace ec {
namespace {
namespace fs = std::filesystem;

TEST(OpenUrl, RefusesAnythingButTheAllowedLinks) {
  Host host = Host::with_root("/nonexistent-root");
  const char* refused[] = {
      "https://evil.example/",
      "http://rpcs3.net/",                // not HTTPS
      "https://rpcs3.net.evil.example/",  // look-alike host
      "https://rpcs3.net/a b",            // space
      "https://brew.sh/\tx",              // tab
      "https://brew.sh/\nx",              // line end
      "https://brew.sh/\x7f",             // DEL
      "https://brew.sh/\xC2\xA0x",        // no-break space
      "https://brew.sh/\xE2\x80\xA8",     // line separator
      "file:///etc/passwd",
      "",
  };
  for (const char* link : refused)
    EXPECT_ERROR(open_url(host, link), std::string(link) + ": not a link this app opens");
  EXPECT_TRUE(link_allowed("https://rpcs3.net/quickstart"));
  EXPECT_TRUE(link_allowed("https://brew.sh/"));
}

TEST(OpenUrl, LinkTable) {
  const std::string repo = "https://github.com/ember-crown-recomp/ember-crown-recomp";
  struct Case {
    std::string link;
    bool allowed;
  } cases[] = {
      // An allowed page without its final "/", but no look-alike host.
      {"https://brew.sh", true},
      {"https://rpcs3.net", true},
      {repo, true},
      {"https://github.com/ember-crown-recomp/ps3recomp", true},
      {"https://brew.sh.evil.example", false},
      {"https://brew.shx", false},
      {"https://github.com/ember-crown-recomp/ember-crown-recomp-evil", false},
      {"https://github.com/ember-crown-recomp", false},
      // Dot segments lead a browser to another page, percent-encoded or not, any case.
      {repo + "/../../../evil/repo", false},
      {repo + "/..", false},
      {repo + "/./issues", false},
      {repo + "/%2e%2e/evil", false},
      {repo + "/%2E%2e/evil", false},
      {repo + "/.%2E/evil", false},
      {repo + "/%2e./evil", false},
      {repo + "/%2E/issues", false},
      {repo + "/..\\evil", false},  // a browser reads "\\" as "/"
      {repo + "/issues/../../x", false},
      {repo + "/issues?q=../x", true},  // the query is not resolved
      {repo + "/issues#..", true},
      {repo + "/...", true},
      {repo + "/.github/workflows", true},
      {repo + "/blob/main/a..b", true},
      {repo + "/%2e%2e%2e", true},
      {repo + "/releases/tag/v0.1.1", true},
      // Direction controls and the soft hyphen, which make a link read as another one.
      {"https://brew.sh/\u202Eexe.txt", false},
      {"https://brew.sh/\u202A", false},
      {"https://brew.sh/\u2066x\u2069", false},
      {"https://brew.sh/\u2067", false},
      {"https://brew.sh/\u2068", false},
      {"https://brew.sh/\u200E", false},
      {"https://brew.sh/\u200F", false},
      {"https://brew.sh/\u061C", false},
      {"https://brew.sh/in\u00ADstall", false},
      {"https://brew.sh/\u00E3", true},  // other non-ASCII text is fine
      {"https://brew.sh/\xff", false},   // not UTF-8
  };
  for (const auto& c : cases) EXPECT_EQ(link_allowed(c.link), c.allowed) << c.link;
}

TEST(OpenUrl, RefusalQuotesAtMost200CharactersOfTheLink) {
  Host host = Host::with_root("/nonexistent-root");
  EXPECT_ERROR(
      open_url(host, "https://evil.example/" + std::string(1000, 'x')),
      "https://evil.example/" + std::string(179, 'x') + "\u2026: not a link this app opens");
}

// A stand-in for the desktop's opener on PATH that records its arguments.
class Opener : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* program : {"xdg-open", "open"}) {
      test::write_text(dir / "bin" / program, "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"" +
                                                  (dir / "opened.tmp").string() + "\"\nmv \"" +
                                                  (dir / "opened.tmp").string() + "\" \"" +
                                                  (dir / "opened").string() + "\"\n");
      fs::permissions(dir / "bin" / program, fs::perms::owner_all);
    }
  }
  std::string opened() {
    for (int i = 0; i < 200 && !fs::exists(dir / "opened"); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::string text = test::read_text(dir / "opened");
    fs::remove(dir / "opened");
    return text;
  }
  test::TempDir dir;
  test::EnvVar path{"PATH", (dir / "bin").string() + ":/usr/bin:/bin"};
  Host host = Host::with_root("");
};

TEST_F(Opener, OpenUrlStartsTheOpenerWithTheLink) {
  ASSERT_OK(open_url(host, "https://rpcs3.net/"));
  EXPECT_EQ(opened(), "https://rpcs3.net/\n");
}

TEST_F(Opener, RevealOpensTheRightFolder) {
  test::write_text(dir / "saves/file.txt", "x");
  fs::create_directories(dir / "Game.app");
  struct Case {
    fs::path path;
    fs::path opened;
  } cases[] = {
      {dir / "saves/missing.txt", dir / "saves"},  // a missing file: the folder that would hold it
      {dir / "saves", dir / "saves"},              // a folder opens itself
      {dir / "saves/file.txt", dir / "saves"},     // a file: its folder (no selection on Linux)
      {dir / "Game.app", dir.path()},              // a bundle is treated like a file
  };
  for (const auto& c : cases) {
    ASSERT_OK(reveal(host, c.path));
    EXPECT_EQ(opened(), c.opened.string() + "\n") << c.path;
  }
}

// Only an existing plain folder is ever opened; a file or a bundle is selected ("open -R" on the
// Mac, its nearest plain folder opened elsewhere); anything else is refused.
TEST_F(Opener, RevealTable) {
  const fs::path t = fs::canonical(dir.path()) / "tree";
  test::write_text(t / "plain/file.txt", "x");
  test::write_text(t / "Foo.app/Contents/Info.plist", "x");
  test::write_text(t / "Foo.app/run.sh", "x");
  fs::create_directories(t / "Tool.BUNDLE");
  test::write_text(t / "evil.command", "x");
  fs::create_directory_symlink(t / "Foo.app", t / "link-to-app");
  ASSERT_EQ(::mkfifo((t / "fifo").c_str(), 0600), 0);
  auto path = [](const fs::path& p) { return p.string() + "\n"; };
  struct Case {
    std::string given;
    std::string mac;    // what "open" gets on the Mac ("" when refused)
    std::string other;  // what "xdg-open" gets elsewhere
  } cases[] = {
      {(t / "plain").string(), path(t / "plain"), path(t / "plain")},
      {(t / "plain/").string(), path(t / "plain"), path(t / "plain")},
      {(t / "plain/file.txt").string(), "-R\n" + path(t / "plain/file.txt"), path(t / "plain")},
      {(t / "Foo.app").string(), "-R\n" + path(t / "Foo.app"), path(t)},
      {(t / "Foo.app/").string(), "-R\n" + path(t / "Foo.app"), path(t)},
      {(t / "Foo.app/.").string(), "-R\n" + path(t / "Foo.app"), path(t)},
      {(t / "plain/../Foo.app").string(), "-R\n" + path(t / "Foo.app"), path(t)},
      {(t / "link-to-app").string(), "-R\n" + path(t / "Foo.app"), path(t)},
      {(t / "Tool.BUNDLE").string(), "-R\n" + path(t / "Tool.BUNDLE"), path(t)},
      // A file inside a bundle: the folder opened elsewhere is the plain one above the bundle.
      {(t / "Foo.app/run.sh").string(), "-R\n" + path(t / "Foo.app/run.sh"), path(t)},
      {(t / "Foo.app/Contents").string(), path(t / "Foo.app/Contents"),
       path(t / "Foo.app/Contents")},
      // A missing path stands for its nearest existing parent.
      {(t / "plain/missing.txt").string(), path(t / "plain"), path(t / "plain")},
      {(t / "gone/deeper/x").string(), path(t), path(t)},
      {(t / "plain/file.txt/missing").string(), "-R\n" + path(t / "plain/file.txt"),
       path(t / "plain")},
      {(t / "evil.command/x").string(), "-R\n" + path(t / "evil.command"), path(t)},
      {(t / "Foo.app/missing").string(), "-R\n" + path(t / "Foo.app"), path(t)},
      {(t / "fake.APP/x").string(), path(t), path(t)},
      {(t / "Foo.app/Contents/missing").string(), path(t / "Foo.app/Contents"),
       path(t / "Foo.app/Contents")},
      // Refused.
      {(t / "fifo").string(), "", ""},
      {(t / "fifo/x").string(), "", ""},
      {"-a", "", ""},
      {"relative/path", "", ""},
      {"plain", "", ""},
      {"~/Desktop", "", ""},
      {"https://evil.example/payload", "", ""},
      {"smb://host/share/x", "", ""},
      {"", "", ""},
      {(t / "plain").string() + std::string(1, '\0') + "/x", "", ""},
  };
  for (bool mac : {true, false}) {
    host.mac = mac;
    for (const auto& c : cases) {
      const std::string& expected = mac ? c.mac : c.other;
      auto r = reveal(host, c.given);
      if (expected.empty()) {
        EXPECT_ERROR(r, c.given + ": not a file or folder");
      } else {
        ASSERT_OK(r);
        EXPECT_EQ(opened(), expected) << c.given << (mac ? " (mac)" : "");
      }
    }
  }
  EXPECT_FALSE(fs::exists(dir / "opened")) << "a refused path started the opener";
}

TEST(Spawn, MissingProgramIsAnError) {
  test::EnvVar path("PATH", "/nonexistent");
  Host host = Host::with_root("");
  auto r = open_url(host, "https://brew.sh/");
  EXPECT_ERROR(r, "xdg-open: No such file or directory");
}

TEST(KillTree, SignalsTheWholeProcessGroup) {
  pid_t leader = fork();
  if (leader == 0) {
    setpgid(0, 0);
    execl("/bin/sh", "sh", "-c", "sleep 30 & sleep 30; wait", static_cast<char*>(nullptr));
    _exit(127);
  }
  setpgid(leader, leader);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  kill_tree(leader, false);
  int status = 0;
  ASSERT_EQ(waitpid(leader, &status, 0), leader);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM);
  // The background sleep shared the group and got the signal too.
  for (int i = 0; i < 100 && kill(-leader, 0) == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_NE(kill(-leader, 0), 0);
}

// A child started in its own process group; the group is stopped when the test ends.
class Started {
 public:
  explicit Started(ChildCommand command) : child_(spawn_child(command)) {}
  ~Started() {
    if (child_) {
      kill_tree(child_->pid(), true);
      child_->wait();
    }
  }
  pid_t pid() const { return child_ ? child_->pid() : -1; }
  bool ok() const { return child_.has_value(); }

  // The process's first argument once it names `program` (the child has started it).
  bool runs(const std::string& program) const {
    for (int i = 0; i < 500; ++i) {
      auto cmdline = read_file("/proc/" + std::to_string(pid()) + "/cmdline");
      if (cmdline && cmdline->substr(0, cmdline->find('\0')) == program) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

 private:
  Result<Child> child_;
};

bool pgrep_lists(pid_t pid) {
  ChildCommand pgrep;
  pgrep.argv = {"pgrep", "-f", "build/BLUS47001/EmberCrownRecomp"};
  auto out = command_stdout(pgrep);
  return out && ("\n" + *out).find("\n" + std::to_string(pid) + "\n") != std::string::npos;
}

TEST(GameRunning, OnlyAProcessWhoseProgramIsTheGameCounts) {
  test::TempDir dir;
  test::write_standin_builds(dir.path());
  const std::string game = (dir / "build/BLUS47001/EmberCrownRecomp").string();

  // A pager showing the game mentions its path on the command line but runs another program.
  ChildCommand pager;
  pager.argv = {"tail", "-f", game};
  Started tail(pager);
  ASSERT_TRUE(tail.ok());
  ASSERT_TRUE(tail.runs("tail"));
  ASSERT_TRUE(pgrep_lists(tail.pid())) << "the pager must look like the game to pgrep -f";
  EXPECT_FALSE(runs_game(tail.pid()));
  // Another suite on this machine may run a stand-in game for a moment: one quiet reading is
  // enough.
  AppState state;
  bool quiet = false;
  for (int i = 0; i < 50 && !quiet; ++i) {
    quiet = !game_running() && !process_running("EmberCrownRecomp") && !game_busy(state);
    if (!quiet) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_TRUE(quiet) << "a pager showing the game's path counted as the game";

  // The stand-in game names itself as its program, as a real game does.
  ChildCommand play;
  play.argv = {game};
  play.env = {{"EC_STANDIN_GAME_SLEEP", "30"}};
  Started running(play);
  ASSERT_TRUE(running.ok());
  ASSERT_TRUE(running.runs(game));
  EXPECT_TRUE(runs_game(running.pid()));
  EXPECT_TRUE(game_running());
  // Its name is longer than the 15 bytes Linux keeps, yet the process test finds it.
  EXPECT_TRUE(process_running("EmberCrownRecomp"));
  EXPECT_TRUE(game_busy(state));
  EXPECT_FALSE(process_running("EmberCrownRecompX"));
}

// A look at the process table that hangs (a stuck /proc) is stopped at its limit and finds
// nothing: pgrep -f for a name Linux cuts short, and for the game (run_quiet's own deadline,
// which pgrep -x goes through, has its test).
TEST(ProcessLook, AHangingPgrepFindsNothingAndIsStopped) {
  test::TempDir dir;
  test::write_text(dir / "bin/pgrep", "#!/bin/sh\nexec sleep 600\n");
  fs::permissions(dir / "bin/pgrep", fs::perms::owner_all);
  test::EnvVar path{"PATH", (dir / "bin").string() + ":/usr/bin:/bin"};
  const auto started = std::chrono::steady_clock::now();
  EXPECT_FALSE(process_running("EmberCrownRecomp"));
  EXPECT_FALSE(game_running());
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(60))
      << "each look ends at its limit, not when pgrep does";
}

}  // namespace
}  // namespace ec
