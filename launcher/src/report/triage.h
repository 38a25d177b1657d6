#pragma once
// The analysis of a session's game.log: error and warning lines by keyword, the distinct
// messages with numbers masked, and the frame rate the game reported. Written beside the log as
// "triage.md" (for people) and "triage.json" (read back into a session's Info).

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/registry.h"
#include "util/result.h"

namespace ec::report {

// One distinct message.
struct Issue {
  std::string severity;  // "error" or "warning"
  std::string title;     // the masked message, at most 200 characters
  uint64_t count = 0;
  uint64_t firstLine = 0;  // 1-based

  bool operator==(const Issue&) const = default;
};

struct Triage {
  uint64_t errors = 0;
  uint64_t warnings = 0;
  uint64_t lines = 0;
  std::optional<double> fpsAvg;  // of the samples above 0.5
  std::optional<double> fpsMin;
  bool stale = false;      // the log changed after the analysis (set when it is read back)
  std::string md;          // the content of triage.md
  std::vector<Issue> top;  // at most 30: errors first, then by count, then by first line

  bool operator==(const Triage&) const = default;
};

inline constexpr size_t kTopIssues = 30;
inline constexpr size_t kTitleChars = 200;

// Keys in the order errors, warnings, lines, fpsAvg, fpsMin, stale, md, top.
Value triage_json(const Triage& triage);
// The record, or nothing when a key is missing or has another type.
std::optional<Triage> triage_from_json(const nlohmann::json& value);

// The message of a line: "0x"/"0X" with the hexadecimal digits after it, and every run of
// decimal digits, each become one "#"; white space is trimmed at both ends and the text cut to
// 200 characters. The line must be valid UTF-8.
std::string title_of(std::string_view line);

// What a line is, from its keywords (ASCII letters compared without case): "error", "fail",
// "fatal", "abort", "panic", "exception", "crash" or "assert" make an error; else "warn",
// "stub", "unimplemented", "missing", "unresolved" or "not found" a warning.
enum class LineKind { Other, Warning, Error };
LineKind classify(std::string_view line);

// The frame rate of a line holding "[RSX FPS] display=": the first word after the marker read
// as a decimal number. Nothing for other lines, or when that word is no finite number.
std::optional<double> frame_rate_sample(std::string_view line);
// Whether the line holds the marker (such lines are not classified).
bool has_frame_rate_marker(std::string_view line);

// Counts a log line by line, holding only the distinct messages and the frame-rate figures.
class Tally {
 public:
  // One line, without its line feed. Bytes that are not UTF-8 are read as U+FFFD.
  void line(std::string_view bytes);
  // The analysis so far; `session` names the session in the Markdown.
  Triage result(std::string_view session) const;

 private:
  struct Message {
    bool error;
    uint64_t count;
    uint64_t first_line;
  };
  uint64_t lines_ = 0;
  uint64_t errors_ = 0;
  uint64_t warnings_ = 0;
  uint64_t samples_ = 0;
  double fps_sum_ = 0;
  double fps_mean_ = 0;  // the same mean kept step by step, which cannot overflow
  double fps_min_ = 0;
  std::unordered_map<std::string, Message> messages_;
};

// Cuts text that arrives in pieces of any size into lines for a tally: at line feeds, a
// carriage return before the line feed dropped, a last line without a line feed counted. Lines
// inside a piece are passed as they are; only a line that runs across pieces is copied.
class LineSplitter {
 public:
  explicit LineSplitter(Tally& tally) : tally_(tally) {}
  void feed(std::string_view piece);
  // The last line, when the text did not end with a line feed.
  void finish();

 private:
  Tally& tally_;
  std::string carry_;  // the unfinished line
};

// The analysis of a whole log held in memory.
Triage triage_text(std::string_view log, std::string_view session);

// Feeds every line of the file to `tally`, reading it a piece (1 MiB) at a time: memory holds
// one piece and the line that runs across it, never the whole file. Error: "{path}: {error}".
Status tally_file(const std::filesystem::path& path, Tally& tally);

// Analyses folder/game.log and writes folder/triage.md, then folder/triage.json (each replaced
// whole, through a temporary file). Errors: "{game.log}: {error}" when the log cannot be read
// (nothing is written then); the system's description when an output cannot be written.
Result<Triage> summarise(const std::filesystem::path& folder);

}  // namespace ec::report
