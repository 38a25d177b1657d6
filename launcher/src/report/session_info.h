#pragma once
// The description of one session folder that the page lists.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "core/registry.h"
#include "report/triage.h"

namespace ec::report {

struct Info {
  std::string dir;     // the folder's full path
  std::string id;      // its name
  bool live = false;   // the current debug session, its game still running
  bool debug = false;  // events.tsv could be read
  uint32_t captures = 0;
  bool pending = false;  // .dump-now is there and passes/passes.txt is not (yet)
  uint32_t passes = 0;   // *.ppm and *.pgm files in "passes"
  uint64_t bytes = 0;    // all regular files of the tree
  uint64_t logBytes = 0;
  std::optional<double> duration;   // seconds from the last "start" to the last event
  std::optional<std::string> exit;  // detail of the last "exit" event
  bool stopped = false;             // a "stop" event exists
  bool crashReport = false;         // crash.ips is a file
  std::optional<std::string> zip;   // the zip's path when it exists
  uint64_t zipBytes = 0;
  std::optional<Triage> triage;  // from triage.json; `stale` when game.log is newer
};

// What the events of events.tsv say (the fields of Info from "debug" to "stopped").
struct EventSummary {
  std::optional<double> duration;
  std::optional<std::string> exit;
  bool stopped = false;
};
// Lines that are empty or begin with "#" are skipped, and so are those whose second field is
// not an unsigned decimal number (a leading "+" allowed); later lines override earlier ones.
EventSummary summarise_events(std::string_view text);

// Reads everything from the folder; what is missing counts as 0, false or null.
Info info(const std::filesystem::path& folder, bool live);

// Keys in the order dir, id, live, debug, captures, pending, passes, bytes, logBytes, duration,
// exit, stopped, crashReport, zip, zipBytes, triage.
Value info_json(const Info& info);

}  // namespace ec::report
