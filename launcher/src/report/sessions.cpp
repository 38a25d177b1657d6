/*
 * Keeps debug sessions as plain folders: creates them, appends timed events and captures to their
 * text files, and later finds, lists and deletes them. No state is held in memory, so calls work
 * from what is on disk at that moment. A capture also passes through event, whose lines reach the
 * disk by write_all, with create_whole stepping in while events.tsv does not exist yet. The
 * session folder must be there before events or captures are written, since neither makes it.
 * Deletion goes through by_id, which vets the id before building a path from it.
 */
#include "report/sessions.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <functional>
#include <thread>

#include <fmt/format.h>

#include "report/folder_lock.h"
#include "saves/backups.h"
#include "saves/names.h"
#include "util/files.h"
#include "util/text.h"
#include "util/time.h"

namespace ec::report {
namespace fs = std::filesystem;

namespace {

// The leading "#" makes summarise_events skip this line; the column order must match the format
// string in event.
constexpr const char* kEventsHeader = "# utc\tunix_ms\tlog_bytes\tevent\tdetail\n";

// Writes all of `bytes` to an append-mode descriptor; the system's description on failure.
Status write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(os_error(errno));
    // A write may take fewer bytes than asked, so the loop goes on with the rest.
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

// The first event creates the file whole, header and line together: written under a name of
// this thread's own beside it, then linked into place, so that no other writer's line can come
// before the header (appended between the file's creation and the header's write, it would).
// False when another writer created the file first. Where the file system has no hard links
// the file is created in place, as the header's writer, with that small window.
Result<bool> create_whole(const fs::path& path, std::string_view text) {
  // The staged file lies in the same folder because a hard link cannot cross file systems. Process
  // id and thread hash keep simultaneous writers off each other's staged file.
  const fs::path staged =
      path.parent_path() / fmt::format(".{}.{}-{}", path.filename().native(), ::getpid(),
                                       std::hash<std::thread::id>{}(std::this_thread::get_id()));
  ::unlink(staged.c_str());  // left by a writer of the same name that was killed
  int fd = ::open(staged.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return fail(path_error(path, errno));
  Status written = write_all(fd, text);
  ::close(fd);
  // Unlike a rename, link refuses to replace an existing path, and that decides which of several
  // writers created the file. The text is complete before the name appears.
  const int linked = written ? ::link(staged.c_str(), path.c_str()) : -1;
  // Saved before the unlink below, which may overwrite errno.
  const int link_error = errno;
  ::unlink(staged.c_str());
  if (!written) return fail(written.error());
  if (linked == 0) return true;
  if (link_error == EEXIST) return false;
  if (link_error != EPERM && link_error != ENOTSUP && link_error != EOPNOTSUPP)
    return fail(path_error(path, link_error));
  // O_EXCL keeps the rule of one creator here too: a writer that comes second gets EEXIST and
  // returns false, so the header is not written twice.
  fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return errno == EEXIST ? Result<bool>(false) : fail(path_error(path, errno));
  written = write_all(fd, text);
  ::close(fd);
  if (!written) return fail(written.error());
  return true;
}

uint64_t size_or_zero(const fs::path& path) {
  std::error_code ec;
  const uintmax_t size = fs::file_size(path, ec);
  return ec ? 0 : static_cast<uint64_t>(size);
}

// Neither "." nor "/" is accepted, so ".." and nested paths fail in by_id, while
// "20240131-120000-2" passes.
bool is_id_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_';
}

void collect_files(const fs::path& dir, std::vector<fs::path>& out) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    std::error_code kind_ec;
    // The link itself is examined, not its target, so a link back to a parent folder cannot make
    // the recursion endless.
    const fs::file_status status = it->symlink_status(kind_ec);
    if (kind_ec) continue;
    if (fs::is_directory(status))
      collect_files(it->path(), out);
    else if (fs::is_regular_file(status))
      out.push_back(it->path());
  }
}

}  // namespace

std::string stamp_id(uint64_t secs) { return backup_stamp(secs); }

Result<fs::path> create(const fs::path& reports_dir, const std::string& name) {
  std::error_code ec;
  fs::create_directories(reports_dir, ec);
  if (ec) return fail(path_error(reports_dir, ec));
  fs::path folder = reports_dir / name;
  for (unsigned n = 2;; ++n) {
    if (::mkdir(folder.c_str(), 0777) == 0) break;
    if (errno != EEXIST) return fail(path_error(folder, errno));
    // Built from name, not from the last candidate: with "20240131-120000" and its "-2" taken, the
    // third try is "20240131-120000-3", not "-2-3".
    folder = reports_dir / fmt::format("{}-{}", name, n);
  }
  for (const char* sub : {kPasses, kShots})
    if (::mkdir((folder / sub).c_str(), 0777) != 0 && errno != EEXIST)
      return fail(path_error(folder, errno));
  return folder;
}

EnvList env(const fs::path& folder) {
  std::error_code ec;
  fs::path frame = fs::absolute(folder / kFrame, ec);
  // On failure fs::absolute returns an empty path, so the path is passed as it was given.
  if (ec) frame = folder / kFrame;
  return {{"PS3PORT_METAL_FRAME_DUMP", s(frame)},
          {"PS3PORT_METAL_FPS", "1"},
          {"LV2_ERRDBG", "1"},
          {"AUDIO_RATE", "1"},
          {"PS3_VERBOSE", "1"}};
}

Status event(const fs::path& folder, uint64_t unix_ms, const std::string& utc,
             std::string_view name, std::string_view detail) {
  const fs::path path = folder / kEvents;
  // Measured before the line is written, so it ties the event to a position in the log.
  const uint64_t log_bytes = size_or_zero(folder / kGameLog);
  std::string clean(detail);
  // A tab or line feed left in the detail would add a field or split the record. Only the detail
  // is cleaned; utc and name must come without them.
  std::replace_if(
      clean.begin(), clean.end(), [](char c) { return c == '\t' || c == '\n'; }, ' ');
  const std::string line =
      fmt::format("{}\t{}\t{}\t{}\t{}\n", utc, unix_ms, log_bytes, name, clean);
  // Opened without O_CREAT on purpose: a missing file must show as ENOENT, so that the header gets
  // written first.
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  if (fd < 0 && errno == ENOENT) {
    auto created = create_whole(path, kEventsHeader + line);
    if (!created) return fail(created.error());
    // The new file already holds this event, and appending it again would record it twice. On
    // false another writer's file is in place, and the line is appended to that.
    if (*created) return {};
    fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  }
  if (fd < 0) return fail(path_error(path, errno));
  Status written = write_all(fd, line);
  ::close(fd);
  return written;
}

uint64_t now_ms() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  return ms > 0 ? static_cast<uint64_t>(ms) : 0;
}

void session_event(const fs::path& folder, std::string_view name, std::string_view detail) {
  // One clock reading serves both time columns, so they agree: 1700000000123 ms gives the text for
  // second 1700000000.
  const uint64_t ms = now_ms();
  (void)event(folder, ms, utc_text(ms / 1000), name, detail);
}

uint32_t count_captures(const fs::path& folder) {
  auto text = read_file(folder / kCaptures);
  if (!text) return 0;
  uint32_t count = 0;
  std::string_view rest = *text;
  while (!rest.empty()) {
    const size_t end = rest.find('\n');
    const std::string_view line = rest.substr(0, end);
    if (line.starts_with("capture ") && count < UINT32_MAX) ++count;
    // A last line without a line feed has been counted by now; going on would add 1 to npos, wrap
    // to 0 and loop forever.
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return count;
}

Result<uint32_t> capture(const fs::path& folder, const std::string& utc, uint64_t unix_ms) {
  // The number comes from the file, not a counter, so it continues after a restart. Two captures
  // at once would read the same count and share a number.
  const uint32_t n = count_captures(folder) + 1;
  const fs::path shot_file = folder / kShots / fmt::format("shot{}.ppm", n);
  std::error_code ec;
  fs::copy_file(folder / kFrame, shot_file, fs::copy_options::overwrite_existing, ec);
  // The recorded name ends in .png while the copy made above is .ppm; code going from captures.txt
  // to the shots folder has to allow for that.
  std::string shot = fmt::format("shots/shot{}.png", n);
  if (ec) {
    shot = "-";
    std::error_code ignored;
    // When a frame exists but its copy failed, a partial shot may remain and is removed. Without a
    // frame nothing was copied.
    if (fs::is_regular_file(folder / kFrame, ignored)) fs::remove(shot_file, ignored);
  }
  const fs::path captures = folder / kCaptures;
  const int fd = ::open(captures.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return fail(os_error(errno));
  Status written =
      write_all(fd, fmt::format("capture {} at {} UTC (last whole frame: {})\n", n, utc, shot));
  ::close(fd);
  EC_TRY(written);
  // The captures.txt line is already written here, so if the event fails the number stays used and
  // the next capture takes the following one.
  EC_TRY(event(folder, unix_ms, utc, "capture", fmt::format("n={} shot={}", n, shot)));
  return n;
}

std::vector<fs::path> files(const fs::path& folder) {
  std::vector<fs::path> out;
  collect_files(folder, out);
  std::sort(out.begin(), out.end());
  return out;
}

std::vector<fs::path> list(const fs::path& reports_dir, size_t limit) {
  std::vector<fs::path> out;
  std::error_code ec;
  fs::directory_iterator it(reports_dir, ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const std::string name = it->path().filename().native();
    std::error_code kind_ec;
    if (!name.empty() && name[0] >= '0' && name[0] <= '9' && it->is_directory(kind_ec))
      out.push_back(it->path());
  }
  std::sort(out.begin(), out.end());
  // Stamps have fixed width with the largest unit first, so descending path order puts later start
  // times first. Cutting to the limit afterwards drops the oldest.
  std::reverse(out.begin(), out.end());
  if (out.size() > limit) out.resize(limit);
  return out;
}

Result<fs::path> by_id(const fs::path& reports_dir, std::string_view id) {
  // The characters are checked before a path is built. A malformed id and an absent folder give
  // the same error.
  const bool well_formed = !id.empty() && std::all_of(id.begin(), id.end(), is_id_char);
  if (well_formed) {
    fs::path folder = reports_dir / std::string(id);
    if (is_dir(folder)) return folder;
  }
  return fail("no report " + debug_quoted(id));
}

Status delete_session(const fs::path& reports_dir, std::string_view id) {
  auto folder = by_id(reports_dir, id);
  if (!folder) return fail(folder.error());
  // Refused at once while a pack or an analysis holds it: this runs on the main thread.
  const auto lock = FolderLock::take(*folder, std::chrono::milliseconds(0));
  // The lock is held until the function returns, so it covers the removal of both the zip and the
  // folder.
  if (!lock) return fail(lock.error());
  std::error_code ec;
  fs::remove(zip_path(*folder), ec);
  // This call sets ec anew, which is how a failed zip removal is forgotten.
  fs::remove_all(*folder, ec);
  if (ec) return fail(path_error(*folder, ec));
  return {};
}

fs::path zip_path(const fs::path& folder) {
  // A path ending in "/" has no filename: "r/123/" is first reduced to "r/123", so the zip lands
  // in "r" and not inside the session folder.
  const fs::path dir = folder.has_filename() ? folder : folder.parent_path();
  return dir.parent_path() / ("ember-crown-report-" + dir.filename().native() + ".zip");
}

std::optional<fs::path> find_crash_report(const fs::path& dir,
                                          const std::vector<std::string>& names, uint64_t since) {
  std::optional<fs::path> best;
  uint64_t best_time = 0;
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const std::string file = it->path().filename().native();
    // The separator after the name keeps "Game" from matching "GameHelper-1.ips". The size test
    // comes first so that the index stays inside the string.
    const bool named = std::any_of(names.begin(), names.end(), [&](const std::string& name) {
      return file.size() > name.size() && file.starts_with(name) &&
             (file[name.size()] == '-' || file[name.size()] == '_');
    });
    if (!named || !(file.ends_with(".ips") || file.ends_with(".crash"))) continue;
    std::error_code kind_ec;
    if (!it->is_regular_file(kind_ec)) continue;
    const auto modified = mtime(it->path());
    if (!modified || *modified < since) continue;
    // The test for an empty best is needed because best_time starts at 0: a file with time 0 would
    // otherwise never be chosen when since is 0.
    if (!best || *modified > best_time) {
      best = it->path();
      best_time = *modified;
    }
  }
  return best;
}

std::string folder_name(const fs::path& folder) {
  return s(folder.has_filename() ? folder.filename() : folder.parent_path().filename());
}

}  // namespace ec::report
