#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "core/links.h"
#include "support/expect.h"
#include "support/temp_dir.h"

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

// A stand-in for the desktop's opener on PATH that records its arguments.
class Opener : public ::testing::Test {
 protected:
  void SetUp() override {
    test::write_text(dir / "bin/xdg-open", "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"" +
                                               (dir / "opened.tmp").string() + "\"\nmv \"" +
                                               (dir / "opened.tmp").string() + "\" \"" +
                                               (dir / "opened").string() + "\"\n");
    fs::permissions(dir / "bin/xdg-open", fs::perms::owner_all);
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

}  // namespace
}  // namespace ec
