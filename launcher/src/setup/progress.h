#pragma once
// The console progress of a headless setup: the build's steps, the bar over them or over one
// outside command, and the "progress" lines; plus the failure class of a build's output.

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace ec {

// The text without terminal escape sequences of the form ESC "[" ... letter.
std::string strip_esc(std::string_view text);

// Writes the text and a line break to standard output and flushes; errors are ignored.
void say(std::string_view text);
// The same without the flush, for bursts of lines flushed once at their end.
void say_buffered(std::string_view text);

enum class StepState { Pending, Running, Done, Skipped, Failed };

struct Step {
  std::optional<double> sub;  // progress within the step, 0 to 1
  double started = 0;         // seconds since the child started
  StepState state = StepState::Pending;
};

struct StepInfo {
  std::string_view name;
  int weight;
  std::string_view label;
};

// The build's steps in their order; the weights sum to 100.
inline constexpr std::array<StepInfo, 8> kSteps{{
    {"sources", 1, "Downloading the port's sources"},
    {"setup", 4, "Setting up the toolkit, Python and the decryption keys"},
    {"stage", 1, "Copying EBOOT.BIN from your disc"},
    {"decrypt", 1, "Decrypting EBOOT.BIN"},
    {"analyse", 5, "Analysing the game's code"},
    {"lift", 20, "Translating the game's code"},
    {"spu", 8, "Translating the SPU programs"},
    {"build", 60, "Compiling the game (the longest step)"},
}};

inline constexpr std::string_view kStartingLabel = "Starting the build";

// Follows the build script's "==> step" markers.
struct StepTracker {
  std::array<Step, kSteps.size()> steps{};

  // Handles what follows "==>" (leading white space already removed) at `t` seconds:
  // "[i/n]" sets the running step's sub-progress, "done" ends it, a step name starts that step.
  void marker(std::string_view rest, double t);
  // The first step that is Running (or Failed too, with `or_failed`), as an index.
  std::optional<size_t> current(bool or_failed) const;
  double fraction(double t) const;  // 0.10 to 0.99 of the whole setup
  std::string_view label() const;
};

// One outside command shown as a single stretch of the bar.
struct Phase {
  std::string label;
  double start = 0;
  double end = 0;
};

using Bar = std::variant<Phase, StepTracker>;

double bar_fraction(const Bar& bar, double t);
std::string_view bar_label(const Bar& bar);  // valid while the bar lives unchanged

// Turns messages and fractions into "progress" lines: the fraction never goes down, and a line
// is printed only when the message changes or the fraction has grown by at least 0.005.
class Reporter {
 public:
  // The line to print, if any.
  std::optional<std::string> update(std::string_view message, double x);
  // Prints what `update` returns.
  void say(std::string_view message, double x);
  // Prints the message at the current fraction, always.
  void fail(std::string_view message);
  double fraction() const { return fraction_; }

 private:
  std::string last_message_;
  double fraction_ = 0;
  double printed_ = 0;
  bool any_printed_ = false;
};

// Failure classes of the headless modes; the process exit code is the class plus 39.
enum class FailureClass {
  Copy = 1,
  Prerequisites,
  Download,
  Build,
  Busy,
  NotBuilt,
  LauncherFailure,
};

inline int exit_code(FailureClass c) { return static_cast<int>(c) + 39; }

// The class of a failed build from its failed step (if any) and its last output lines.
FailureClass classify(std::optional<std::string_view> step, const std::vector<std::string>& lines);

}  // namespace ec
