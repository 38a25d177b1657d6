/*
 * Builds the record of platform paths: from_env picks the root and with_root puts it before each
 * path through at. The argv methods only build arguments and start nothing.
 */
#include "core/host.h"

#include <cstdlib>

namespace ec {
namespace fs = std::filesystem;

fs::path Host::at(std::string_view absolute) const {
  // Joined as strings, because the path operator "/" would drop the root before an absolute path:
  // "/tmp/m" and "/bin/sh" give "/tmp/m/bin/sh".
  return fs::path(root + std::string(absolute));
}

std::string Host::open_program() const { return mac ? "open" : "xdg-open"; }

Argv Host::open_argv(const std::string& target) const { return {open_program(), target}; }

Argv Host::select_argv(const fs::path& target, const fs::path& folder) const {
  if (mac) return {"open", "-R", target.native()};
  return {open_program(), folder.native()};
}

Host Host::with_root(std::string root) {
  Host h;
  h.root = std::move(root);
#ifdef __APPLE__
  h.mac = true;
#endif
  h.volumes = h.at("/Volumes");
  h.hdiutil = h.at("/usr/bin/hdiutil");
  h.osascript = h.at("/usr/bin/osascript");
  h.system_profiler = h.at("/usr/sbin/system_profiler");
  h.caffeinate = h.at("/usr/bin/caffeinate");
  h.nice = h.at("/usr/bin/nice");
  h.curl = h.at("/usr/bin/curl");
  h.zsh = h.at("/bin/zsh");
  h.sh = h.at("/bin/sh");
  h.df = h.at("/bin/df");
  h.homebrew_arm = h.at("/opt/homebrew");
  h.homebrew_intel = h.at("/usr/local");
  return h;
}

Host Host::from_env() {
  const char* root = std::getenv("EC_HOST_ROOT");
  // getenv gives null for an unset variable, and a std::string must not be built from null.
  return with_root(root ? root : "");
}

}  // namespace ec
