/*
 * Checks how a game log becomes a triage: line counts, frame-rate figures and a ranked table of
 * folded messages. LineSplitter cuts fed pieces into lines and passes them to a Tally, whose
 * result gives the Triage for a session name; finish has to follow the last feed so that an
 * unterminated last line is counted. triage_text does this for a whole text and serves as the
 * reference for the piecewise and file readings. summarise reads a session's game.log and writes
 * the triage as Markdown and JSON.
 */
#include "report/triage.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "support/expect.h"
#include "support/temp_dir.h"

namespace ec::report {
namespace {
namespace fs = std::filesystem;
using ec::test::read_text;
using ec::test::TempDir;
using ec::test::write_text;
using nlohmann::json;
using namespace std::literals;

// Masking makes messages that differ only in their numbers share one title, which is what lets the
// tally fold them.
TEST(TitleOf, MasksNumbersTrimsAndCuts) {
  // A 0x prefix takes the hex digits after it and is masked even when none follow, so "0xg" gives
  // "#g". In "10x5" the digits 10 are a run of their own, the x stays, and the result is "#x#". A
  // decimal point is not part of a number: 3.5 gives "#.#".
  const std::pair<std::string, std::string> cases[] = {
      {"Failed to open file 42", "Failed to open file #"},
      {"read at 0x1F3A failed", "read at # failed"},
      {"0XdeadBEEF99 then 12 and 3.5", "# then # and #.#"},
      {"0x", "#"},
      {"0xg", "#g"},
      {"10x5", "#x#"},
      {"v1.2.3-rc4", "v#.#.#-rc#"},
      {"  \t padded error 7 \r ", "padded error #"},
      // Unicode white space goes at both ends; the byte order mark U+FEFF is no white space.
      {"\u00A0\u3000error 7\u2028\u0085", "error #"},
      {"\uFEFFerror 7 \uFEFF", "\uFEFFerror # \uFEFF"},
      {"#12 already", "## already"},
      {"ünïcödé 42 stays", "ünïcödé # stays"},
      {"", ""},
  };
  for (const auto& [line, title] : cases) EXPECT_EQ(title_of(line), title) << line;
  const std::string long_line = "error " + std::string(300, 'x');
  // The line has 306 characters and is cut to the first 200.
  EXPECT_EQ(title_of(long_line), long_line.substr(0, 200));
  // 200 characters, not bytes.
  std::string wide;
  for (int i = 0; i < 250; ++i) wide += "é";
  // Each é takes two bytes in UTF-8, so 200 characters are 400 bytes; a cut by bytes would leave
  // 200.
  EXPECT_EQ(title_of(wide).size(), 400u);
  // The cut comes after the trim, so a title may end in a blank that was inside the line.
  const std::string inner = std::string(199, 'a') + " b";
  // 199 letters and the blank make up the 200 characters, so the b falls off.
  EXPECT_EQ(title_of(inner), std::string(199, 'a') + " ");
}

// Keywords match anywhere in the line, with only ASCII letters compared regardless of case: É does
// not count as E, so "ÉRROR" has no keyword. The phrase "not found" needs exactly one blank
// between its words.
TEST(Classify, ErrorKeywordsWinOverWarningKeywords) {
  const std::pair<std::string, LineKind> cases[] = {
      {"ERROR: x", LineKind::Error},
      {"it FaIlEd", LineKind::Error},
      {"Fatal", LineKind::Error},
      {"abort()", LineKind::Error},
      {"kernel panic", LineKind::Error},
      {"Exception thrown", LineKind::Error},
      {"crashed", LineKind::Error},
      {"assertion", LineKind::Error},
      {"warning: x", LineKind::Warning},
      {"stubbed call", LineKind::Warning},
      {"UNIMPLEMENTED syscall", LineKind::Warning},
      {"missing texture", LineKind::Warning},
      {"unresolved import", LineKind::Warning},
      {"file NOT FOUND", LineKind::Warning},
      {"missing file: error", LineKind::Error},
      {"error and missing", LineKind::Error},
      {"notfound", LineKind::Other},
      {"not  found", LineKind::Other},
      {"erro", LineKind::Other},
      {"all good", LineKind::Other},
      {"fai", LineKind::Other},
      {"", LineKind::Other},
      {"ÉRROR is not error-free", LineKind::Error},  // the ASCII word still counts
      {"ÉRROR", LineKind::Other},
  };
  for (const auto& [line, kind] : cases) EXPECT_EQ(classify(line), kind) << line;
}

// The marker is matched with its case. Blanks after it are skipped, and the next word must be a
// finite number in full, so "1e2x" is refused despite its numeric start, as are inf and nan. Zero
// is a sample at this level; the tally is what leaves it out of the figures.
TEST(FrameRate, TheFirstWordAfterTheMarker) {
  const std::pair<std::string, std::optional<double>> cases[] = {
      {"[RSX FPS] display=59.9 vsync", 59.9},
      {"t=3 [RSX FPS] display=  30", 30.0},
      {"[RSX FPS] display=+12.5", 12.5},
      {"[RSX FPS] display=0.0", 0.0},
      {"[RSX FPS] display=1e2x", std::nullopt},
      {"[RSX FPS] display=fast", std::nullopt},
      {"[RSX FPS] display=inf", std::nullopt},
      {"[RSX FPS] display=nan", std::nullopt},
      {"[RSX FPS] display=", std::nullopt},
      {"[RSX FPS] display=\xC2\xA0"
       "45\xE2\x80\x83more",
       45.0},  // Unicode blanks split too
      {"[rsx fps] display=60", std::nullopt},
  };
  for (const auto& [line, sample] : cases) EXPECT_EQ(frame_rate_sample(line), sample) << line;
}

// The examples of the analysis, through the whole tally.
TEST(TriageText, FoldsMessagesAndCountsEveryLine) {
  const Triage t = triage_text(
      "boot\n"
      "Failed to open file 42\r\n"
      "[RSX FPS] display=59.9 vsync\n"
      "\n"
      "warning: missing 3 textures\n"
      "Failed to open file 7\n"
      "[RSX FPS] display=0.0\n"
      "[RSX FPS] display=60.1 error\n"
      "read at 0x1F3A failed\n"
      "a missing asset\n"
      "error and missing",
      "20240310-070500");
  EXPECT_EQ(t.lines, 11u);
  EXPECT_EQ(t.errors, 4u);
  EXPECT_EQ(t.warnings, 2u);
  ASSERT_TRUE(t.fpsAvg && t.fpsMin);
  // The 0.0 sample is left out: (59.9 + 60.1) / 2 = 60.0, and the lowest is 59.9.
  EXPECT_DOUBLE_EQ(*t.fpsAvg, 60.0);
  EXPECT_DOUBLE_EQ(*t.fpsMin, 59.9);
  const std::vector<Issue> want{
      {"error", "Failed to open file #", 2, 2}, {"error", "read at # failed", 1, 9},
      {"error", "error and missing", 1, 11},    {"warning", "warning: missing # textures", 1, 5},
      {"warning", "a missing asset", 1, 10},
  };
  EXPECT_EQ(t.top, want);
  EXPECT_FALSE(t.stale);
  EXPECT_EQ(t.md,
            "# Session 20240310-070500\n\n"
            "- log lines: 11\n- error lines: 4\n- warning lines: 2\n"
            "- frame rate: 60.0 fps on average, 59.9 at the lowest (2 samples)\n"
            "\n| severity | count | first line | message |\n|---|---|---|---|\n"
            "| error | 2 | 2 | `Failed to open file #` |\n"
            "| error | 1 | 9 | `read at # failed` |\n"
            "| error | 1 | 11 | `error and missing` |\n"
            "| warning | 1 | 5 | `warning: missing # textures` |\n"
            "| warning | 1 | 10 | `a missing asset` |\n");
}

TEST(TriageText, AnEmptyLogHasNothingAndNoFrameRate) {
  const Triage t = triage_text("", "s");
  EXPECT_EQ(t.lines, 0u);
  EXPECT_EQ(t.errors + t.warnings, 0u);
  EXPECT_FALSE(t.fpsAvg);
  EXPECT_FALSE(t.fpsMin);
  EXPECT_TRUE(t.top.empty());
  EXPECT_EQ(t.md,
            "# Session s\n\n- log lines: 0\n- error lines: 0\n- warning lines: 0\n"
            "\n| severity | count | first line | message |\n|---|---|---|---|\n");
  // A line feed ends a line and does not open another, so a lone one makes one empty line, and
  // "a\nb" counts the same with or without a final line feed.
  EXPECT_EQ(triage_text("\n", "s").lines, 1u);
  EXPECT_EQ(triage_text("a\nb", "s").lines, 2u);
  EXPECT_EQ(triage_text("a\nb\n", "s").lines, 2u);
  // Samples whose sum passes the largest double still have their mean.
  const Triage huge = triage_text("[RSX FPS] display=1e308\n[RSX FPS] display=1.5e308\n", "s");
  // The plain sum 2.5e308 is above the largest double, about 1.8e308, and would become infinity;
  // the mean has to be formed without it.
  EXPECT_DOUBLE_EQ(*huge.fpsAvg, 1.25e308);
  // Only samples of nothing: no frame-rate line.
  EXPECT_FALSE(triage_text("[RSX FPS] display=0.2\n", "s").fpsAvg);
}

TEST(TriageText, KeepsThirtyMessagesButCountsAllLines) {
  std::string log;
  // The kinds differ in their number of x letters, because digits would be masked and fold all 31
  // into one title.
  for (int i = 0; i < 31; ++i) log += fmt::format("error kind {}\n", std::string(i + 1, 'x'));
  log += "error kind x\nwarn once\n";
  const Triage t = triage_text(log, "s");
  EXPECT_EQ(t.errors, 32u);
  EXPECT_EQ(t.warnings, 1u);
  ASSERT_EQ(t.top.size(), 30u);
  EXPECT_EQ(t.top[0], (Issue{"error", "error kind x", 2, 1}));
  EXPECT_EQ(t.top[1].firstLine, 2u);  // equal counts: earlier first
  EXPECT_EQ(t.top[29].firstLine, 30u);
}

TEST(TriageText, AMessageKeepsTheSeverityOfItsFirstLine) {
  const Triage t = triage_text("missing 1\nmissing 2 error\nmissing 3 error\n", "s");
  EXPECT_EQ(t.errors, 2u);
  EXPECT_EQ(t.warnings, 1u);
  ASSERT_EQ(t.top.size(), 2u);
  EXPECT_EQ(t.top[0], (Issue{"error", "missing # error", 2, 2}));
  EXPECT_EQ(t.top[1], (Issue{"warning", "missing #", 1, 1}));
}

TEST(TriageText, PipesAndBackticksDoNotBreakTheTable) {
  const Triage t = triage_text("error in `a|b`\n", "s");
  EXPECT_EQ(t.top[0].title, "error in `a|b`");
  // A pipe would end the table cell and a backtick the code span, so the Markdown escapes the one
  // and turns the other into an apostrophe. The title in the data keeps both.
  EXPECT_NE(t.md.find("| error | 1 | 1 | `error in 'a\\|b'` |\n"), std::string::npos) << t.md;
}

TEST(TriageText, BadBytesBecomeReplacementCharacters) {
  // The sv suffix keeps the length of the literal; as a plain C string the log would end at the
  // NUL.
  const Triage t = triage_text("error \xFF\xFE at \0 12\n"sv, "s");
  ASSERT_EQ(t.top.size(), 1u);
  EXPECT_EQ(t.top[0].title, "error \xEF\xBF\xBD\xEF\xBF\xBD at \0 #"s);
  // nlohmann's dump throws on invalid UTF-8 by default, so the bad bytes have to be replaced
  // before a title reaches the JSON.
  EXPECT_NO_THROW(triage_json(t).dump());
}

TEST(TriageJson, KeysInOrderAndReadBack) {
  const Triage t = triage_text("error 1\n[RSX FPS] display=30\n", "s");
  const Value v = triage_json(t);
  std::vector<std::string> keys;
  for (const auto& [key, value] : v.items()) keys.push_back(key);
  // Order is checked on the value itself, because json::parse into the plain json type sorts the
  // keys.
  EXPECT_EQ(keys, (std::vector<std::string>{"errors", "warnings", "lines", "fpsAvg", "fpsMin",
                                            "stale", "md", "top"}));
  EXPECT_EQ(v["top"][0].dump(),
            R"({"severity":"error","title":"error #","count":1,"firstLine":1})");
  EXPECT_EQ(triage_from_json(json::parse(v.dump())), t);
  // Each damaged copy starts from a fresh parse, so one fault is tested at a time. A negative
  // count, a missing key and a string in place of a number all give no result, while a null
  // average is accepted because a log may have no samples.
  json broken = json::parse(v.dump());
  broken["errors"] = -1;
  EXPECT_FALSE(triage_from_json(broken));
  broken = json::parse(v.dump());
  broken.erase("md");
  EXPECT_FALSE(triage_from_json(broken));
  broken = json::parse(v.dump());
  broken["top"][0]["count"] = "1";
  EXPECT_FALSE(triage_from_json(broken));
  broken = json::parse(v.dump());
  broken["fpsAvg"] = nullptr;
  EXPECT_TRUE(triage_from_json(broken));
}

TEST(LineSplitter, AnySplitGivesTheLinesOfTheWhole) {
  const std::string text = "error 1\r\nwarn\r\r\n\n[RSX FPS] display=30\nmissing 2\r";
  const Triage whole = triage_text(text, "s");
  EXPECT_EQ(whole.lines, 5u);
  // Every pair of cut points is tried, including equal ones that give empty pieces and cuts
  // between a carriage return and its line feed. Only the one carriage return directly before a
  // line feed belongs to the line ending.
  for (size_t a = 0; a <= text.size(); ++a)
    for (size_t b = a; b <= text.size(); ++b) {
      Tally tally;
      LineSplitter lines(tally);
      lines.feed(std::string_view(text).substr(0, a));
      lines.feed(std::string_view(text).substr(a, b - a));
      lines.feed(std::string_view(text).substr(b));
      lines.finish();
      ASSERT_EQ(tally.result("s"), whole) << a << " " << b;
    }
  // The carriage return of a last line without a line feed is part of it.
  EXPECT_EQ(triage_text("missing 2\r", "s").top[0].title, "missing #");  // trimmed in the title
  EXPECT_EQ(triage_text("a\r\r\n", "s").lines, 1u);
}

// The file reader must see exactly the lines the whole-text reading sees, whatever falls on
// the boundaries of its pieces.
TEST(TallyFile, ReadsLinesAcrossPiecesLikeTheWholeText) {
  TempDir tmp;
  std::string log;
  // The padding grows from 0 to 130 letters and starts over, so line ends fall at shifting offsets
  // over the 3 MiB.
  for (int i = 0; log.size() < (3u << 20); ++i)
    log += fmt::format("{} line {} {}\r\n", i % 7 == 0 ? "error" : "info", i,
                       std::string(static_cast<size_t>(i % 131), 'p'));
  log += "warn " + std::string(10u << 20, 'L') + " 10 MB line\n";  // longer than any piece
  log += "error with NUL \0 and \xC3\x28 bytes 5\n"s;
  log += "[RSX FPS] display=29.97\n";
  log += "missing final line feed 3";
  write_text(tmp / "game.log", log);
  Tally tally;
  ASSERT_OK(tally_file(tmp / "game.log", tally));
  EXPECT_EQ(tally.result("s"), triage_text(log, "s"));
  // The two warnings are the 10 MiB line and the last one, so tally_file has to deliver a final
  // line without a line feed by itself.
  EXPECT_EQ(tally.result("s").warnings, 2u);
  EXPECT_ERROR(tally_file(tmp / "missing.log", tally),
               (tmp / "missing.log").string() + ": No such file or directory");
}

TEST(Summarise, WritesTheMarkdownAndThePrettyJson) {
  TempDir tmp;
  const fs::path f = tmp / "20240310-070500";
  write_text(f / "game.log", "error 1\nwarn 2\n");
  auto t = summarise(f);
  ASSERT_OK(t);
  // The files hold exactly the returned triage, and the heading takes the session name from the
  // folder's name.
  EXPECT_EQ(read_text(f / "triage.md"), t->md);
  EXPECT_EQ(read_text(f / "triage.json"), triage_json(*t).dump(2));
  EXPECT_EQ(read_text(f / "triage.json").substr(0, 20), "{\n  \"errors\": 1,\n  \"");
  EXPECT_TRUE(t->md.starts_with("# Session 20240310-070500\n"));
}

TEST(Summarise, AMissingLogFailsAndKeepsTheEarlierAnalysis) {
  TempDir tmp;
  write_text(tmp / "triage.md", "old");
  // The log is read before any output is written, so a failed reading leaves the old Markdown
  // alone and creates no JSON.
  EXPECT_ERROR(summarise(tmp.path()), (tmp / "game.log").string() + ": No such file or directory");
  EXPECT_EQ(read_text(tmp / "triage.md"), "old");
  EXPECT_FALSE(fs::exists(tmp / "triage.json"));
}

TEST(Summarise, AnUnwritableFolderGivesTheSystemsWordsAlone) {
  TempDir tmp;
  write_text(tmp / "game.log", "x\n");
  fs::create_directories(tmp / "triage.md");  // a folder where the file goes
  // A failed write reports the system's message without a path, unlike a missing log, whose
  // message begins with one.
  EXPECT_ERROR(summarise(tmp.path()), "Is a directory");
}

}  // namespace
}  // namespace ec::report
