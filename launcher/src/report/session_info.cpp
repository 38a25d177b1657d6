/*
 * Gathers what can be learned from one session folder and turns it into JSON for the page. info
 * walks the folder tree once for sizes and pass images, runs the text of events.tsv through
 * summarise_events and picks up the kept analysis through stored_triage; info_json then maps the
 * finished struct. Each probe stands alone, so a missing or unreadable file leaves its field at
 * the default while the rest is still filled in.
 */
#include "report/session_info.h"

#include <charconv>

#include "report/sessions.h"
#include "util/files.h"
#include "util/text.h"

namespace ec::report {
namespace fs = std::filesystem;

namespace {

// The sign is dropped by hand because from_chars takes no plus. The digit test then refuses "++5"
// and "-5", and the pointer test refuses leftovers as in "12ms". A value past 64 bits is refused
// too, not clamped.
std::optional<uint64_t> unsigned_field(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty() || text[0] < '0' || text[0] > '9') return std::nullopt;
  uint64_t value = 0;
  const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || ptr != text.data() + text.size()) return std::nullopt;
  return value;
}

std::optional<uint64_t> size_of(const fs::path& path) {
  std::error_code ec;
  const uintmax_t size = fs::file_size(path, ec);
  if (ec) return std::nullopt;
  return static_cast<uint64_t>(size);
}

// The analysis kept in triage.json, marked stale when game.log changed after it was written.
std::optional<Triage> stored_triage(const fs::path& folder) {
  const fs::path path = folder / "triage.json";
  auto text = read_file(path);
  if (!text) return std::nullopt;
  const auto value = nlohmann::json::parse(*text, nullptr, false);
  if (value.is_discarded()) return std::nullopt;
  auto triage = triage_from_json(value);
  if (!triage) return std::nullopt;
  std::error_code log_ec, json_ec;
  const auto log_time = fs::last_write_time(folder / kGameLog, log_ec);
  const auto json_time = fs::last_write_time(path, json_ec);
  // Overwrites the flag read from the file. Equal times count as current, and so does a time that
  // cannot be read.
  triage->stale = !log_ec && !json_ec && log_time > json_time;
  return triage;
}

}  // namespace

EventSummary summarise_events(std::string_view text) {
  EventSummary out;
  std::optional<uint64_t> start;
  uint64_t last = 0;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // Without a line feed, end + 1 would wrap to 0 and the loop would never end, so the rest is
    // dropped whole.
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line.empty() || line.starts_with('#')) continue;
    std::vector<std::string_view> fields;
    for (size_t from = 0;;) {
      const size_t tab = line.find('\t', from);
      fields.push_back(line.substr(from, tab == std::string_view::npos ? tab : tab - from));
      if (tab == std::string_view::npos) break;
      from = tab + 1;
    }
    if (fields.size() < 2) continue;
    const auto time = unsigned_field(fields[1]);
    if (!time) continue;
    // Taken before the check for four fields, so a line holding just two still moves the end of
    // the run.
    last = *time;
    if (fields.size() < 4) continue;
    if (fields[3] == "stop") {
      out.stopped = true;
    } else if (fields[3] == "exit") {
      out.exit = fields.size() >= 5 ? std::optional<std::string>(fields[4]) : std::nullopt;
    } else if (fields[3] == "start") {
      start = *time;
    }
  }
  // A start at 1000 and a last event at 4500 give 3.5 seconds. A last time before the start gives
  // 0, since the unsigned difference would wrap.
  if (start) out.duration = last > *start ? static_cast<double>(last - *start) / 1000.0 : 0.0;
  return out;
}

Info info(const fs::path& folder, bool live) {
  Info i;
  i.dir = s(folder);
  i.id = folder_name(folder);
  i.live = live;
  for (const fs::path& file : files(folder)) {
    if (auto size = size_of(file)) i.bytes += *size;
    const fs::path ext = file.extension();
    if (file.parent_path().filename() == kPasses && (ext == ".ppm" || ext == ".pgm") &&
        i.passes < UINT32_MAX)
      ++i.passes;
  }
  if (auto events = read_file(folder / kEvents)) {
    i.debug = true;
    EventSummary summary = summarise_events(s(*events));
    i.duration = summary.duration;
    i.exit = std::move(summary.exit);
    i.stopped = summary.stopped;
  }
  i.captures = count_captures(folder);
  i.pending = path_exists(folder / kDumpNow) && !path_exists(folder / kPasses / "passes.txt");
  i.logBytes = size_of(folder / kGameLog).value_or(0);
  i.crashReport = is_file(folder / kCrashReport);
  const fs::path zip = zip_path(folder);
  // The size query doubles as the test for existence.
  if (auto size = size_of(zip)) {
    i.zip = s(zip);
    i.zipBytes = *size;
  }
  i.triage = stored_triage(folder);
  return i;
}

Value info_json(const Info& i) {
  Value v = Value::object();
  v["dir"] = i.dir;
  v["id"] = i.id;
  v["live"] = i.live;
  v["debug"] = i.debug;
  v["captures"] = i.captures;
  v["pending"] = i.pending;
  v["passes"] = i.passes;
  v["bytes"] = i.bytes;
  v["logBytes"] = i.logBytes;
  v["duration"] = or_null(i.duration);
  v["exit"] = or_null(i.exit);
  v["stopped"] = i.stopped;
  v["crashReport"] = i.crashReport;
  v["zip"] = or_null(i.zip);
  v["zipBytes"] = i.zipBytes;
  v["triage"] = i.triage ? triage_json(*i.triage) : Value(nullptr);
  return v;
}

}  // namespace ec::report
