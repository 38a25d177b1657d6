// "--prepare" end to end: the launcher executable on a temporary HOME and stand-in Mac, with
// the stand-in port repository as the sources remote.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <regex>

#include "support/iso_writer.h"
#include "support/standin_host.h"
#include "support/standin_port.h"
#include "support/temp_dir.h"
#include "support/xorriso.h"

namespace ec {
namespace {
namespace fs = std::filesystem;

struct Outcome {
  int code = -1;
  std::string out;
};

class Headless : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("EC_LAUNCHER")) GTEST_SKIP() << "EC_LAUNCHER is not set";
    if (!test::have_xorriso()) GTEST_SKIP() << "xorriso is missing";
  }

  fs::path data_root() const { return home / "Library/Application Support/ember-crown-recomp"; }

  // The title goes into both the SFO and the SFB, so the two agree on the region. Folder and image
  // are named after it, and repeated calls in one test use the same paths.
  fs::path disc_image(const std::string& title = "BLUS47001") {
    fs::path folder = dir / ("disc-" + title);
    test::DiscFiles files;
    files.sfo = {{"TITLE_ID", title}, {"VERSION", "01.00"}};
    files.sfb_title = title;
    test::write_disc_folder(folder, files);
    fs::path image = dir / (title + ".iso");
    test::make_iso_with_xorriso(folder, image);
    return image;
  }

  // Runs "launcher --prepare [--game PATH]" with the environment of this test.
  Outcome prepare(const std::optional<fs::path>& game,
                  std::vector<std::pair<std::string, std::string>> env = {}) {
    std::string out_file = (dir / "out.txt").string();
    pid_t pid = fork();
    if (pid == 0) {
      prctl(PR_SET_PDEATHSIG, SIGKILL);  // gone with a test that crashes
      // Truncated for every run, so an Outcome never holds lines of the run before.
      int fd = ::open(out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      // Both streams share one open file and its position, so their lines stay in the order they
      // were written.
      dup2(fd, 1);
      dup2(fd, 2);
      setenv("HOME", home.path().c_str(), 1);
      setenv("EC_HOST_ROOT", host.root().c_str(), 1);
      setenv("PATH", host.path_env().c_str(), 1);
      setenv("EC_SOURCES_URL", port.url().c_str(), 1);
      // A value in the tester's own environment must not reach the launcher; a test that wants one
      // passes it in `env`, which is applied afterwards.
      unsetenv("RECOMPLAUNCHER");
      for (auto& [k, v] : env) setenv(k.c_str(), v.c_str(), 1);
      std::vector<std::string> args{std::getenv("EC_LAUNCHER"), "--prepare"};
      if (game) args.insert(args.end(), {"--game", game->string()});
      std::vector<char*> argv;
      // The pointers lead into the strings of `args`, which must not change from here to execv;
      // the null after them ends the list.
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      // Reached only when execv failed. The message lands in the output file, and _exit leaves
      // without running the test program's exit handlers in the child.
      dprintf(2, "exec %s: %s\n", argv[0], strerror(errno));
      _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // A child ended by a signal has no exit code and gives -1, which matches no expected code.
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, test::read_text(out_file)};
  }

  // Gives the whole line, or an empty text when there is none. "progress 1.000 " is 9 + 5 + 1 = 15
  // characters, hence the substr(15) in the tests that compare the message alone.
  static std::string last_progress(const std::string& out) {
    std::string last;
    std::regex line(R"(^progress \d\.\d{3} .*$)", std::regex::multiline);
    for (auto it = std::sregex_iterator(out.begin(), out.end(), line); it != std::sregex_iterator();
         ++it)
      last = it->str();
    return last;
  }

  test::TempDir dir;
  test::TempDir home;
  // The tools are listed as installed, so a setup has nothing to fetch with brew unless a test
  // takes one away.
  test::StandinHost host{dir / "mac", [] {
                           test::StandinOptions o;
                           o.brew_packages = {"cmake",   "ninja",       "sdl2",
                                              "glslang", "spirv-cross", "spirv-tools",
                                              "ffmpeg",  "python@3.12"};
                           return o;
                         }()};
  test::StandinPort port = test::make_standin_port(dir / "repo");
};

TEST_F(Headless, FromAFreshDiscImageToReadyToPlay) {
  fs::path image = disc_image();
  Outcome run = prepare(image, {{"EC_STANDIN_LINES", "3"}});
  EXPECT_EQ(run.code, 0) << run.out;
  EXPECT_EQ(last_progress(run.out), "progress 1.000 Ready to play") << run.out;
  EXPECT_NE(run.out.find("Your copy: " + image.string() + " (BLUS47001, version 01.00)"),
            std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find("The disc: " + (host.volumes() / "EMBER_CROWN").string()),
            std::string::npos)
      << run.out;
  EXPECT_TRUE(fs::exists(data_root() / "src/build/BLUS47001/EmberCrownRecomp"));
  // No half-finished source folder may stay beside the finished one.
  EXPECT_FALSE(fs::exists(data_root() / "src.partial"));
  // The fraction printed never goes down.
  double last = 0;
  // The group takes the number alone: "progress 0.250 " gives 0.25. Equal neighbours are allowed,
  // a smaller one is not.
  std::regex line(R"(^progress (\d\.\d{3}) )", std::regex::multiline);
  for (auto it = std::sregex_iterator(run.out.begin(), run.out.end(), line);
       it != std::sregex_iterator(); ++it) {
    double x = std::stod((*it)[1]);
    EXPECT_GE(x, last) << run.out;
    last = x;
  }
}

TEST_F(Headless, EachFailureClassEndsWithItsCodeAndText) {
  struct Case {
    std::string name;
    std::function<std::optional<fs::path>()> arrange;
    std::vector<std::pair<std::string, std::string>> env;
    int code;
    // Left empty, the message is not checked.
    std::string progress;  // the last progress line's message
  };
  std::vector<Case> cases = {
      {"no copy",
       [] { return std::nullopt; },
       {},
       40,
       "No copy of the game given: --game <your Ember Crown BLUS47001 disc image or folder>."},
      {"another region",
       [&] {
         test::DiscFiles files;
         files.sfo = {{"TITLE_ID", "BLES47001"}};
         files.sfb_title = "BLES47001";
         test::write_disc_folder(dir / "eu", files);
         return std::optional(dir / "eu");
       },
       {},
       40,
       ""},
      {"no Command Line Tools",
       [&] {
         host.set_clt(false);
         return std::optional(disc_image());
       },
       {},
       41,
       "Apple's Command Line Tools are needed: finish their installer (it just opened), then set "
       "the game up again."},
      {"build fails",
       [&] {
         host.set_clt(true);
         return std::optional(disc_image());
       },
       {{"EC_STANDIN_FAIL_STEP", "lift"}},
       43,
       ""},
      {"disk full",
       [&] { return std::optional(disc_image()); },
       {{"EC_STANDIN_FAIL_STEP", "build"},
        {"EC_STANDIN_FAIL_MESSAGE", "not enough free disk space (need 6 GB)"}},
       41,
       ""},
  };
  for (auto& c : cases) {
    // Without this, a case could find what an earlier one left and skip the step it is meant to
    // fail in.
    fs::remove_all(data_root());
    auto game = c.arrange();
    Outcome run = prepare(game, c.env);
    EXPECT_EQ(run.code, c.code) << c.name << "\n" << run.out;
    EXPECT_NE(run.out.find("Exit code " + std::to_string(c.code) + ": "), std::string::npos)
        << c.name << "\n"
        << run.out;
    if (!c.progress.empty()) {
      EXPECT_NE(last_progress(run.out).find(c.progress), std::string::npos) << c.name << "\n"
                                                                            << run.out;
    }
  }
}

TEST_F(Headless, FailedBrewInstallIsADownloadFailureWhenOffline) {
  // With the program gone from the brew prefix the setup has to install it, and the answer set
  // next makes that brew call fail as it does without a network.
  fs::remove(host.brew_prefix() / "bin/cmake");
  host.answer("brew", std::nullopt, "curl: (6) Could not resolve host: ghcr.io\n", 1);
  Outcome run = prepare(disc_image());
  EXPECT_NE(run.out.find("$ brew install cmake\n"), std::string::npos) << run.out;
  EXPECT_EQ(run.code, 42) << run.out;
  EXPECT_NE(run.out.find("Installing the build tools failed: "), std::string::npos) << run.out;
}

TEST_F(Headless, SecondSetupWhileOneHoldsTheLockIsBusy) {
  fs::create_directories(data_root());
  int fd = ::open((data_root() / "prepare.lock").c_str(), O_WRONLY | O_CREAT, 0644);
  // The lock belongs to this open file, so the launcher's own opening of the same path runs into
  // it. LOCK_NB makes the test fail at once, not hang, should the lock be taken already.
  ASSERT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0);
  Outcome run = prepare(disc_image());
  ::close(fd);
  EXPECT_EQ(run.code, 44) << run.out;
  EXPECT_EQ(last_progress(run.out).substr(15), "Another setup of Ember Crown is already running.");
  EXPECT_NE(
      run.out.find("Exit code 44: Ember Crown is already running, or another setup of it is."),
      std::string::npos);
}

// Starts a program in its own process group, output discarded; gone with a test that crashes.
pid_t start_group(const std::vector<std::string>& args, const char* sleep_seconds) {
  pid_t pid = fork();
  if (pid == 0) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    setpgid(0, 0);
    setenv("EC_STANDIN_GAME_SLEEP", sleep_seconds, 1);
    int null = ::open("/dev/null", O_WRONLY);
    dup2(null, 1);
    std::vector<char*> argv;
    // execvp wants pointers to non-const characters but does not change them.
    for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    // Looks up a bare name such as "tail" on PATH; a name with a slash, like the game's, is used
    // as it is.
    execvp(argv[0], argv.data());
    _exit(127);
  }
  // Parent and child both set the group, so it exists whichever of them runs first, and kill_group
  // can rely on it. Once the child has started its program, this call fails and changes nothing.
  setpgid(pid, pid);
  return pid;
}

// Waits until the process's first argument is `program` (it has started it).
void wait_for_program(pid_t pid, const std::string& program) {
  // At most 500 * 10 ms, 5 seconds. Arguments in cmdline are separated by zero bytes, so the text
  // up to the first one is the program's name; until exec it is still that of the test program.
  for (int i = 0; i < 500; ++i) {
    std::string cmdline = test::read_text("/proc/" + std::to_string(pid) + "/cmdline");
    if (cmdline.substr(0, cmdline.find('\0')) == program) return;
    usleep(10'000);
  }
  ADD_FAILURE() << program << " did not start";
}

// The negative id reaches the whole group. The wait then removes the ended process, which would
// otherwise stay listed under /proc.
void kill_group(pid_t pid) {
  kill(-pid, SIGKILL);
  waitpid(pid, nullptr, 0);
}

TEST_F(Headless, OnlyTheRunningGameMakesTheSetupBusy) {
  // A game built in another port folder (its process names the game as its program).
  test::write_standin_builds(dir / "other-port");
  const std::string game = (dir / "other-port/build/BLUS47001/EmberCrownRecomp").string();

  // A pager showing the game mentions its path but is not the game.
  pid_t pager = start_group({"tail", "-f", game}, "0");
  wait_for_program(pager, "tail");
  Outcome run = prepare(disc_image());
  kill_group(pager);
  EXPECT_EQ(run.code, 0) << run.out;

  // The first run set the game up; the second has to start from nothing again.
  fs::remove_all(data_root());
  pid_t running = start_group({game}, "30");
  wait_for_program(running, game);
  run = prepare(disc_image());
  kill_group(running);
  EXPECT_EQ(run.code, 44) << run.out;
  EXPECT_EQ(last_progress(run.out).substr(15),
            "Ember Crown is running: close it, then set it up again.")
      << run.out;
}

TEST_F(Headless, UnwritableDataRootIsALauncherFailure) {
  // Making the folder fails on a file of that name even for root, which missing write permission
  // would not ensure.
  test::write_text(data_root(), "a file where the folder belongs");
  Outcome run = prepare(disc_image());
  EXPECT_EQ(run.code, 46) << run.out;
  EXPECT_NE(last_progress(run.out).find(
                "Couldn't write the launcher's folder: " + data_root().string() + ": "),
            std::string::npos)
      << run.out;
}

}  // namespace
}  // namespace ec
