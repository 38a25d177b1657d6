// The console progress model: escape stripping, the step tracker, the bar, the reporter and
// the failure classes.

#include <gtest/gtest.h>

#include "setup/progress.h"

namespace ec {
namespace {

// Pins the rules that turn build output into a progress bar and an exit code. Markers move a
// StepTracker from step to step; its fraction and label, or those of a timed Phase, are read
// through a Bar, and a Reporter decides which values are worth a printed line. Times are passed in
// as plain seconds, so no test has to wait. After a failure, classify picks a class from the step
// and the output lines, and exit_code gives its number. These constants are positions in
// StepTracker::steps and must follow its order; position 6 is not named here.
constexpr size_t kSources = 0, kSetup = 1, kStage = 2, kDecrypt = 3, kAnalyse = 4, kLift = 5,
                 kBuild = 7;

// A sequence runs from ESC and "[" to the first ASCII letter, so "\x1b[K" vanishes whole and an
// unfinished one swallows the rest of the text. One literal is split after \x1b because a hex
// escape would otherwise take the following "b" as another digit.
TEST(StripEsc, RemovesCsiSequencesOnly) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"\x1b[1;32m==> build\x1b[0m", "==> build"},
      {"\x1b[K", ""},
      {"\x1b(Bplain", "\x1b(Bplain"},  // not "[": passes through
      {"end\x1b", "end\x1b"},          // ESC at the very end
      {"cut\x1b[12;3", "cut"},         // no final letter: dropped to the end
      {"caf\xC3\xA9 \x1b[31mred\x1b[m.", "caf\xC3\xA9 red."},
      {"a\x1b[\xC3\xA9z", "a"},  // non-ASCII inside a sequence is dropped with it
      {"cut\x1b[", "cut"},
      {"a\x1b\x1b[1mb\x1b",
       "a\x1b"
       "b\x1b"},  // a lone ESC right before a sequence
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(strip_esc(c.in), c.out) << c.in;
}

// Puts the tracker in the middle of a run: steps before `step` are done, `step` is running since
// `started`, and later ones keep their initial state.
StepTracker running(size_t step, double started = 0) {
  StepTracker t;
  for (size_t i = 0; i < step; ++i) t.steps[i].state = StepState::Done;
  t.steps[step] = Step{std::nullopt, started, StepState::Running};
  return t;
}

// "[3/10]" means that item 3 has begun, so two are finished: (3 - 1) / 10 = 0.2. "[12/10]" would
// give 1.1 and is capped at 1, and a total of zero gives 0 instead of a division by zero.
TEST(StepTracker, SubProgressMarkers) {
  struct Case {
    const char* marker;
    std::optional<double> sub;
  } cases[] = {
      {"[3/10]", 0.2},         {"[ 3 / 10 ]", 0.2},
      {"[0/0]", 0.0},          {"[1/1]", 0.0},
      {"[12/10]", 1.0},        {"[a/b]", std::nullopt},
      {"[3/]", std::nullopt},  {"[3 10]", std::nullopt},
      {"[3/10", std::nullopt}, {"[-1/10]", std::nullopt},
  };
  for (const auto& c : cases) {
    StepTracker t = running(kLift);
    t.marker(c.marker, 50);
    EXPECT_EQ(t.steps[kLift].sub, c.sub) << c.marker;
    EXPECT_EQ(t.steps[kLift].state, StepState::Running) << c.marker;
    // The marker arrives at second 50, yet the start stays 0: sub-progress must not restart the
    // clock that the time-based estimate uses.
    EXPECT_EQ(t.steps[kLift].started, 0) << c.marker;
  }
  // With no step running there is nothing to attach the sub-progress to, so the marker is ignored.
  StepTracker idle;
  idle.marker("[3/10]", 1);
  for (const auto& s : idle.steps) EXPECT_EQ(s.sub, std::nullopt);
}

TEST(StepTracker, StepMarkersFinishSkipAndStart) {
  StepTracker t = running(kSetup);
  t.marker("decrypt", 42.5);
  EXPECT_EQ(t.steps[kSources].state, StepState::Done);
  EXPECT_EQ(t.steps[kSetup].state, StepState::Done);
  // Setup was running and becomes done; stage had not begun when decrypt started, so it is marked
  // skipped.
  EXPECT_EQ(t.steps[kStage].state, StepState::Skipped);
  EXPECT_EQ(t.steps[kDecrypt].state, StepState::Running);
  EXPECT_EQ(t.steps[kDecrypt].started, 42.5);
  EXPECT_EQ(t.label(), "Decrypting EBOOT.BIN");

  // Only the leading lower-case letters count.
  t.marker("decrypting", 50);
  t.marker("Build", 50);
  t.marker("", 50);
  EXPECT_EQ(t.current(false), kDecrypt);
  t.marker("analyse: reading the ELF", 60);
  EXPECT_EQ(t.current(false), kAnalyse);

  t.marker("done", 70);
  EXPECT_EQ(t.steps[kAnalyse].state, StepState::Done);
  EXPECT_EQ(t.current(true), std::nullopt);
  EXPECT_EQ(t.label(), "Starting the build");

  // A skipped step can still run later.
  t.marker("stage", 80);
  EXPECT_EQ(t.steps[kStage].state, StepState::Running);

  StepTracker fresh;
  fresh.marker("sources", 0);
  EXPECT_EQ(fresh.current(false), kSources);
  EXPECT_EQ(fresh.label(), "Downloading the port's sources");
}

TEST(StepTracker, Fractions) {
  StepTracker only_sources;
  only_sources.steps[kSources].state = StepState::Done;
  // The steps share the range from 0.1 to 0.99, which is 0.89 wide. Sources weighs 1 point of 100,
  // hence 0.01 * 0.89 = 0.0089.
  EXPECT_DOUBLE_EQ(only_sources.fraction(1000), 0.1 + 0.0089);
  EXPECT_DOUBLE_EQ(StepTracker{}.fraction(0), 0.1);

  // A running step without sub-progress: half its weight after 120 s, never over 0.9 of it.
  StepTracker lift = running(kLift, 100);                  // 12 points done before it
  EXPECT_DOUBLE_EQ(lift.fraction(50), 0.1 + 0.12 * 0.89);  // before it started: u = 0
  // Lift weighs 20 points. At 220 it has run for 120 seconds, so half of them join the 12 already
  // done: 22 points. However long it runs, time alone gives at most 18, which makes 30.
  EXPECT_DOUBLE_EQ(lift.fraction(220), 0.1 + 0.22 * 0.89);
  EXPECT_DOUBLE_EQ(lift.fraction(1e12), 0.1 + 0.30 * 0.89);
  // Real sub-progress may pass the cap on the time estimate: 0.95 * 20 = 19 points, so 31 in all.
  lift.steps[kLift].sub = 0.95;
  EXPECT_DOUBLE_EQ(lift.fraction(220), 0.1 + 0.31 * 0.89);  // the larger of the two

  StepTracker failed = running(kBuild);
  failed.steps[kBuild].state = StepState::Failed;
  // A failed step adds nothing of its own weight, whatever the time: the bar stays at the 40
  // points that come before the build.
  EXPECT_DOUBLE_EQ(failed.fraction(500), 0.1 + 0.40 * 0.89);
  EXPECT_EQ(failed.label(), "Compiling the game (the longest step)");

  StepTracker all;
  for (auto& s : all.steps) s.state = StepState::Skipped;
  EXPECT_DOUBLE_EQ(all.fraction(0), 0.99);
}

TEST(Bar, PhaseFractionAndLabel) {
  Bar phase = Phase{"Installing the build tools with Homebrew", 0.03, 0.08};
  EXPECT_DOUBLE_EQ(bar_fraction(phase, 0), 0.03);
  // A phase uses the same curve inside its own range: half of 0.05 after 120 seconds, and no more
  // than 0.9 of it, so it stops at 0.075 until the next part takes over.
  EXPECT_DOUBLE_EQ(bar_fraction(phase, 120), 0.03 + 0.5 * 0.05);
  EXPECT_DOUBLE_EQ(bar_fraction(phase, 1e12), 0.03 + 0.9 * 0.05);
  EXPECT_EQ(bar_label(phase), "Installing the build tools with Homebrew");
  EXPECT_EQ(bar_label(Bar{StepTracker{}}), "Starting the build");
}

TEST(Reporter, PrintsOnChangeOrAfterHalfAPercent) {
  Reporter r;
  EXPECT_EQ(r.update("Building", 0.500), "progress 0.500 Building");
  // A step of 0.003 is too small to print. The next call is 0.006 above the last printed value and
  // passes.
  EXPECT_EQ(r.update("Building", 0.503), std::nullopt);
  EXPECT_EQ(r.update("Building", 0.506), "progress 0.506 Building");
  EXPECT_EQ(r.update("Linking", 0.506), "progress 0.506 Linking");
  // Never backwards: a lower fraction keeps the current one.
  EXPECT_EQ(r.update("Other", 0.2), "progress 0.506 Other");
  EXPECT_DOUBLE_EQ(r.fraction(), 0.506);
  EXPECT_EQ(r.update("Other", 0.9972), "progress 0.997 Other");
  // 0.999 is too close to 0.9972 to print. 1.0 is less than half a percent away as well, and
  // prints only because the end is a special case.
  EXPECT_EQ(r.update("Other", 0.999), std::nullopt);
  EXPECT_EQ(r.update("Other", 1.0), "progress 1.000 Other");  // reaching the end always prints
  EXPECT_EQ(r.update("Other", 1.0), std::nullopt);
  EXPECT_EQ(r.update("Other", 7), std::nullopt);  // clamped to 1
}

TEST(Reporter, FormatsFractionsAndWords) {
  Reporter r;
  EXPECT_EQ(r.update("  Checking \t your\ncopy  ", 0.3472), "progress 0.347 Checking your copy");
  // A negative fraction cannot pull the bar back, so the new label is printed with the old 0.347.
  EXPECT_EQ(r.update("x", -3), "progress 0.347 x");
  Reporter empty;
  // The first update prints even with an empty label at zero, so a new Reporter must not take that
  // pair for something already shown.
  EXPECT_EQ(empty.update("", 0), "progress 0.000 ");
}

TEST(Reporter, FailAlwaysPrintsAtTheCurrentFraction) {
  Reporter r;
  ASSERT_TRUE(r.update("Working", 0.4));
  // Capturing starts after the first update, so the expected text holds just what `fail` and `say`
  // print.
  testing::internal::CaptureStdout();
  r.fail("Working");
  // Prints nothing, as the label is unchanged and the step is 0.001, but the fraction is still
  // kept: the second failure line shows 0.401.
  r.say("Working", 0.401);
  r.fail("Broken   down");
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "progress 0.400 Working\nprogress 0.401 Broken down\n");
}

// The order of the classes decides, not the order of the lines: a host that cannot be resolved
// gives Download even after a line about the disc. Prerequisites come before Download in the same
// way. Matching ignores case, a failure in the sources step counts as Download without a known
// phrase, and Build is what remains when nothing matches.
TEST(Classify, GroupsInOrder) {
  using Lines = std::vector<std::string>;
  struct Case {
    std::optional<std::string_view> step;
    Lines lines;
    FailureClass want;
  } cases[] = {
      {"build", {"cc: error", "ERROR: compile failed"}, FailureClass::Build},
      {std::nullopt, {}, FailureClass::Build},
      {"sources", {"fatal: something"}, FailureClass::Download},
      {"lift", {"ERROR: The disc is NOT mounted"}, FailureClass::Copy},
      {"lift",
       {"ERROR: the disc is not mounted", "Could Not Resolve Host: github.com"},
       FailureClass::Download},
      {"sources", {"the disc is not mounted"}, FailureClass::Download},
      {"setup",
       {"ERROR: Not enough free disk space", "failed to download x"},
       FailureClass::Prerequisites},
      {"setup", {"ERROR: Python 3.12 missing"}, FailureClass::Prerequisites},
      {"build",
       {"another install is already running", "not enough free disk space"},
       FailureClass::Busy},
      {std::nullopt,
       {"pip: Could not find a version that satisfies the requirement"},
       FailureClass::Download},
      {std::nullopt, {"Homebrew's build tools are missing"}, FailureClass::Prerequisites},
      // Phrases match across the joined lines only within one line's text.
      {std::nullopt, {"not enough free", "disk space"}, FailureClass::Build},
  };
  for (const auto& c : cases) {
    std::string joined;
    // The joined text just labels a failing case; classify gets the separate lines.
    for (const auto& l : c.lines) joined += l + " | ";
    EXPECT_EQ(classify(c.step, c.lines), c.want) << joined;
  }
  // These numbers are what a calling program sees, so reordering or adding classes must not shift
  // them.
  EXPECT_EQ(exit_code(FailureClass::Copy), 40);
  EXPECT_EQ(exit_code(FailureClass::Build), 43);
  EXPECT_EQ(exit_code(FailureClass::LauncherFailure), 46);
}

}  // namespace
}  // namespace ec
