// Programs started without waiting, or run quietly: they never read the launcher's standard
// input nor write into its console.

#include "util/process.h"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "support/expect.h"
#include "support/temp_dir.h"

namespace ec {
namespace {
namespace fs = std::filesystem;
using test::TempDir;

// Points this process's standard output and error at a file for the scope.
class CapturedStreams {
 public:
  // The flush comes first so that text already buffered goes to the real console and not into the
  // file. The opened descriptor is close-on-exec, but its copies at 1 and 2 are not: a child that
  // is not redirected would inherit them and write into the file, which is what the tests look
  // for.
  explicit CapturedStreams(const fs::path& file) {
    std::fflush(stdout);
    std::fflush(stderr);
    saved_out_ = ::dup(1);
    saved_err_ = ::dup(2);
    int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ::dup2(fd, 1);
    ::dup2(fd, 2);
    ::close(fd);
  }
  ~CapturedStreams() {
    // Flushed before the streams are put back, so text buffered during the scope ends up in the
    // file.
    std::fflush(stdout);
    std::fflush(stderr);
    ::dup2(saved_out_, 1);
    ::dup2(saved_err_, 2);
    ::close(saved_out_);
    ::close(saved_err_);
  }
  // A copy would restore and close the same saved descriptors a second time.
  CapturedStreams(const CapturedStreams&) = delete;
  CapturedStreams& operator=(const CapturedStreams&) = delete;

 private:
  int saved_out_ = -1;
  int saved_err_ = -1;
};

// Polls for about 10 seconds at most, 1000 times 10 ms, then gives up.
bool wait_for_file(const fs::path& path) {
  for (int i = 0; i < 1000; ++i) {
    if (fs::exists(path)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// A shell that writes to both streams, then records where its three streams lead and, last,
// creates `done`.
Argv noisy_child(const fs::path& streams, const fs::path& done) {
  // The "sh" after the script becomes $0, so `streams` is $1 and `done` is $2. The links are read
  // into a variable before any redirection, and $$ stays the shell's own pid inside $(...). As
  // `done` is created last, its presence means the streams file is complete.
  return {"/bin/sh",
          "-c",
          "echo to-stdout; echo to-stderr >&2; "
          "where=$(readlink /proc/$$/fd/0 /proc/$$/fd/1 /proc/$$/fd/2); "
          "echo \"$where\" > \"$1\"; : > \"$2\"",
          "sh",
          streams.string(),
          done.string()};
}

const std::string kAllOnDevNull = "/dev/null\n/dev/null\n/dev/null\n";

TEST(SpawnDetached, TheChildWritesNothingIntoOurStreams) {
  TempDir dir;
  {
    CapturedStreams captured(dir / "console");
    ASSERT_OK(spawn_detached(noisy_child(dir / "streams", dir / "done")));
    // Waits inside the scope, because spawn_detached() does not wait and the streams must stay
    // captured while the child writes.
    ASSERT_TRUE(wait_for_file(dir / "done"));
  }
  EXPECT_EQ(test::read_text(dir / "console"), "");
  EXPECT_EQ(test::read_text(dir / "streams"), kAllOnDevNull);
}

TEST(RunQuiet, TheChildWritesNothingIntoOurStreams) {
  TempDir dir;
  // Kept outside the scope so that it is checked once the streams are restored and a failure
  // message reaches the console. run_quiet() returns the exit status, so no polling is needed
  // here.
  std::optional<int> status;
  {
    CapturedStreams captured(dir / "console");
    status = run_quiet(noisy_child(dir / "streams", dir / "done"));
  }
  EXPECT_EQ(status, 0);
  EXPECT_EQ(test::read_text(dir / "console"), "");
  EXPECT_EQ(test::read_text(dir / "streams"), kAllOnDevNull);
}

TEST(RunQuiet, GivesTheExitCodeOrNothingForAChildPastItsDeadline) {
  EXPECT_EQ(run_quiet({"/bin/sh", "-c", "exit 3"}), 3);
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(run_quiet({"/bin/sh", "-c", "exec sleep 30"}, std::chrono::milliseconds(200)),
            std::nullopt);
  // Killed and reaped at the deadline, not waited for to its end.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
}

// A failed start is reported to the caller although the program would run detached. run_quiet()
// gives only nullopt, without the cause.
TEST(SpawnDetached, NamesTheProgramThatCouldNotStart) {
  TempDir dir;
  EXPECT_ERROR(spawn_detached({(dir / "missing").string()}),
               (dir / "missing").string() + ": No such file or directory");
  EXPECT_ERROR(spawn_detached({}), "nothing to run");
  EXPECT_EQ(run_quiet({(dir / "missing").string()}), std::nullopt);
}

}  // namespace
}  // namespace ec
