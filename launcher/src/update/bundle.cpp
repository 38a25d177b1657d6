/*
 * Takes a snapshot of the running executable and its arguments from /proc, finds the ".app" folder
 * around it and decides what stands in the way of replacing that folder. The blocker tests work
 * from the snapshot's path, not from the live link.
 */
#include "update/bundle.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iterator>

#include "util/files.h"

namespace ec {
namespace fs = std::filesystem;

SelfImage SelfImage::of_this_process() {
  SelfImage self;
  std::error_code ec;
  self.exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) self.exe.clear();
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  size_t start = 0;
  // Every argument ends in a NUL, so empty ones survive and the last NUL adds none: "a\0\0b\0"
  // gives "a", "" and "b".
  while (start < all.size()) {
    size_t end = all.find('\0', start);
    if (end == std::string::npos) end = all.size();
    self.args.push_back(all.substr(start, end - start));
    start = end + 1;
  }
  return self;
}

std::optional<fs::path> bundle_of(const fs::path& exe) {
  if (exe.empty()) return std::nullopt;
  // Begins at the parent and stops at the root, which has no relative part; the innermost matching
  // folder wins.
  for (fs::path p = exe.parent_path(); p.has_relative_path(); p = p.parent_path()) {
    if (p.extension() == ".app" && is_dir(p / "Contents")) return p;
  }
  return std::nullopt;
}

std::optional<fs::path> app_bundle(const SelfImage& self) { return bundle_of(self.exe); }

namespace {

// True when `path` is `folder` or lies inside it, compared component by component.
bool is_under(const fs::path& path, const fs::path& folder) {
  // By components, "/Volumes2/X" is not under "/Volumes", though the text is a prefix.
  auto [f, p] = std::mismatch(folder.begin(), folder.end(), path.begin(), path.end());
  (void)p;
  return f == folder.end();
}

bool folder_writable(const fs::path& folder, pid_t pid) {
  fs::path probe = folder / (".ember-crown-write-test-" + std::to_string(pid));
  int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  ::close(fd);
  ::unlink(probe.c_str());
  return true;
}

}  // namespace

std::optional<std::string> blocker_for(const Host& host, const std::optional<fs::path>& bundle,
                                       pid_t pid) {
  if (!bundle) return "dev";
  if (bundle->string().find("/AppTranslocation/") != std::string::npos) return "translocated";
  // The probe file is tried only under the volumes folder; other bundles are not probed.
  if (is_under(*bundle, host.volumes) && !folder_writable(bundle->parent_path(), pid)) return "dmg";
  return std::nullopt;
}

std::optional<std::string> blocker(const Host& host, const SelfImage& self) {
  return blocker_for(host, app_bundle(self), ::getpid());
}

}  // namespace ec
