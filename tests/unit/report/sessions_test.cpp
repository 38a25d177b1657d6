/*
 * Runs the session functions against real temporary folders, so names, links, file modes and races
 * are tested on the file system itself. A session starts with create, which claims a folder; event
 * then adds rows to its events.tsv, and capture adds a line to captures.txt, a copy of the current
 * frame when there is one, and an event row of its own. The remaining tests find sessions again,
 * delete them, name their zips and pick the matching crash report. Expected texts are spelled out
 * in full, so a change to a column, separator or message has to be made here too.
 */
#include "report/sessions.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <mutex>
#include <set>
#include <thread>

#include "fixtures.h"
#include "support/expect.h"
#include "support/temp_dir.h"
#include "util/time.h"

namespace ec::report {
namespace {
namespace fs = std::filesystem;
using ec::test::read_text;
using ec::test::TempDir;
using ec::test::write_text;

// Splits at each line feed and keeps empty lines, but a final line feed adds no empty entry:
// "a\n\nb\n" gives "a", "", "b". The line counts asserted below depend on this.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  size_t from = 0;
  for (size_t lf; (lf = text.find('\n', from)) != std::string::npos; from = lf + 1)
    out.push_back(text.substr(from, lf - from));
  if (from < text.size()) out.push_back(text.substr(from));
  return out;
}

TEST(StampId, IsTheUtcStartTime) {
  EXPECT_EQ(stamp_id(0), "19700101-000000");
  EXPECT_EQ(stamp_id(1710054300), "20240310-070500");
}

TEST(Create, MakesTheFolderWithItsSubfoldersAndTheReportsFolderFirst) {
  TempDir tmp;
  // Neither "deep" nor "reports" exists yet, so create has to make the missing parents as well.
  const fs::path reports = tmp / "deep/reports";
  auto folder = create(reports, "20240310-070500");
  ASSERT_OK(folder);
  EXPECT_EQ(*folder, reports / "20240310-070500");
  EXPECT_TRUE(fs::is_directory(*folder / "passes"));
  EXPECT_TRUE(fs::is_directory(*folder / "shots"));
  EXPECT_TRUE(fs::is_empty(*folder / "passes"));
}

TEST(Create, SessionsOfTheSameSecondGetTheNextFreeSuffix) {
  TempDir tmp;
  const fs::path reports = tmp / "reports";
  fs::create_directories(reports);
  fs::create_symlink(tmp / "nowhere", reports / "s-3");  // a dangling link takes the name too
  EXPECT_EQ(*create(reports, "s"), reports / "s");
  EXPECT_EQ(*create(reports, "s"), reports / "s-2");
  // "s" and "s-2" are taken by the calls above and "s-3" by the link. An existence check that
  // follows links would report the dangling one as free, so the name has to be tested by claiming
  // it.
  EXPECT_EQ(*create(reports, "s"), reports / "s-4");
}

// The set drops duplicates, so a size of 8 proves both that all eight calls succeeded and that no
// two returned the same path. The reports folder is missing at the start, so the threads race to
// make that too.
TEST(Create, RacingRunsNeverShareAFolder) {
  TempDir tmp;
  std::mutex mu;
  std::set<fs::path> made;
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&] {
      auto folder = create(tmp / "reports", "s");
      // Taken only after create has returned: it guards the set, and holding it earlier would put
      // the calls in a queue and remove the race.
      std::lock_guard lock(mu);
      if (folder) made.insert(*folder);
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(made.size(), 8u);
}

TEST(Create, FailuresNameTheFolderThatCouldNotBeMade) {
  TempDir tmp;
  write_text(tmp / "file", "x");
  EXPECT_ERROR(create(tmp / "file/reports", "s"),
               (tmp / "file/reports").string() + ": Not a directory");
}

TEST(Env, PointsTheFrameDumpIntoTheFolderInOrder) {
  const EnvList vars = env("/r/20240310-070500");
  const EnvList want{{"PS3PORT_METAL_FRAME_DUMP", "/r/20240310-070500/frame.ppm"},
                     {"PS3PORT_METAL_FPS", "1"},
                     {"LV2_ERRDBG", "1"},
                     {"AUDIO_RATE", "1"},
                     {"PS3_VERBOSE", "1"}};
  EXPECT_EQ(vars, want);
  // A relative folder (HOME unset) still gives the game, which runs elsewhere, a full path.
  EXPECT_EQ(env("rel/s")[0].second, (fs::current_path() / "rel/s/frame.ppm").string());
}

TEST(Event, WritesTheHeaderOnceThenOneLinePerEvent) {
  TempDir tmp;
  // Five bytes of log, which is the 5 in the log_bytes column of each row below.
  write_text(tmp / "game.log", "12345");
  ASSERT_OK(event(tmp.path(), 1700000000123, "2023-11-14 22:13:20", "start", "pid=42"));
  ASSERT_OK(event(tmp.path(), 1700000002000, "2023-11-14 22:13:22", "tick", ""));
  // A tab in the detail would add a column and a line feed would add a row, so both become blanks,
  // while "\r" stays. The early time also shows that rows keep the order of the calls and are not
  // sorted by time.
  ASSERT_OK(event(tmp.path(), 5, "1970-01-01 00:00:00", "stop", "a\tb\nc\rd"));
  EXPECT_EQ(read_text(tmp / "events.tsv"),
            "# utc\tunix_ms\tlog_bytes\tevent\tdetail\n"
            "2023-11-14 22:13:20\t1700000000123\t5\tstart\tpid=42\n"
            "2023-11-14 22:13:22\t1700000002000\t5\ttick\t\n"
            "1970-01-01 00:00:00\t5\t5\tstop\ta b c\rd\n");
  struct stat st {};
  ASSERT_EQ(::stat((tmp / "events.tsv").c_str(), &st), 0);
  // The file must get the ordinary mode, 0666 less the umask, as any newly created file would; a
  // private 0600 from a temporary file would fail here.
  EXPECT_EQ(
      st.st_mode & 0777, 0666 & ~[] {
        // The umask can only be read by setting it, so it is set to 0 and put back at once. It
        // belongs to the whole process, so no other thread may be creating files meanwhile.
        const mode_t mask = ::umask(0);
        ::umask(mask);
        return mask;
      }());
}

TEST(Event, LinesFromManyThreadsStayWhole) {
  TempDir tmp;
  constexpr int kThreads = 8, kEach = 200;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i)
        ASSERT_OK(event(tmp.path(), 1000, "2023-11-14 22:13:20", "tick",
                        std::string(100, static_cast<char>('a' + t))));
    });
  for (auto& t : threads) t.join();
  const auto lines = lines_of(read_text(tmp / "events.tsv"));
  // 8 threads times 200 events plus one header make 1601 lines: a lost row or a second header
  // changes the count.
  ASSERT_EQ(lines.size(), size_t{kThreads * kEach + 1});
  EXPECT_EQ(lines[0], "# utc\tunix_ms\tlog_bytes\tevent\tdetail");
  for (size_t i = 1; i < lines.size(); ++i) {
    // The detail is the last column and each thread writes 100 copies of its own letter, so two
    // mixed rows show up as a foreign letter or a wrong length.
    const std::string detail = lines[i].substr(lines[i].rfind('\t') + 1);
    EXPECT_EQ(detail, std::string(100, detail[0])) << i;
  }
  // The first writers' staged copies are gone.
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(tmp.path()))
    names.push_back(entry.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"events.tsv"});
}

TEST(Event, AGoneFolderIsAnErrorForEventAndNothingForSessionEvent) {
  TempDir tmp;
  const fs::path gone = tmp / "gone";
  EXPECT_ERROR(event(gone, 1, "x", "tick", ""),
               (gone / "events.tsv").string() + ": No such file or directory");
  session_event(gone, "tick", "");  // must not throw or create anything
  EXPECT_FALSE(fs::exists(gone));
}

TEST(SessionEvent, StampsTheCurrentTime) {
  TempDir tmp;
  const uint64_t before = now_ms();
  session_event(tmp.path(), "start", "pid=7");
  const uint64_t after = now_ms();
  const auto lines = lines_of(read_text(tmp / "events.tsv"));
  ASSERT_EQ(lines.size(), 2u);
  const std::string& line = lines[1];
  // The UTC text fills characters 0 to 18 and its tab is character 19, so the milliseconds start
  // at 20 and run to the next tab.
  const uint64_t ms = std::stoull(line.substr(20, line.find('\t', 20) - 20));
  EXPECT_GE(ms, before);
  EXPECT_LE(ms, after);
  // Both time columns must come from one reading of the clock; two readings could fall on either
  // side of a second and disagree.
  EXPECT_EQ(line.substr(0, 19), utc_text(ms / 1000));
  EXPECT_TRUE(line.ends_with("\t0\tstart\tpid=7")) << line;
}

TEST(Capture, BeforeTheFirstFrameItCountsWithoutAShotAndNumbersGoOn) {
  TempDir tmp;
  ASSERT_OK(create(tmp.path(), "s"));
  const fs::path folder = tmp / "s";
  // There is no frame.ppm yet, so the capture is recorded with "-" for its shot but still uses up
  // number 1. The next shot is therefore shot2, and shot1 never exists.
  EXPECT_EQ(*capture(folder, "2024-03-10 07:05:00", 1710054300000), 1u);
  write_text(folder / "frame.ppm", fixtures::ppm(4, 2));
  EXPECT_EQ(*capture(folder, "2024-03-10 07:05:01", 1710054301500), 2u);
  EXPECT_EQ(read_text(folder / "captures.txt"),
            "capture 1 at 2024-03-10 07:05:00 UTC (last whole frame: -)\n"
            "capture 2 at 2024-03-10 07:05:01 UTC (last whole frame: shots/shot2.png)\n");
  EXPECT_FALSE(fs::exists(folder / "shots/shot1.ppm"));
  // The shot is stored as .ppm although the texts call it .png: packing converts frames, and the
  // texts use the name a reader of the zip will find.
  EXPECT_EQ(read_text(folder / "shots/shot2.ppm"), fixtures::ppm(4, 2));
  const auto lines = lines_of(read_text(folder / "events.tsv"));
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[1], "2024-03-10 07:05:00\t1710054300000\t0\tcapture\tn=1 shot=-");
  EXPECT_EQ(lines[2], "2024-03-10 07:05:01\t1710054301500\t0\tcapture\tn=2 shot=shots/shot2.png");
  EXPECT_EQ(count_captures(folder), 2u);
}

TEST(Capture, InTheSameMillisecondUnderOneLockNumbersAreNeverReused) {
  TempDir tmp;
  ASSERT_OK(create(tmp.path(), "s"));
  const fs::path folder = tmp / "s";
  std::mutex session_lock;
  std::mutex mu;
  std::vector<uint32_t> numbers;
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t)
    threads.emplace_back([&] {
      // The caller's lock covers the whole call, so this shows unique numbers for callers that
      // take turns, not for unguarded parallel ones.
      std::lock_guard hold(session_lock);
      auto n = capture(folder, "2024-03-10 07:05:00", 1710054300000);
      std::lock_guard lock(mu);
      if (n) numbers.push_back(*n);
    });
  for (auto& t : threads) t.join();
  std::sort(numbers.begin(), numbers.end());
  EXPECT_EQ(numbers, (std::vector<uint32_t>{1, 2, 3, 4, 5, 6}));
}

TEST(Capture, AFolderDeletedWhileTheGameRunsFailsWithTheSystemsWords) {
  TempDir tmp;
  EXPECT_ERROR(capture(tmp / "gone", "x", 1), "No such file or directory");
}

TEST(CountCaptures, CountsLinesThatBeginWithTheWord) {
  TempDir tmp;
  EXPECT_EQ(count_captures(tmp.path()), 0u);
  // Only "capture 1\r" and the unterminated "capture 3" count. A bare "capture" lacks the blank
  // after the word, and "xcapture 2" does not begin with it.
  write_text(tmp / "captures.txt", "capture 1\r\ncapture\nxcapture 2\n\ncapture 3");
  EXPECT_EQ(count_captures(tmp.path()), 2u);
}

TEST(Files, WalksTheTreeSortedPartByPartWithoutFollowingLinks) {
  TempDir tmp;
  const fs::path f = tmp / "s";
  for (const char* name : {"a.txt", "a/b", "shots/shot1.ppm", "game.log", "passes/x/y.ppm"})
    write_text(f / name, "x");
  fs::create_directories(tmp / "outside");
  write_text(tmp / "outside/secret", "x");
  fs::create_directory_symlink(tmp / "outside", f / "link");
  fs::create_symlink(tmp / "outside/secret", f / "file-link");
  ASSERT_EQ(::mkfifo((f / "fifo").c_str(), 0600), 0);
  // Order goes by path part: "a" sorts before "a.txt", so a/b comes first. Compared as plain
  // strings, "." sorts before "/" and a.txt would lead. The two links and the fifo are absent;
  // opening a fifo without a writer would block a reader.
  const std::vector<fs::path> want{f / "a/b", f / "a.txt", f / "game.log", f / "passes/x/y.ppm",
                                   f / "shots/shot1.ppm"};
  EXPECT_EQ(files(f), want);
  EXPECT_TRUE(files(tmp / "missing").empty());
}

TEST(List, SessionFoldersNewestFirstUpToTheLimit) {
  TempDir tmp;
  const fs::path r = tmp / "reports";
  for (const char* name : {"20240101-000000", "20240301-000000", "20240201-000000",
                           "20240201-000000-2", "notes", ".hidden"})
    fs::create_directories(r / name);
  write_text(r / "20240401-000000.txt", "a file");
  write_text(r / "ember-crown-report-20240101-000000.zip", "z");
  // The suffixed folder counts as newer than its plain namesake, and the limit of 3 cuts off
  // 20240101-000000. The plain file dated 20240401 is left out although its name is the latest.
  const std::vector<fs::path> want{r / "20240301-000000", r / "20240201-000000-2",
                                   r / "20240201-000000"};
  EXPECT_EQ(list(r, 3), want);
  EXPECT_EQ(list(r, 40).size(), 4u);
  EXPECT_TRUE(list(tmp / "missing", 40).empty());
}

TEST(ById, OnlyPlainNamesOfExistingFolders) {
  TempDir tmp;
  const fs::path r = tmp / "reports";
  fs::create_directories(r / "20240101-000000");
  // Makes "../x" lead to a real folder, so its refusal below is due to the form of the id and not
  // to a missing target.
  fs::create_directories(tmp / "x");
  write_text(r / "20240102-000000", "a file");
  EXPECT_EQ(*by_id(r, "20240101-000000"), r / "20240101-000000");
  struct Case {
    std::string id;
    std::string error;
  };
  // The id is quoted with escapes, which keeps the message on one line, and one of 300 characters
  // is cut to 200 followed by an ellipsis.
  const Case cases[] = {
      {"../x", R"(no report "../x")"},
      {"", R"(no report "")"},
      {"a/b", R"(no report "a/b")"},
      {".", R"(no report ".")"},
      {"20240102-000000", R"(no report "20240102-000000")"},
      {"20240103-000000", R"(no report "20240103-000000")"},
      {"a\"b\\c\td\n", R"(no report "a\"b\\c\td\n")"},
      {std::string(300, 'a'), "no report \"" + std::string(200, 'a') + "\xE2\x80\xA6\""},
  };
  for (const auto& c : cases) EXPECT_ERROR(by_id(r, c.id), c.error);
}

TEST(DeleteSession, RemovesTheFolderAndItsZip) {
  TempDir tmp;
  const fs::path r = tmp / "reports";
  write_text(r / "20240101-000000/game.log", "x");
  write_text(r / "ember-crown-report-20240101-000000.zip", "z");
  ASSERT_OK(delete_session(r, "20240101-000000"));
  EXPECT_FALSE(fs::exists(r / "20240101-000000"));
  EXPECT_FALSE(fs::exists(r / "ember-crown-report-20240101-000000.zip"));
  EXPECT_ERROR(delete_session(r, "20240101-000000"), R"(no report "20240101-000000")");
  // Taken literally, ".." under reports is the temporary folder itself, so the check after this
  // confirms that nothing above reports was removed.
  EXPECT_ERROR(delete_session(r, ".."), R"(no report "..")");
  EXPECT_TRUE(fs::exists(tmp.path()));
}

TEST(ZipPath, SitsBesideTheFolder) {
  EXPECT_EQ(zip_path("/r/20240101-000000"), fs::path("/r/ember-crown-report-20240101-000000.zip"));
  // With a trailing slash the last part of an fs::path is empty, so the name has to be taken from
  // the part before it.
  EXPECT_EQ(zip_path("/r/20240101-000000/"), fs::path("/r/ember-crown-report-20240101-000000.zip"));
  EXPECT_EQ(folder_name("/r/20240101-000000/"), "20240101-000000");
}

TEST(FindCrashReport, TheNewestMatchingReportSinceTheStart) {
  TempDir tmp;
  const fs::path d = tmp.path();
  struct File {
    const char* name;
    uint64_t time;
  };
  const File made[] = {
      {"EmberCrownRecomp-2024-03-10-070501.ips", 2000},
      {"EmberCrownRecomp_2024-03-10-070502.crash", 3000},  // the newest
      {"EmberCrownRecomp-old.ips", 999},                   // before the start
      {"EmberCrownRecompX-2024.ips", 5000},                // another program
      {"EmberCrownRecomp-2024.txt", 5000},                 // not a report
      {"Other-2024.ips", 5000},
  };
  for (const File& f : made) {
    write_text(d / f.name, "report");
    fixtures::set_mtime(d / f.name, f.time);
  }
  fs::create_directories(d / "EmberCrownRecomp-dir.ips");
  // A directory with a matching name and the latest time of all, so it would win if kinds were not
  // checked.
  fixtures::set_mtime(d / "EmberCrownRecomp-dir.ips", 9000);
  EXPECT_EQ(find_crash_report(d, {"EmberCrownRecomp"}, 1000),
            d / "EmberCrownRecomp_2024-03-10-070502.crash");
  // The start time is inclusive: a report stamped 3000 is found from 3000 and no longer from 3001.
  EXPECT_EQ(find_crash_report(d, {"EmberCrownRecomp"}, 3000),
            d / "EmberCrownRecomp_2024-03-10-070502.crash");
  EXPECT_EQ(find_crash_report(d, {"EmberCrownRecomp"}, 3001), std::nullopt);
  // Several program names may be given, and one without any report does not stop the search for
  // the others.
  EXPECT_EQ(find_crash_report(d, {"Nope", "Other"}, 0), d / "Other-2024.ips");
  EXPECT_EQ(find_crash_report(tmp / "missing", {"EmberCrownRecomp"}, 0), std::nullopt);
}

}  // namespace
}  // namespace ec::report
