/*
 * Checks how a session folder is summed up: summarise_events reads the event text, info gathers
 * counts, sizes and files from the folder, and info_json turns the result into JSON. The text
 * rules are tested on plain strings first. The folder tests then build real files, partly through
 * create and event, and compare the fields. The last test gets its triage from summarise and
 * changes the files afterwards to see when it becomes stale or is dropped.
 */
#include "report/session_info.h"

#include <gtest/gtest.h>

#include "fixtures.h"
#include "report/sessions.h"
#include "support/expect.h"
#include "support/temp_dir.h"

namespace ec::report {
namespace {
namespace fs = std::filesystem;
using ec::test::TempDir;
using ec::test::write_text;

TEST(SummariseEvents, DurationExitAndStopFromTheLines) {
  struct Case {
    const char* what;
    std::string text;
    std::optional<double> duration;
    std::optional<std::string> exit;
    bool stopped;
  };
  const std::string head = "# utc\tunix_ms\tlog_bytes\tevent\tdetail\n";
  // Fields are split by tabs, with the time in milliseconds second and the event name fourth. In
  // the case with two starts the duration is (7000 - 5000) / 1000 = 2.0, and the carriage return
  // is cut from "signal=15". In the case of skipped lines, +1000 still counts as the start and the
  // two-field line gives the last time, 3000, so the result is again 2.0.
  const Case cases[] = {
      {"start at 1000, last at 61500", head + "u\t1000\t0\tstart\tpid=1\nu\t61500\t0\ttick\t\n",
       60.5, std::nullopt, false},
      {"exit with only four fields", "u\t1\t0\tstart\tx\nu\t2\t0\texit\n", 0.001, std::nullopt,
       false},
      {"the last exit and the last start win",
       "u\t1000\t0\tstart\t\nu\t2000\t0\texit\tcode=1\nu\t5000\t0\tstart\t\nu\t6000\t0\tstop\t\n"
       "u\t7000\t0\texit\tsignal=15\r\n",
       2.0, "signal=15", true},
      {"no start: no duration", "u\t1\t0\ttick\t\nu\t9\t0\texit\tcode=0\n", std::nullopt, "code=0",
       false},
      {"lines without a time are skipped",
       "u\t+1000\t0\tstart\t\nu\tsoon\t0\tstop\t\n\nu\t-5\t0\ttick\t\nonly-one-field\n"
       "u\t99999999999999999999999\t0\ttick\t\nu\t3000\n",
       2.0, std::nullopt, false},
      {"a last time before the start reads 0", "u\t5000\t0\tstart\t\nu\t1000\t0\ttick\t\n", 0.0,
       std::nullopt, false},
      {"nothing", "", std::nullopt, std::nullopt, false},
  };
  for (const auto& c : cases) {
    const EventSummary s = summarise_events(c.text);
    // The optional keeps two outcomes apart: no start gives no duration, while a time that runs
    // backwards gives 0.0.
    EXPECT_EQ(s.duration, c.duration) << c.what;
    EXPECT_EQ(s.exit, c.exit) << c.what;
    EXPECT_EQ(s.stopped, c.stopped) << c.what;
  }
}

TEST(Info, DescribesEverythingInTheFolder) {
  TempDir tmp;
  const fs::path r = tmp / "reports";
  const fs::path f = r / "20240310-070500";
  ASSERT_OK(create(r, "20240310-070500"));
  write_text(f / "game.log", "error 1\n");             // 8 bytes
  write_text(f / "passes/a.ppm", "12");                // 2
  write_text(f / "passes/b.pgm", "1");                 // 1
  write_text(f / "passes/c.png", "1");                 // 1, not a pass
  write_text(f / "passes/deeper/d.ppm", "1");          // 1, not directly in passes
  write_text(f / "captures.txt", "capture 1 at x\n");  // 15
  write_text(f / "crash.ips", "{}");                   // 2
  write_text(f / ".dump-now", "");
  ASSERT_OK(event(f, 1000, "u", "start", "pid=1"));
  ASSERT_OK(event(f, 3500, "u", "exit", "code=3"));
  // The size is taken after both events are written; an earlier reading would miss the second
  // line.
  const uint64_t events_bytes = fs::file_size(f / "events.tsv");
  write_text(r / "ember-crown-report-20240310-070500.zip", "zipzip");
  const Info i = info(f, true);
  EXPECT_EQ(i.dir, f.string());
  EXPECT_EQ(i.id, "20240310-070500");
  EXPECT_TRUE(i.live);
  EXPECT_TRUE(i.debug);
  EXPECT_EQ(i.captures, 1u);
  EXPECT_TRUE(i.pending);
  EXPECT_EQ(i.passes, 2u);
  // The files in subfolders count, the empty .dump-now adds nothing, and the zip beside the folder
  // is left out.
  EXPECT_EQ(i.bytes, 8 + 2 + 1 + 1 + 1 + 15 + 2 + events_bytes);
  EXPECT_EQ(i.logBytes, 8u);
  EXPECT_EQ(i.duration, 2.5);
  EXPECT_EQ(i.exit, "code=3");
  EXPECT_FALSE(i.stopped);
  EXPECT_TRUE(i.crashReport);
  EXPECT_EQ(i.zip, (r / "ember-crown-report-20240310-070500.zip").string());
  EXPECT_EQ(i.zipBytes, 6u);
  EXPECT_FALSE(i.triage);
  write_text(f / "passes/passes.txt", "done");
  // passes.txt ends the pending state even though .dump-now is still there.
  EXPECT_FALSE(info(f, true).pending);

  std::vector<std::string> keys;
  const Value v = info_json(i);
  for (const auto& [key, value] : v.items()) keys.push_back(key);
  // Comparing vectors makes the key order part of the expected result. triage is listed although
  // this folder has none, so an empty field keeps its key.
  EXPECT_EQ(keys,
            (std::vector<std::string>{"dir", "id", "live", "debug", "captures", "pending", "passes",
                                      "bytes", "logBytes", "duration", "exit", "stopped",
                                      "crashReport", "zip", "zipBytes", "triage"}));
}

TEST(Info, AFolderFromAnOlderLauncherHasNoDebugFields) {
  TempDir tmp;
  write_text(tmp / "old/game.log", "x");
  const Info i = info(tmp / "old", false);
  EXPECT_FALSE(i.debug);
  EXPECT_EQ(i.duration, std::nullopt);
  EXPECT_EQ(i.exit, std::nullopt);
  EXPECT_EQ(i.captures, 0u);
  EXPECT_FALSE(i.crashReport);
  EXPECT_EQ(i.zip, std::nullopt);
  EXPECT_EQ(info_json(i)["duration"], nullptr);
  EXPECT_EQ(info_json(i)["triage"], nullptr);
  // A folder that does not exist gives an empty Info instead of an error.
  const Info gone = info(tmp / "gone", false);
  EXPECT_EQ(gone.bytes, 0u);
  EXPECT_FALSE(gone.debug);
}

TEST(Info, TheAnalysisTurnsStaleWhenTheLogChangesAfterIt) {
  TempDir tmp;
  const fs::path f = tmp / "s";
  write_text(f / "game.log", "error 1\n");
  // An old log time makes sure that the triage.json written next is newer than the log.
  fixtures::set_mtime(f / "game.log", 1000);
  ASSERT_OK(summarise(f));
  auto i = info(f, false);
  ASSERT_TRUE(i.triage);
  EXPECT_FALSE(i.triage->stale);
  EXPECT_EQ(i.triage->errors, 1u);
  write_text(f / "game.log", "error 1\nerror 2\n");
  // The time is set explicitly because two quick writes could otherwise carry the same timestamp,
  // and the log would not look newer.
  fs::last_write_time(f / "game.log",
                      fs::last_write_time(f / "triage.json") + std::chrono::milliseconds(5));
  i = info(f, false);
  ASSERT_TRUE(i.triage);
  EXPECT_TRUE(i.triage->stale);
  EXPECT_EQ(info_json(i)["triage"]["stale"], true);
  // Valid JSON that lacks the other fields is dropped just like text that cannot be parsed.
  write_text(f / "triage.json", "{\"errors\": 1}");
  EXPECT_FALSE(info(f, false).triage);
  write_text(f / "triage.json", "not json");
  EXPECT_FALSE(info(f, false).triage);
}

}  // namespace
}  // namespace ec::report
