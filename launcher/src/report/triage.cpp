/*
 * Condenses a game log into counts, a frame rate and a ranked list of messages. LineSplitter cuts
 * the pieces it is fed into lines and hands them to Tally::line, which takes a sample from frame
 * rate lines and lets classify sort the others by keyword. Messages that differ only in the digits
 * of their numbers share one title and are counted together. Tally::result ranks them and adds the
 * markdown; finish must come before it, or a last line without a line feed is missing. summarise
 * runs all this on game.log and stores the result, which triage_from_json can read back.
 */
#include "report/triage.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>

#include <fmt/format.h>

#include "report/home_text.h"
#include "report/replace_file.h"
#include "report/sessions.h"
#include "util/files.h"
#include "util/text.h"

namespace ec::report {
namespace fs = std::filesystem;
using nlohmann::json;

namespace {

constexpr std::string_view kMarker = "[RSX FPS] display=";
constexpr size_t kPiece = 1 << 20;      // read from the log at a time
constexpr size_t kKeptCarry = 4 << 20;  // room kept for a line that runs across pieces

struct Keyword {
  std::string_view text;
  bool error;
};

// Every keyword is at least 4 bytes long and begins with two letters.
constexpr Keyword kKeywords[] = {
    {"error", true},       {"fail", true},       {"fatal", true},          {"abort", true},
    {"panic", true},       {"exception", true},  {"crash", true},          {"assert", true},
    {"warn", false},       {"stub", false},      {"unimplemented", false}, {"missing", false},
    {"unresolved", false}, {"not found", false},
};
// Must equal the length of the shortest entry above. classify stops this many bytes before the end
// of a line, so a shorter keyword there would be missed.
constexpr size_t kShortestKeyword = 4;

// Folds ASCII letters alone and ignores the locale; bytes of multi-byte characters pass unchanged.
constexpr unsigned char lower(unsigned char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c + 32) : c;
}

// For every pair of bytes, which keywords begin with it (either case of each letter); a bitmap of
// the pairs that begin any keyword keeps the common miss within a few cache lines.
struct PairTable {
  // One bit per pair, 8 KiB in all, against 128 KiB for the table of masks below.
  std::array<uint8_t, 65536 / 8> any{};
  // Bit k stands for kKeywords[k]. Fourteen of the sixteen bits are in use, so a seventeenth
  // keyword needs a wider type here, in error_mask and in classify.
  std::array<uint16_t, 65536> keywords{};
  uint16_t error_mask = 0;

  PairTable() {
    for (size_t k = 0; k < std::size(kKeywords); ++k) {
      const std::string_view t = kKeywords[k].text;
      if (kKeywords[k].error) error_mask |= static_cast<uint16_t>(1u << k);
      // Clearing bit 0x20 turns a lower-case ASCII letter into its capital, "e" (0x65) into "E"
      // (0x45). It does so for letters alone, which is why keywords must begin with two of them.
      for (unsigned a : {unsigned(t[0]), unsigned(t[0]) & ~0x20u})  // lower and upper case
        for (unsigned b : {unsigned(t[1]), unsigned(t[1]) & ~0x20u}) {
          // The first byte is the low one, and classify must build its pair the same way. "er"
          // gives 0x65 | 0x72 << 8 = 0x7265, which is bit 5 of byte 0xE4C in the bitmap.
          const unsigned pair = a | b << 8;
          keywords[pair] |= static_cast<uint16_t>(1u << k);
          any[pair >> 3] |= static_cast<uint8_t>(1u << (pair & 7));
        }
    }
  }
};

const PairTable& pair_table() {
  // Built on the first call; C++ makes other threads wait for a static local that is still being
  // constructed.
  static const PairTable table;
  return table;
}

// Only the text is folded, so keywords must be written in lower case. The caller makes sure that
// the text has at least keyword.size() bytes.
bool equal_folded(const unsigned char* text, std::string_view keyword) {
  for (size_t i = 0; i < keyword.size(); ++i)
    if (lower(text[i]) != static_cast<unsigned char>(keyword[i])) return false;
  return true;
}

// Length of the Unicode white-space character at the front of `text`, 0 for anything else.
size_t space_at(std::string_view text) {
  static constexpr std::string_view kWide[] = {
      "\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81",
      "\xE2\x80\x82", "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86",
      "\xE2\x80\x87", "\xE2\x80\x88", "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xA8",
      "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE3\x80\x80",
  };
  if (text.empty()) return 0;
  const char c = text[0];
  // The range from tab to carriage return also takes in line feed, vertical tab and form feed.
  if (c == ' ' || (c >= '\t' && c <= '\r')) return 1;
  for (std::string_view space : kWide)
    if (text.starts_with(space)) return space.size();
  return 0;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// The first `max_chars` code points of valid UTF-8.
std::string_view first_chars(std::string_view text, size_t max_chars) {
  size_t end = 0;
  for (size_t chars = 0; end < text.size() && chars < max_chars; ++chars) {
    const auto lead = static_cast<unsigned char>(text[end]);
    // The lead byte tells the length of the character, so a cut never falls inside one: of "é1"
    // the first character is two bytes. The min below keeps the end within the text.
    end += lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
  }
  return text.substr(0, std::min(end, text.size()));
}

// The title lands between back quotes inside a table row. A bare "|" would end the cell, and a
// back quote would end the code span, where a backslash does not escape it, so an apostrophe takes
// its place.
std::string table_cell(std::string_view title) {
  std::string out;
  for (char c : title) {
    if (c == '|')
      out += "\\|";
    else if (c == '`')
      out += '\'';
    else
      out += c;
  }
  return out;
}

// The number of samples comes as an argument because Triage does not keep it.
std::string markdown(std::string_view session, const Triage& t, uint64_t samples) {
  std::string md = fmt::format("# Session {}\n\n", session);
  md += fmt::format("- log lines: {}\n- error lines: {}\n- warning lines: {}\n", t.lines, t.errors,
                    t.warnings);
  if (t.fpsAvg && t.fpsMin)
    md += fmt::format("- frame rate: {:.1f} fps on average, {:.1f} at the lowest ({} samples)\n",
                      *t.fpsAvg, *t.fpsMin, samples);
  md += "\n| severity | count | first line | message |\n|---|---|---|---|\n";
  for (const Issue& issue : t.top)
    md += fmt::format("| {} | {} | {} | `{}` |\n", issue.severity, issue.count, issue.firstLine,
                      table_cell(issue.title));
  return md;
}

std::optional<uint64_t> unsigned_at(const json& object, const char* key) {
  // The parser stores whole numbers without a minus sign as unsigned, so -1, 1.0 and "1" are all
  // refused here.
  const auto it = object.find(key);
  if (it == object.end() || !it->is_number_unsigned()) return std::nullopt;
  return it->get<uint64_t>();
}

std::optional<std::string> text_at(const json& object, const char* key) {
  const auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// A number or null: nothing when the key is missing or holds anything else.
std::optional<std::optional<double>> number_or_null_at(const json& object, const char* key) {
  // The outer optional tells whether the key is usable, the inner one whether it holds a number:
  // null gives a filled outer with an empty inner one, a string gives an empty outer one.
  const auto it = object.find(key);
  if (it == object.end()) return std::nullopt;
  if (it->is_null()) return std::optional<double>();
  if (!it->is_number()) return std::nullopt;
  return std::optional<double>(it->get<double>());
}

std::optional<Issue> issue_from_json(const json& value) {
  if (!value.is_object()) return std::nullopt;
  auto severity = text_at(value, "severity");
  auto title = text_at(value, "title");
  auto count = unsigned_at(value, "count");
  auto first = unsigned_at(value, "firstLine");
  if (!severity || !title || !count || !first) return std::nullopt;
  return Issue{std::move(*severity), std::move(*title), *count, *first};
}

}  // namespace

// triage_from_json requires these same keys and types, so a renamed key must change in both, and
// files stored before that are then refused.
Value triage_json(const Triage& t) {
  Value v = Value::object();
  v["errors"] = t.errors;
  v["warnings"] = t.warnings;
  v["lines"] = t.lines;
  v["fpsAvg"] = or_null(t.fpsAvg);
  v["fpsMin"] = or_null(t.fpsMin);
  v["stale"] = t.stale;
  v["md"] = t.md;
  Value top = Value::array();
  for (const Issue& issue : t.top) {
    Value i = Value::object();
    i["severity"] = issue.severity;
    i["title"] = issue.title;
    i["count"] = issue.count;
    i["firstLine"] = issue.firstLine;
    top.push_back(std::move(i));
  }
  v["top"] = std::move(top);
  return v;
}

std::optional<Triage> triage_from_json(const json& value) {
  if (!value.is_object()) return std::nullopt;
  Triage t;
  auto errors = unsigned_at(value, "errors");
  auto warnings = unsigned_at(value, "warnings");
  auto lines = unsigned_at(value, "lines");
  auto avg = number_or_null_at(value, "fpsAvg");
  auto min = number_or_null_at(value, "fpsMin");
  auto md = text_at(value, "md");
  const auto stale = value.find("stale");
  const auto top = value.find("top");
  // The order matters: each iterator is compared with end() before the test that reads through it.
  if (!errors || !warnings || !lines || !avg || !min || !md || stale == value.end() ||
      !stale->is_boolean() || top == value.end() || !top->is_array())
    return std::nullopt;
  t.errors = *errors;
  t.warnings = *warnings;
  t.lines = *lines;
  t.fpsAvg = *avg;
  t.fpsMin = *min;
  t.stale = stale->get<bool>();
  t.md = std::move(*md);
  // One malformed entry refuses the whole analysis, so a caller never gets a shortened list.
  for (const json& item : *top) {
    auto issue = issue_from_json(item);
    if (!issue) return std::nullopt;
    t.top.push_back(std::move(*issue));
  }
  return t;
}

// Numbers become "#" so that repeats of a message fall together: "thread 12 failed at 0x1F" gives
// "thread # failed at #". Only ASCII is replaced, so multi-byte characters stay whole; the input
// must be valid UTF-8 for the cut at the end.
std::string title_of(std::string_view line) {
  std::string out;
  out.reserve(std::min(line.size(), kTitleChars * 4));
  bool after_hex = false;  // the last "#" stands for a hexadecimal number
  for (size_t i = 0; i < line.size();) {
    const char c = line[i];
    // Tested before plain digits, or "0x1F" would come out as "#x#F". A bare "0x" becomes "#" as
    // well.
    if (c == '0' && i + 1 < line.size() && (line[i + 1] == 'x' || line[i + 1] == 'X')) {
      for (i += 2; i < line.size() && is_hex(line[i]);) ++i;
      out += '#';
      after_hex = true;
    } else if (is_digit(c)) {
      while (i < line.size() && is_digit(line[i])) ++i;
      if (!after_hex) out += '#';
      after_hex = false;
    } else {
      out += c;
      after_hex = false;
      ++i;
    }
  }
  // Trimmed before the cut, so leading blanks take no room from the title.
  return std::string(first_chars(trim_white_space(out), kTitleChars));
}

// Looks for keywords anywhere in the line, also inside words, so "failed" counts as "fail". An
// error keyword decides at once, while a warning only narrows the search: in "warning: open
// failed" the match at 0 marks a warning, then "fail" at 14 makes the line an error.
LineKind classify(std::string_view line) {
  const PairTable& table = pair_table();
  const auto* p = reinterpret_cast<const unsigned char*>(line.data());
  const size_t n = line.size();
  uint16_t wanted = 0xFFFF;
  bool warning = false;
  // Written as a sum because n - kShortestKeyword would wrap for lines shorter than that. The
  // bound also keeps p[i + 1] inside the line.
  for (size_t i = 0; i + kShortestKeyword <= n; ++i) {
    const unsigned pair = p[i] | unsigned(p[i + 1]) << 8;
    if (!(table.any[pair >> 3] >> (pair & 7) & 1)) continue;
    // Visits the set bits from the lowest up, and m & (m - 1) clears the one just handled. The
    // pair "fa" has two, for "fail" and "fatal".
    for (uint16_t m = table.keywords[pair] & wanted; m != 0; m &= static_cast<uint16_t>(m - 1)) {
      const Keyword& k = kKeywords[std::countr_zero(m)];
      // The pair has already matched the first two letters, so the comparison starts at the third.
      // The length test must come first, as equal_folded checks no bounds.
      if (i + k.text.size() > n || !equal_folded(p + i + 2, k.text.substr(2))) continue;
      if (k.error) return LineKind::Error;
      warning = true;
      // Another warning keyword would change nothing, so from here on only error keywords are
      // compared.
      wanted = table.error_mask;
    }
  }
  return warning ? LineKind::Warning : LineKind::Other;
}

bool has_frame_rate_marker(std::string_view line) {
  return line.find(kMarker) != std::string_view::npos;
}

std::optional<double> frame_rate_sample(std::string_view line) {
  const size_t at = line.find(kMarker);
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view rest = line.substr(at + kMarker.size());
  while (size_t n = space_at(rest)) rest.remove_prefix(n);
  size_t end = 0;
  while (end < rest.size() && space_at(rest.substr(end)) == 0) ++end;
  // Only the first word after the marker is read: "59.9 fps" gives 59.9, while "59.9fps" is
  // refused because from_chars must use up the whole word.
  std::string_view word = rest.substr(0, end);
  if (word.starts_with('+')) word.remove_prefix(1);
  if (word.empty() || word.starts_with('+')) return std::nullopt;
  double value = 0;
  const auto [ptr, ec] = std::from_chars(word.data(), word.data() + word.size(), value);
  // from_chars also accepts "inf" and "nan", which would spoil the sum and the minimum, hence the
  // test for a finite value.
  if (ec != std::errc() || ptr != word.data() + word.size() || !std::isfinite(value))
    return std::nullopt;
  return value;
}

void Tally::line(std::string_view bytes) {
  // Counted before anything else, so lines_ is the number of the current line, starting at 1, when
  // it is stored below as the first line of a message.
  ++lines_;
  if (has_frame_rate_marker(bytes)) {
    if (auto sample = frame_rate_sample(bytes); sample && *sample > 0.5) {
      fps_min_ = samples_ == 0 ? *sample : std::min(fps_min_, *sample);
      fps_sum_ += *sample;
      ++samples_;
      // A running mean that needs no large sum: 60 and then 30 give 60 + (30 - 60) / 2 = 45.
      // samples_ must be raised first, or the first sample would divide by zero.
      fps_mean_ += (*sample - fps_mean_) / static_cast<double>(samples_);
    }
    // A marker line ends here even when its sample is unusable, so it is never searched for
    // keywords.
    return;
  }
  if (bytes.empty()) return;
  const LineKind kind = classify(bytes);
  if (kind == LineKind::Other) return;
  const bool error = kind == LineKind::Error;
  ++(error ? errors_ : warnings_);
  std::string title = is_ascii(bytes) || valid_utf8(bytes) ? title_of(bytes) : title_of(s(bytes));
  // The count starts at 0 because the next line raises it for new and known titles alike. A known
  // title keeps the kind and line number of its first appearance.
  auto [it, added] = messages_.try_emplace(std::move(title), Message{error, 0, lines_});
  ++it->second.count;
}

Triage Tally::result(std::string_view session) const {
  Triage t;
  t.errors = errors_;
  t.warnings = warnings_;
  t.lines = lines_;
  if (samples_ > 0) {
    const double mean = fps_sum_ / static_cast<double>(samples_);
    t.fpsAvg = std::isfinite(mean) ? mean : fps_mean_;  // a sum past the largest double
    t.fpsMin = fps_min_;
  }
  // Pointers into the map spare copies of the titles; they hold because this method changes
  // nothing in it.
  std::vector<const std::pair<const std::string, Message>*> order;
  order.reserve(messages_.size());
  for (const auto& entry : messages_) order.push_back(&entry);
  const auto before = [](auto* a, auto* b) {
    // An error seen once ranks above a warning seen 500 times. Each line adds at most one title,
    // so first lines differ and the ranking does not depend on the order of the map.
    if (a->second.error != b->second.error) return a->second.error;
    if (a->second.count != b->second.count) return a->second.count > b->second.count;
    return a->second.first_line < b->second.first_line;
  };
  const size_t kept = std::min(order.size(), kTopIssues);
  std::partial_sort(order.begin(), order.begin() + static_cast<ptrdiff_t>(kept), order.end(),
                    before);
  for (size_t i = 0; i < kept; ++i) {
    const auto& [title, m] = *order[i];
    t.top.push_back(Issue{m.error ? "error" : "warning", title, m.count, m.first_line});
  }
  // Comes last, since the markdown is made from the counts and the list filled in above.
  t.md = markdown(session, t, samples_);
  return t;
}

// carry_ holds the start of a line whose end has not arrived. Fed "ab\ncd" and then "e\r\nf", it
// passes on "ab" and "cde" and keeps "f". A carriage return split from its line feed waits in
// carry_ too, so it is still removed.
void LineSplitter::feed(std::string_view piece) {
  if (!carry_.empty()) {
    const void* lf = std::memchr(piece.data(), '\n', piece.size());
    if (!lf) {
      carry_.append(piece);
      return;
    }
    const size_t end = static_cast<size_t>(static_cast<const char*>(lf) - piece.data());
    carry_.append(piece.substr(0, end));
    std::string_view line = carry_;
    if (line.ends_with('\r')) line.remove_suffix(1);
    // The view points into carry_, so the line must be handled before the string is emptied below.
    tally_.line(line);
    if (carry_.capacity() > kKeptCarry)
      std::string().swap(carry_);  // a long line has passed: give its room back
    else
      carry_.clear();
    piece.remove_prefix(end + 1);
  }
  while (const void* lf = std::memchr(piece.data(), '\n', piece.size())) {
    const size_t end = static_cast<size_t>(static_cast<const char*>(lf) - piece.data());
    std::string_view line = piece.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    tally_.line(line);
    piece.remove_prefix(end + 1);
  }
  // Copied, because the caller may reuse its buffer for the next piece, as tally_file does.
  carry_.assign(piece);
}

// To be called once after the last piece. "a\nb" and "a\nb\n" both count as two lines, since a
// final line feed leaves carry_ empty.
void LineSplitter::finish() {
  if (!carry_.empty()) tally_.line(carry_);  // the last line, without a line feed
  carry_.clear();
}

Triage triage_text(std::string_view log, std::string_view session) {
  Tally tally;
  LineSplitter lines(tally);
  lines.feed(log);
  lines.finish();
  return tally.result(session);
}

// Memory use follows the longest line, not the size of the log. When a read fails, the tally
// already holds the lines before it, so the caller should drop it.
Status tally_file(const fs::path& path, Tally& tally) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(path_error(path, errno));
  std::string buffer(kPiece, '\0');
  LineSplitter lines(tally);
  for (;;) {
    const ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Saved first because close may change errno.
      const int err = errno;
      ::close(fd);
      return fail(path_error(path, err));
    }
    if (n == 0) break;
    lines.feed(std::string_view(buffer.data(), static_cast<size_t>(n)));
  }
  ::close(fd);
  lines.finish();
  return {};
}

Result<Triage> summarise(const fs::path& folder) {
  Tally tally;
  EC_TRY(tally_file(folder / kGameLog, tally));
  Triage triage = tally.result(folder_name(folder));
  // Written before the JSON: if this fails, an earlier triage.json stays as it was.
  EC_TRY(replace_file(folder / "triage.md", triage.md));
  // With the default handler dump throws on a string that is not valid UTF-8; this one puts the
  // replacement character in its place.
  const std::string text = triage_json(triage).dump(2, ' ', false, json::error_handler_t::replace);
  EC_TRY(replace_file(folder / "triage.json", text));
  return triage;
}

}  // namespace ec::report
