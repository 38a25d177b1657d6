// Commands run to their end with real /bin/sh scripts: captured streams and command output.

#include "util/child.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <string>

#include "support/expect.h"

namespace ec {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Wraps a script for /bin/sh and leaves the command's other fields empty.
ChildCommand sh(std::string script) {
  return ChildCommand{{"/bin/sh", "-c", std::move(script)}, {}, {}};
}

// A script that ends itself with a signal gives status -1 and keeps what it had written. The octal
// \351 is the single byte E9, which is not valid UTF-8; run_captured() hands it over unchanged,
// while command_stdout() below refuses it.
TEST(RunCaptured, KeepsBothStreamsApartWithTheStatus) {
  struct Case {
    const char* script;
    int status;
    std::string out;
    std::string err;
  };
  const Case cases[] = {
      {"echo out; echo err >&2", 0, "out\n", "err\n"},
      {"printf 'caf\\351'; echo 'no such image' >&2; exit 3", 3, "caf\xe9", "no such image\n"},
      {"echo x; kill -TERM $$", -1, "x\n", ""},
      {"cat", 0, "", ""},  // standard input is /dev/null, not ours
  };
  for (const auto& c : cases) {
    auto ran = run_captured(sh(c.script));
    ASSERT_OK(ran);
    EXPECT_EQ(ran->status, c.status) << c.script;
    EXPECT_EQ(ran->out, c.out) << c.script;
    EXPECT_EQ(ran->err, c.err) << c.script;
  }
  // A program that cannot be started is an error, not a result with a failing status.
  EXPECT_ERROR(run_captured(ChildCommand{{"/no/such/program"}, {}, {}}),
               "No such file or directory");
}

// Reading one stream to its end before the other would deadlock here: the child would block on the
// full second pipe and never close the first.
TEST(RunCaptured, AChildFillingBothPipesDoesNotBlock) {
  // Far more than a pipe holds on each stream, written alternately.
  auto ran =
      run_captured(sh("i=0; while [ $i -lt 2000 ]; do "
                      "printf '%0100d\\n' $i; printf '%0100d\\n' $i >&2; i=$((i+1)); done"));
  ASSERT_OK(ran);
  EXPECT_EQ(ran->status, 0);
  // Each line is a number padded to 100 digits plus a newline, so 2000 lines make 202,000 bytes.
  EXPECT_EQ(ran->out.size(), 2000u * 101);
  EXPECT_EQ(ran->err, ran->out);
}

// Empty output from a successful command is "", which callers can tell from nullopt, the answer
// for every failure here.
TEST(CommandStdout, GivesOutputOnlyForSuccessAndValidUtf8) {
  EXPECT_EQ(command_stdout(sh("echo hi; echo noise >&2")), "hi\n");
  EXPECT_EQ(command_stdout(sh("printf ''")), "");
  EXPECT_EQ(command_stdout(sh("echo partial; exit 1")), std::nullopt);
  EXPECT_EQ(command_stdout(sh("printf 'caf\\351\\n'")), std::nullopt);
  EXPECT_EQ(command_stdout(sh("echo x; kill -TERM $$")), std::nullopt);
  EXPECT_EQ(command_stdout(ChildCommand{{"/no/such/program"}, {}, {}}), std::nullopt);
  // More than a pipe holds.
  auto big = command_stdout(sh("seq 1 100000"));
  ASSERT_TRUE(big);
  EXPECT_TRUE(big->ends_with("\n99999\n100000\n"));
}

TEST(CommandStdout, DoesNotHangOnAGrandchildHoldingThePipe) {
  auto start = Clock::now();
  // The background sleep inherits standard output and holds the pipe open for 8 seconds, so
  // waiting for end of file would break the 5 second limit. The shell prints its own pid first;
  // the kill at the end uses it, negated, to address the process group of that number.
  auto out = command_stdout(sh("echo $$; (sleep 8) &"));
  EXPECT_LT(Clock::now() - start, 5s);
  ASSERT_TRUE(out);
  ::kill(-std::stoi(*out), SIGKILL);
}

}  // namespace
}  // namespace ec
