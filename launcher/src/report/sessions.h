#pragma once
// The debug-session store: one folder per debug run of the game under the reports folder
// (`reports_dir()`), named by the run's UTC start stamp.
//
//   {reports_dir}/{id}/
//     passes/        render-pass dumps written by the game (passes.txt, *.ppm, *.pgm)
//     shots/         frames copied by `capture` (shot{n}.ppm)
//     events.tsv     the timed index of the run, one line per event (see `event`)
//     captures.txt   "capture {n} at {utc} UTC (last whole frame: {shot})", one line each
//     frame.ppm      the last whole frame, rewritten by the game while it runs
//     game.log       the game's output
//     system.txt     the machine's description (system_info.h)
//     crash.ips      the system's crash report, copied after a crash
//     .dump-now      a pass dump asked for from outside
//     triage.md, triage.json   the log analysis (triage.h)
//   {reports_dir}/ember-crown-report-{id}.zip   the pack of that folder (pack.h)
//
// What the play session calls, in the order of a debug run:
//   1. create(reports_dir(), stamp_id(now_secs()))       the session folder
//   2. env(folder)                                       added to the game's environment
//   3. session_event(folder, "start", "pid=…")           then "tick", "stop", "exit", …
//   4. write_system_info(folder, …)                      on a thread of its own (system_info.h)
//   5. after a crash: find_crash_report(crash_reports_dir(), {kGameName}, start), copied to
//      folder / kCrashReport, then session_event(folder, "crash-report", "file=…")

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/extra_env.h"
#include "util/result.h"

namespace ec::report {

// Names inside a session folder.
inline constexpr const char* kEvents = "events.tsv";
inline constexpr const char* kCaptures = "captures.txt";
inline constexpr const char* kFrame = "frame.ppm";
inline constexpr const char* kGameLog = "game.log";
inline constexpr const char* kSystemInfo = "system.txt";
inline constexpr const char* kCrashReport = "crash.ips";
inline constexpr const char* kDumpNow = ".dump-now";
inline constexpr const char* kPasses = "passes";
inline constexpr const char* kShots = "shots";
inline constexpr const char* kNotes = "notes.txt";

// "YYYYMMDD-hhmmss" of the moment in UTC: the id of a session started then.
std::string stamp_id(uint64_t secs);

// A new session folder: reports_dir/name, or "{name}-2", "{name}-3", … when that path is taken
// (by anything, even a dangling link), with its empty "passes" and "shots" folders. Each
// candidate is claimed with one mkdir, so two runs started in the same second never share a
// folder. Errors: "{reports_dir}: {error}" when the reports folder cannot be made,
// "{session folder}: {error}" when the session folder or its subfolders cannot.
Result<std::filesystem::path> create(const std::filesystem::path& reports_dir,
                                     const std::string& name);

// The game's extra variables for a debug run, in this order: PS3PORT_METAL_FRAME_DUMP (the
// absolute path of folder/frame.ppm), PS3PORT_METAL_FPS, LV2_ERRDBG, AUDIO_RATE, PS3_VERBOSE
// (each "1").
EnvList env(const std::filesystem::path& folder);

// Appends one line "{utc}\t{unix_ms}\t{log_bytes}\t{event}\t{detail}\n" to folder/events.tsv,
// where log_bytes is the size of folder/game.log (0 without one) and every tab and line feed of
// the detail is a blank. The file is created (mode 0666 before the umask) with the header line
// "# utc\tunix_ms\tlog_bytes\tevent\tdetail\n" by whichever writer creates it; each call is one
// append-mode write, so writers on several threads never interleave within a line.
// Errors: "{events.tsv}: {error}" when it cannot be opened, the system's description when the
// write fails.
Status event(const std::filesystem::path& folder, uint64_t unix_ms, const std::string& utc,
             std::string_view name, std::string_view detail);

// `event` at the current time (milliseconds, and `utc_text` of its whole second). Never fails:
// a session folder that is gone or a full disk must not disturb the game, so errors are dropped.
void session_event(const std::filesystem::path& folder, std::string_view name,
                   std::string_view detail);

// Milliseconds since 1970 (0 before it).
uint64_t now_ms();

// Records capture number count_captures + 1: copies folder/frame.ppm to shots/shot{n}.ppm (when
// that fails, e.g. before the first frame, the shot is "-" and the capture still counts), appends
// its line to captures.txt (mode 0666) and a "capture" event with "n={n} shot={shot}". The
// caller serialises captures of one session (the session lock). Errors: the system's
// description when captures.txt cannot be opened or written; those of `event`.
Result<uint32_t> capture(const std::filesystem::path& folder, const std::string& utc,
                         uint64_t unix_ms);

// The lines of captures.txt that begin with "capture " (0 when it cannot be read).
uint32_t count_captures(const std::filesystem::path& folder);

// Every regular file in the folder tree, depth first without following links (anything that is
// neither a folder nor a regular file, and whatever cannot be read, is skipped), sorted by path
// component by component.
std::vector<std::filesystem::path> files(const std::filesystem::path& folder);

// The session folders in reports_dir (folders whose name begins with an ASCII digit), newest
// first, at most `limit`. An unreadable reports folder gives none.
std::vector<std::filesystem::path> list(const std::filesystem::path& reports_dir, size_t limit);

// reports_dir/id when the id is 1 or more ASCII letters, digits, "-" and "_" and that is a
// folder; else the error "no report {id}" with the id double-quoted and escaped (cut to 200
// characters), so an id can never name anything outside the reports folder.
Result<std::filesystem::path> by_id(const std::filesystem::path& reports_dir, std::string_view id);

// Removes session `id` (checked by `by_id`) and its zip if there is one (a failure there is
// ignored). Does not wait for the folder's lock: while a pack or an analysis holds it, fails with
// kBeingPacked. Error: "{folder}: {error}" when the folder cannot be removed.
Status delete_session(const std::filesystem::path& reports_dir, std::string_view id);

// The session's zip beside its folder: "ember-crown-report-{id}.zip".
std::filesystem::path zip_path(const std::filesystem::path& folder);

// The newest crash report in `dir`: a file whose name begins with one of `names` followed by
// "-" or "_", ends in ".ips" or ".crash", and was modified at `since` (seconds) or later; among
// equal times the first listed. Nothing when there is none or the folder cannot be read.
std::optional<std::filesystem::path> find_crash_report(const std::filesystem::path& dir,
                                                       const std::vector<std::string>& names,
                                                       uint64_t since);

// The folder's name, also for a path written with a final "/".
std::string folder_name(const std::filesystem::path& folder);

}  // namespace ec::report
