#include "core/links.h"

#include <fmt/format.h>
#include <signal.h>

#include "core/config.h"
#include "core/paths.h"
#include "util/text.h"

namespace ec {
namespace fs = std::filesystem;

namespace {

// Decodes one code point of well-formed UTF-8 (the caller has replaced invalid bytes).
char32_t next_code_point(std::string_view text, size_t& i) {
  auto b = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
  char32_t c = b(i);
  size_t n = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
  if (n > 1) c &= (0x7F >> n);
  for (size_t k = 1; k < n && i + k < text.size(); ++k) c = (c << 6) | (b(i + k) & 0x3F);
  i += n;
  return c;
}

bool space_or_control(char32_t c) {
  if (c <= 0x20 || (c >= 0x7F && c <= 0xA0)) return true;
  switch (c) {
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
    case 0xFEFF:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200B;
  }
}

}  // namespace

bool link_allowed(std::string_view link) {
  bool prefixed = false;
  for (auto prefix : config::kAllowedLinkPrefixes) prefixed = prefixed || link.starts_with(prefix);
  if (!prefixed || !valid_utf8(link)) return false;
  for (size_t i = 0; i < link.size();)
    if (space_or_control(next_code_point(link, i))) return false;
  return true;
}

Status open_url(const Host& host, const std::string& link) {
  if (!link_allowed(link)) return fail(fmt::format("{}: not a link this app opens", s(link)));
  EC_TRY(spawn_detached(host.open_argv(link)));
  return {};
}

Status reveal(const Host& host, const fs::path& path) {
  std::error_code ec;
  Argv argv;
  if (!fs::exists(path, ec)) {
    fs::path parent = path.has_parent_path() ? path.parent_path() : path;
    argv = host.open_argv(s(parent));
  } else if (fs::is_directory(path, ec) && path.extension() != ".app") {
    argv = host.open_argv(s(path));
  } else {
    argv = host.select_argv(path);
  }
  EC_TRY(spawn_detached(argv));
  return {};
}

void kill_tree(pid_t pid, bool force) {
  // The system call, not the "kill" program: procps' kill reads "-PID" after a signal option
  // as another option and signals nothing, and the call needs no child process.
  if (pid > 0) ::kill(-pid, force ? SIGKILL : SIGTERM);
}

bool process_running(const std::string& name) { return run_quiet({"pgrep", "-x", name}) == 0; }

bool game_running() {
  return run_quiet({"pgrep", "-f", fmt::format("(^|[ /])build/{}/{}( |$)", kTitleId, kGameName)}) ==
         0;
}

}  // namespace ec
