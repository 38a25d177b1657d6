// The game's exit as the page is told it, and the bounded read of its log.
#include "play/session.h"

#include "play/debug_run.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include "support/temp_dir.h"

namespace ec {
namespace {

// These are raw wait statuses: a normal exit keeps its code in the second byte, so 3 << 8 (768)
// gives 3, while a signal sits in the low seven bits and 0x80 marks a core dump. In 0x137f the low
// byte 0x7f means stopped; taking the second byte without that check would give 19.
TEST(PlaySession, TheExitCodeIsTheStatusOfANormalExitElseMinusOne) {
  struct Case {
    std::optional<int> status;
    int code;
  } cases[] = {
      {0, 0},                // exited 0
      {3 << 8, 3},           // exited 3
      {255 << 8, 255},       // exited 255
      {SIGKILL, -1},         // killed
      {SIGTERM | 0x80, -1},  // killed, with a core dump
      {0x137f, -1},          // stopped
      {std::nullopt, -1},    // waiting failed
  };
  for (const auto& c : cases)
    EXPECT_EQ(exit_code_of(c.status), c.code) << (c.status ? *c.status : -1);
}

// A limit under 4096 is raised to 4096, as the limits 10 and 1 show. In the cut-line case the text
// has 4106 bytes, so the read starts at byte 10, inside the h line; the 90 h left and their line
// end are dropped. A tail without any line end has no later line to start from and is kept whole.
TEST(PlaySession, ReadsTheTailFromALineStart) {
  test::TempDir dir;
  const auto log = dir / "last.log";
  struct Case {
    std::string name, text;
    std::optional<uint64_t> max;
    std::string tail;
    bool truncated;
  } cases[] = {
      {"small", "a\nb\n", std::nullopt, "a\nb\n", false},
      {"one long line keeps all it read", std::string(5000, 'x'), 10, std::string(4096, 'x'), true},
      {"the cut line goes", std::string(100, 'h') + "\n" + std::string(4000, 'y') + "\nend\n", 1,
       std::string(4000, 'y') + "\nend\n", true},
      {"exactly the limit", std::string(4096, 'q'), 4096, std::string(4096, 'q'), false},
      {"invalid UTF-8 replaced", "ok \xff\n", std::nullopt, "ok \xEF\xBF\xBD\n", false},
  };
  for (const auto& c : cases) {
    test::write_text(log, c.text);
    auto read = read_game_log(log, c.max);
    ASSERT_TRUE(read) << c.name;
    EXPECT_EQ((*read)["text"], c.tail) << c.name;
    EXPECT_EQ((*read)["truncated"], c.truncated) << c.name;
    // The size is that of the file, not of the text: the invalid byte grows to three in the text,
    // yet the size stays 5.
    EXPECT_EQ((*read)["size"], c.text.size()) << c.name;
  }
  // A missing log is an answer, not an error, and has the same fields as one that was read.
  auto missing = read_game_log(dir / "none.log", std::nullopt);
  ASSERT_TRUE(missing);
  EXPECT_EQ(*missing, Value::parse(R"({"path": ")" + (dir / "none.log").string() +
                                   R"(", "exists": false, "size": 0, "modified": 0, "text": "",
                                   "truncated": false})"));
}

// Only a non-zero exit code or a signal counts as abnormal; a stopped game or a failed wait is
// unknown and not abnormal. The core dump bit is taken off first: SIGSEGV | 0x80 is still signal
// 11.
TEST(PlaySession, TheDebugExitDetailSaysHowTheGameEnded) {
  struct Case {
    std::optional<int> status;
    std::string detail;
    bool abnormal;
  } cases[] = {
      {0, "code=0", false},         {3 << 8, "code=3", true},
      {SIGTERM, "signal=15", true}, {SIGSEGV | 0x80, "signal=11", true},
      {0x137f, "unknown", false},   {std::nullopt, "unknown", false},
  };
  for (const auto& c : cases) {
    ExitDetail got = exit_detail(c.status);
    EXPECT_EQ(got.detail, c.detail);
    EXPECT_EQ(got.abnormal, c.abnormal) << c.detail;
  }
}

}  // namespace
}  // namespace ec
