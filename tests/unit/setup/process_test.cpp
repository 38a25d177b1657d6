// Child processes with real /bin/sh scripts: spawning, streaming, stopping.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>

#include "setup/process_stream.h"
#include "shell_script.h"
#include "support/expect.h"
#include "support/temp_dir.h"
#include "util/child.h"

namespace ec {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using test::TempDir;

// Records what a child streams; `exit` wakes the test.
class Collector : public OutputSink {
 public:
  void line(std::string_view text) override {
    std::lock_guard lock(mutex_);
    lines_.emplace_back(text);
    if (code_) late_ = true;
  }
  void exit(int code) override {
    std::lock_guard lock(mutex_);
    ++exits_;
    code_ = code;
    cv_.notify_all();
  }
  std::optional<int> wait_exit(std::chrono::milliseconds limit = 20s) {
    std::unique_lock lock(mutex_);
    cv_.wait_for(lock, limit, [&] { return code_.has_value(); });
    return code_;
  }
  std::vector<std::string> collected() {
    std::lock_guard lock(mutex_);
    return lines_;
  }
  int exits() {
    std::lock_guard lock(mutex_);
    return exits_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<std::string> lines_;
  std::optional<int> code_;
  int exits_ = 0;
  bool late_ = false;
};

using test::sh;

// Streams the script and waits for its exit; the waiter is joined.
std::pair<std::shared_ptr<Collector>, int> stream(const ChildCommand& command) {
  auto sink = std::make_shared<Collector>();
  auto waiter = spawn_streamed(command, sink);
  EXPECT_TRUE(waiter.has_value());
  if (!waiter) return {sink, -99};
  waiter->join();
  return {sink, sink->wait_exit().value_or(-99)};
}

bool process_gone(pid_t pid) {
  // A zombie still has a /proc entry; a reaped process has none.
  for (auto deadline = Clock::now() + 3s; Clock::now() < deadline;
       std::this_thread::sleep_for(10ms))
    if (!std::filesystem::exists("/proc/" + std::to_string(pid))) return true;
  return false;
}

TEST(SpawnChild, LeadsItsOwnGroupWithNothingOnStandardInput) {
  // `cat` ends at once on /dev/null; on an inherited terminal or pipe it would wait.
  auto [sink, code] = stream(sh("cat; echo \"pgid $(ps -o pgid= -p $$ | tr -d ' ') pid $$\""));
  EXPECT_EQ(code, 0);
  auto lines = sink->collected();
  ASSERT_EQ(lines.size(), 1u);
  // "pgid X pid X": the shell is the leader of its own group.
  auto words = lines[0];
  auto pgid = words.substr(5, words.find(" pid ") - 5);
  auto pid = words.substr(words.find(" pid ") + 5);
  EXPECT_EQ(pgid, pid);
  EXPECT_NE(pgid, std::to_string(::getpgrp()));
}

TEST(SpawnChild, AppliesEnvironmentWorkingFolderAndItsOwnPath) {
  TempDir dir;
  std::filesystem::create_directories(dir / "bin");
  test::write_text(dir / "bin" / "hello-tool",
                   "#!/bin/sh\necho \"tool in $PWD, X=$X, Y=${Y-unset}\"\n");
  std::filesystem::permissions(dir / "bin" / "hello-tool", std::filesystem::perms::owner_all);
  ::setenv("EC_H7_Y", "present", 1);
  ChildCommand command{{"hello-tool"}, dir.path(), {}};
  command.env["PATH"] = (dir / "bin").string() + ":/usr/bin:/bin";
  command.env["X"] = "a b";
  command.env["EC_H7_Y"] = std::nullopt;
  command.argv = {"/bin/sh", "-c", "hello-tool; echo \"removed=${EC_H7_Y-unset}\""};
  auto [sink, code] = stream(command);
  ::unsetenv("EC_H7_Y");
  EXPECT_EQ(code, 0);
  EXPECT_EQ(sink->collected(),
            (std::vector<std::string>{"tool in " + dir.path().string() + ", X=a b, Y=unset",
                                      "removed=unset"}));

  // The program itself is looked up in the PATH the child gets, not ours.
  command.argv = {"hello-tool"};
  auto [sink2, code2] = stream(command);
  EXPECT_EQ(code2, 0);
  EXPECT_EQ(sink2->collected().size(), 1u);
}

TEST(SpawnChild, ReportsTheSystemErrorWhenTheProgramCannotStart) {
  EXPECT_ERROR(spawn_child(ChildCommand{{"/no/such/program"}, {}, {}}),
               "No such file or directory");
  EXPECT_ERROR(spawn_child(ChildCommand{{"no-such-program-h7"}, {}, {}}),
               "No such file or directory");
  TempDir dir;
  test::write_text(dir / "plain", "not executable\n");
  EXPECT_ERROR(spawn_child(ChildCommand{{(dir / "plain").string()}, {}, {}}), "Permission denied");
  auto sink = std::make_shared<Collector>();
  EXPECT_ERROR(spawn_streamed(ChildCommand{{"/no/such/program"}, {}, {}}, sink),
               "No such file or directory");
  EXPECT_EQ(sink->exits(), 0);
}

TEST(SpawnChild, ADroppedChildIsReaped) {
  auto child = spawn_child(sh("exit 0"));
  ASSERT_OK(child);
  pid_t pid = child->pid();
  { Child gone = std::move(*child); }
  EXPECT_TRUE(process_gone(pid));
}

TEST(StreamOutput, DeliversLinesOfBothStreamsAndTheExitCodeOnce) {
  // CRLF endings lose the "\r"; a last line without a line break still counts; a blank line
  // is a line.
  auto [sink, code] = stream(sh("printf 'one\\r\\n\\nthree'; echo err >&2; exit 3"));
  EXPECT_EQ(code, 3);
  auto lines = sink->collected();
  std::sort(lines.begin(), lines.end());
  EXPECT_EQ(lines, (std::vector<std::string>{"", "err", "one", "three"}));
  EXPECT_EQ(sink->exits(), 1);
}

TEST(StreamOutput, ShowsInvalidUtf8WithReplacementCharactersAndKeepsReading) {
  auto [sink, code] =
      stream(sh("printf 'caf\\351 ok\\n\\377\\376\\n'; printf 'a\\300b\\n' >&2; echo fin"));
  EXPECT_EQ(code, 0);
  auto lines = sink->collected();
  std::sort(lines.begin(), lines.end());
  EXPECT_EQ(lines,
            (std::vector<std::string>{"a\xEF\xBF\xBD"
                                      "b",
                                      "caf\xEF\xBF\xBD ok", "fin", "\xEF\xBF\xBD\xEF\xBF\xBD"}));
}

TEST(StreamOutput, JoinsLinesSplitAcrossReads) {
  // Each pause ends a read in mid-line: the joined line is whole (a character split in two
  // included), and the lines read after it in the same read are intact.
  auto [sink, code] =
      stream(sh("printf 'ab'; sleep 0.2; printf 'cd\\nef\\r\\ncaf\\303'; sleep 0.2;"
                "printf '\\251 x\\r\\nlast'"));
  EXPECT_EQ(code, 0);
  EXPECT_EQ(sink->collected(), (std::vector<std::string>{"abcd", "ef", "caf\xC3\xA9 x", "last"}));
}

TEST(StreamOutput, AChildEndedByASignalReportsMinusOne) {
  auto [sink, code] = stream(sh("echo before; kill -KILL $$"));
  EXPECT_EQ(code, -1);
  EXPECT_EQ(sink->collected(), std::vector<std::string>{"before"});
}

TEST(StreamOutput, WritesEveryLineToTheLog) {
  TempDir dir;
  auto child = spawn_child(sh("echo out; printf 'bad\\377\\n' >&2"));
  ASSERT_OK(child);
  auto log = open_log(dir / "run.log");
  ASSERT_TRUE(log);
  std::fputs("header\n", log.get());
  auto sink = std::make_shared<Collector>();
  stream_output(std::move(*child), std::move(log), sink).join();
  EXPECT_EQ(sink->wait_exit(), 0);
  auto text = test::read_text(dir / "run.log");
  EXPECT_TRUE(text.starts_with("header\n")) << text;
  EXPECT_NE(text.find("\nout\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\nbad\xEF\xBF\xBD\n"), std::string::npos) << text;
  EXPECT_EQ(text.size(), std::string("header\nout\nbad\xEF\xBF\xBD\n").size());
}

TEST(StreamOutput, DrainsHundredsOfThousandsOfLinesInOrder) {
  // Both pipes at full speed: a reader that stalled one stream would block the child.
  constexpr int kLines = 300000;
  auto [sink, code] = stream(sh("seq 1 300000 | sed 's/^/o/'; seq 1 300000 | sed 's/^/e/' >&2"));
  EXPECT_EQ(code, 0);
  int next_out = 1, next_err = 1;
  bool ordered = true;
  for (const auto& line : sink->collected()) {
    int& next = line[0] == 'o' ? next_out : next_err;
    ordered = ordered && line.substr(1) == std::to_string(next);
    ++next;
  }
  EXPECT_TRUE(ordered);
  EXPECT_EQ(next_out - 1, kLines);
  EXPECT_EQ(next_err - 1, kLines);
}

TEST(StreamOutput, AGrandchildHoldingThePipeDelaysTheExitByTheGraceOnly) {
  auto start = Clock::now();
  auto sink = std::make_shared<Collector>();
  auto child = spawn_child(sh("echo early; (sleep 8; echo late) & exit 5"));
  ASSERT_OK(child);
  pid_t group = child->pid();
  stream_output(std::move(*child), nullptr, sink).join();
  auto waited = Clock::now() - start;
  EXPECT_EQ(sink->wait_exit(0ms), 5);
  EXPECT_GE(waited, 1900ms);
  EXPECT_LT(waited, 5s);
  EXPECT_EQ(sink->collected(), std::vector<std::string>{"early"});
  // The grandchild is in the child's group: ending the group ends the stray reader too.
  ::kill(-group, SIGKILL);
}

TEST(StopGroup, EndsPoliteChildrenWithTheFirstSignal) {
  auto sink = std::make_shared<Collector>();
  auto child = spawn_child(sh("sleep 30 & echo ready; wait"));
  ASSERT_OK(child);
  pid_t pid = child->pid();
  auto waiter = stream_output(std::move(*child), nullptr, sink);
  while (sink->collected().empty()) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(stop_group(pid, 5s));
  waiter.join();
  EXPECT_EQ(sink->wait_exit(0ms), -1);
  EXPECT_NE(::kill(-pid, 0), 0);  // nothing of the group is left, the grandchild neither
  EXPECT_TRUE(process_gone(pid));
}

TEST(StopGroup, ForcesAChildThatIgnoresTheTermSignal) {
  auto sink = std::make_shared<Collector>();
  auto child = spawn_child(sh("trap '' TERM; echo ready; while :; do sleep 0.05; done"));
  ASSERT_OK(child);
  pid_t pid = child->pid();
  auto waiter = stream_output(std::move(*child), nullptr, sink);
  while (sink->collected().empty()) std::this_thread::sleep_for(10ms);
  auto start = Clock::now();
  EXPECT_FALSE(stop_group(pid, 300ms));
  EXPECT_GE(Clock::now() - start, 300ms);
  waiter.join();
  EXPECT_EQ(sink->wait_exit(0ms), -1);
  EXPECT_TRUE(process_gone(pid));
}

}  // namespace
}  // namespace ec
