#include "core/links.h"

#include <fmt/format.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <chrono>
#include <optional>
#include <vector>

#include "core/config.h"
#include "core/paths.h"
#include "util/child.h"
#include "util/files.h"
#include "util/text.h"

namespace ec {
namespace fs = std::filesystem;

namespace {

// Decodes one code point of well-formed UTF-8 (the caller has checked the text).
char32_t next_code_point(std::string_view text, size_t& i) {
  auto b = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
  char32_t c = b(i);
  size_t n = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
  if (n > 1) c &= (0x7F >> n);
  for (size_t k = 1; k < n && i + k < text.size(); ++k) c = (c << 6) | (b(i + k) & 0x3F);
  i += n;
  return c;
}

// White space, control characters and the invisible ones that change how a link reads: the
// direction marks and embeddings (a link can show one path and lead to another) and the soft
// hyphen.
bool space_or_hidden(char32_t c) {
  if (c <= 0x20 || (c >= 0x7F && c <= 0xA0) || c == 0xAD || c == 0x061C) return true;
  switch (c) {
    case 0x1680:
    case 0x200E:
    case 0x200F:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
    case 0xFEFF:
      return true;
    default:
      return (c >= 0x2000 && c <= 0x200B) || (c >= 0x202A && c <= 0x202E) ||
             (c >= 0x2066 && c <= 0x2069);
  }
}

bool has_allowed_prefix(std::string_view link) {
  for (auto prefix : config::kAllowedLinkPrefixes) {
    if (link.starts_with(prefix)) return true;
    if (link == prefix.substr(0, prefix.size() - 1)) return true;  // the page without its "/"
  }
  return false;
}

// A "." or ".." path segment, also percent-encoded in any case ("%2e", ".%2E"): a browser
// resolves it, so "{allowed page}/../../other/repo" would lead to another page. Browsers take
// "\" for "/" in web links; the query and the fragment are not resolved.
bool has_dot_segment(std::string_view link) {
  size_t start = link.find("://");
  start = start == std::string_view::npos ? 0 : start + 3;
  std::string_view path = link.substr(start);
  path = path.substr(0, path.find_first_of("?#"));
  size_t host_end = path.find_first_of("/\\");
  if (host_end == std::string_view::npos) return false;
  path.remove_prefix(host_end + 1);
  for (;;) {
    size_t end = path.find_first_of("/\\");
    std::string_view segment = path.substr(0, end);
    std::string dots;
    for (size_t i = 0; i < segment.size(); ++i) {
      if (segment[i] == '%' && i + 2 < segment.size() && segment[i + 1] == '2' &&
          (segment[i + 2] == 'e' || segment[i + 2] == 'E')) {
        dots += '.';
        i += 2;
      } else {
        dots += segment[i];
      }
    }
    if (dots == "." || dots == "..") return true;
    if (end == std::string_view::npos) return false;
    path.remove_prefix(end + 1);
  }
}

// Folders that macOS shows as one item and that `open` would launch or hand to the program that
// loads them (applications, app extensions, plug-ins, installer packages, system extensions,
// script and Automator bundles). They are only ever selected, never opened. The Mac's file
// systems ignore case, so the comparison does too. A folder made a package only by its Finder
// flag is not recognised.
bool is_bundle(const fs::path& path) {
  static constexpr std::string_view kBundleExtensions[] = {
      ".app",
      ".appex",
      ".action",
      ".bundle",
      ".component",
      ".dext",
      ".kext",
      ".framework",
      ".mdimporter",
      ".mpkg",
      ".pkg",
      ".plugin",
      ".prefpane",
      ".qlgenerator",
      ".saver",
      ".scptd",
      ".systemextension",
      ".wdgt",
      ".workflow",
      ".xpc",
  };
  std::string ext = path.extension().string();
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return std::find(std::begin(kBundleExtensions), std::end(kBundleExtensions), ext) !=
         std::end(kBundleExtensions);
}

// The nearest plain folder holding `real` (a path without links): the file manager of a host
// that cannot select opens it instead.
fs::path plain_folder_holding(const fs::path& real) {
  fs::path dir = real.parent_path();
  while (is_bundle(dir) && dir.has_relative_path()) dir = dir.parent_path();
  return dir;
}

// What `reveal` starts for a path: only an existing plain folder (links resolved) is ever
// opened; a file or a bundle is selected. A missing path stands for its nearest existing parent.
Result<Argv> reveal_argv(const Host& host, const std::string& given) {
  auto refuse = [&] { return fail(fmt::format("{}: not a file or folder", clip(s(given)))); };
  if (!given.starts_with('/') || given.find('\0') != std::string::npos) return refuse();
  fs::path path = given;
  std::error_code ec;
  while (!fs::exists(fs::status(path, ec))) {
    fs::path parent = path.parent_path();
    if (parent == path) return refuse();
    path = std::move(parent);
  }
  const fs::path real = fs::canonical(path, ec);
  if (ec) return refuse();
  const fs::file_status status = fs::status(real, ec);
  if (fs::is_directory(status) && !is_bundle(real)) return host.open_argv(real.native());
  if (fs::is_directory(status) || fs::is_regular_file(status))
    return host.select_argv(real, plain_folder_holding(real));
  return refuse();
}

bool is_game_program(std::string_view program) {
  const std::string tail = fmt::format("build/{}/{}", kTitleId, kGameName);
  return program == tail ||
         (program.ends_with(tail) && program[program.size() - tail.size() - 1] == '/');
}

// pgrep and ps take a few milliseconds; one that hangs (a stuck /proc) is stopped and counts as
// finding nothing.
constexpr auto kProcessLookLimit = std::chrono::seconds(5);

// The standard output of a quick look at the process table, when it exited with status 0.
std::optional<std::string> process_table_output(const ChildCommand& command) {
  auto ran = run_captured(command, RunLimits{.deadline = kProcessLookLimit});
  if (!ran || ran->status != 0) return std::nullopt;
  return std::move(ran->out);
}

// The program a process runs, as its first argument names it; nothing when it is gone. The
// process name the kernel keeps is no use: Linux cuts it to 15 characters.
std::optional<std::string> program_of(pid_t pid) {
#ifdef __APPLE__
  ChildCommand ps;
  ps.argv = {"ps", "-o", "comm=", "-p", std::to_string(pid)};
  auto out = process_table_output(ps);
  if (!out) return std::nullopt;
  return std::string(trim(*out));
#else
  auto cmdline = read_file(fmt::format("/proc/{}/cmdline", pid));
  if (!cmdline) return std::nullopt;
  return cmdline->substr(0, cmdline->find('\0'));
#endif
}

// The processes whose command line holds `text` (of one user when given), as pgrep -f lists
// them. `text` is taken literally.
std::vector<pid_t> pids_mentioning(const std::string& text, std::optional<uid_t> user) {
  std::string pattern;
  for (char c : text) {
    if (std::string_view("\\^$.|?*+()[]{}").find(c) != std::string_view::npos) pattern += '\\';
    pattern += c;
  }
  ChildCommand pgrep;
  pgrep.argv = {"pgrep"};
  if (user) pgrep.argv.insert(pgrep.argv.end(), {"-u", std::to_string(*user)});
  pgrep.argv.insert(pgrep.argv.end(), {"-f", pattern});
  std::vector<pid_t> pids;
  auto out = process_table_output(pgrep);
  if (!out) return pids;
  std::string_view rest = *out;
  while (!rest.empty()) {
    std::string_view line = rest.substr(0, rest.find('\n'));
    rest.remove_prefix(std::min(rest.size(), line.size() + 1));
    pid_t pid = 0;
    if (std::from_chars(line.data(), line.data() + line.size(), pid).ec == std::errc())
      pids.push_back(pid);
  }
  return pids;
}

}  // namespace

bool link_allowed(std::string_view link) {
  if (!has_allowed_prefix(link) || !valid_utf8(link) || has_dot_segment(link)) return false;
  for (size_t i = 0; i < link.size();)
    if (space_or_hidden(next_code_point(link, i))) return false;
  return true;
}

Status open_url(const Host& host, const std::string& link) {
  if (!link_allowed(link)) return fail(fmt::format("{}: not a link this app opens", clip(s(link))));
  EC_TRY(spawn_detached(host.open_argv(link)));
  return {};
}

Status reveal(const Host& host, const std::string& path) {
  auto argv = reveal_argv(host, path);
  if (!argv) return fail(argv.error());
  EC_TRY(spawn_detached(*argv));
  return {};
}

void kill_tree(pid_t pid, bool force) {
  // The system call, not the "kill" program: procps' kill reads "-PID" after a signal option
  // as another option and signals nothing, and the call needs no child process.
  if (pid > 0) ::kill(-pid, force ? SIGKILL : SIGTERM);
}

bool process_running(const std::string& name) {
#ifndef __APPLE__
  // Linux keeps only the first 15 bytes of a process's name, so pgrep -x never matches a longer
  // name (and is not asked): look instead for a process whose program (first argument) has it.
  if (name.size() > 15) {
    for (pid_t pid : pids_mentioning(name, std::nullopt)) {
      auto program = program_of(pid);
      if (program && fs::path(*program).filename() == name) return true;
    }
    return false;
  }
#endif
  return run_quiet({"pgrep", "-x", name}, kProcessLookLimit) == 0;
}

bool game_busy(const AppState& state) {
  return state.game_pid.get().has_value() || process_running(std::string(kGameName));
}

bool runs_game(pid_t pid) {
  auto program = program_of(pid);
  return program && is_game_program(*program);
}

bool game_running() {
  // pgrep narrows the search to this user's processes that mention the game; only those whose
  // program is the game count (a pager or an editor showing the game's path does not).
  for (pid_t pid : pids_mentioning(fmt::format("build/{}/{}", kTitleId, kGameName), geteuid()))
    if (runs_game(pid)) return true;
  return false;
}

}  // namespace ec
