/*
 * Builds a small macOS application bundle on disk: a property list and a shell script that opens
 * the launcher by its bundle identifier. write_kind drives the work: it checks what holds the
 * target name, removes an earlier bundle that is_ours recognises, makes the directories, copies
 * the icon if there is one, and writes the two text files. The identifier from shortcut_id ties
 * one run to the next, since info_plist writes it and is_ours later searches for it.
 */
#include "shortcut/bundle.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "util/files.h"
#include "util/text.h"

namespace ec::shortcut {
namespace fs = std::filesystem;

namespace {

// Writes a new file of the fresh bundle; the error is the system's description alone.
Status write_new(const fs::path& path, std::string_view bytes) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return fail(os_error(errno));
  // One write may take only part of the bytes, so the loop drops what was taken and sends the
  // rest; a call interrupted by a signal is retried.
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Kept before close, which can overwrite errno.
      int err = errno;
      ::close(fd);
      return fail(os_error(err));
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  if (::close(fd) != 0) return fail(os_error(errno));
  return {};
}

std::string_view suffix(Kind kind) { return kind == Kind::play ? ".play" : ".steam"; }

// The value goes in as it stands, so text that may hold markup characters must be escaped by the
// caller, as info_plist does with the identifier.
void pair(std::string& out, std::string_view key, std::string_view value) {
  out += "  <key>";
  out += key;
  out += "</key>\n  <string>";
  out += value;
  out += "</string>\n";
}

}  // namespace

// Works in one pass over the input, so the ampersand of an entity just written is not escaped a
// second time.
std::string xml_escape(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string shortcut_id(std::string_view launcher_id, Kind kind) {
  return std::string(launcher_id) + std::string(suffix(kind));
}

std::string info_plist(std::string_view launcher_id, Kind kind, bool with_icon) {
  std::string out =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
      "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
      "<plist version=\"1.0\">\n"
      "<dict>\n";
  // Must equal the script's file name under Contents/MacOS in write_kind, or macOS finds no
  // program to start.
  pair(out, "CFBundleExecutable", "play");
  pair(out, "CFBundleIdentifier", xml_escape(shortcut_id(launcher_id, kind)));
  pair(out, "CFBundleName", "Play Ember Crown");
  pair(out, "CFBundlePackageType", "APPL");
  pair(out, "CFBundleInfoDictionaryVersion", "6.0");
  pair(out, "CFBundleShortVersionString", "1.0");
  if (with_icon) pair(out, "CFBundleIconFile", "AppIcon");
  // LSUIElement keeps the bundle out of the Dock while its script runs.
  out += "  <key>LSUIElement</key>\n  <true/>\n</dict>\n</plist>\n";
  return out;
}

std::string play_script(std::string_view launcher_id, Kind kind) {
  const std::string id = single_quote(launcher_id);
  if (kind == Kind::play)
    return "#!/bin/sh\n"
           "# Made by the Ember Crown recomp launcher (Home > Status > Play shortcut).\n"
           "# Opens the launcher, which starts the game with your saved settings.\n"
           "# If the launcher is already open it only comes to the front.\n"
           "exec /usr/bin/open -b " +
           id + " --args --play\n";
  // exec replaces the shell with open, and -W keeps open alive until the launcher quits, so the
  // process Steam started lasts just as long.
  return "#!/bin/sh\n"
         "# Made by the Ember Crown recomp launcher (Home > Status > Add to Steam).\n"
         "# Steam runs this: it opens the launcher, which starts the game with your\n"
         "# saved settings and closes when the game ends; this waits for that, so\n"
         "# Steam sees the game running as long as it is.\n"
         "exec /usr/bin/open -W -b " +
         id + " --args --play --exit-with-game\n";
}

Result<fs::path> write_kind(const fs::path& folder, std::string_view launcher_id,
                            const std::optional<fs::path>& icon, Kind kind) {
  const fs::path bundle = folder / kBundleName;
  std::error_code ec;
  // Not following links: a dangling link of that name is something too.
  const fs::file_status there = fs::symlink_status(bundle, ec);
  // A missing path can also set the error code; that is the ordinary case of a free name, so only
  // other errors stop here.
  if (ec && there.type() != fs::file_type::not_found) return fail(path_error(bundle, ec));
  if (there.type() != fs::file_type::not_found) {
    if (!is_ours(bundle, launcher_id, kind))
      return fail(s(bundle) + ": something else already has that name");
    fs::remove_all(bundle, ec);
    if (ec) return fail(path_error(bundle, ec));
  }

  // Told under the folder the bundle goes in: the Desktop, or the launcher's "steam" folder.
  const fs::path contents = bundle / "Contents";
  fs::create_directories(contents / "MacOS", ec);
  if (ec) return fail(path_error(folder, ec));
  if (icon) {
    fs::create_directory(contents / "Resources", ec);
    if (ec) return fail(path_error(folder, ec));
    fs::copy_file(*icon, contents / "Resources" / "AppIcon.icns", ec);
    if (ec) return fail(path_error(*icon, ec));
  }

  EC_TRY(write_new(contents / "Info.plist", info_plist(launcher_id, kind, icon.has_value())));
  const fs::path script = contents / "MacOS" / "play";
  EC_TRY(write_new(script, play_script(launcher_id, kind)));
  // write_new asks for mode 0644, which has no execute bit, and the bundle's program cannot be
  // launched without one.
  fs::permissions(script, static_cast<fs::perms>(0755), ec);
  if (ec) return fail(os_error(ec.value()));
  return bundle;
}

// Searches for the whole string element, closing tag included, so a longer identifier that only
// begins with the wanted one does not match. The wanted text is escaped just as info_plist escapes
// it. An Info.plist that cannot be read counts as not ours, which keeps write_kind from deleting
// that item.
bool is_ours(const fs::path& bundle, std::string_view launcher_id, Kind kind) {
  auto plist = read_file(bundle / "Contents" / "Info.plist");
  if (!plist) return false;
  const std::string wanted = "<string>" + xml_escape(shortcut_id(launcher_id, kind)) + "</string>";
  return plist->find(wanted) != std::string::npos;
}

std::optional<fs::path> bundle_icns(const fs::path& launcher_bundle) {
  const fs::path resources = launcher_bundle / "Contents" / "Resources";
  if (is_file(resources / "icon.icns")) return resources / "icon.icns";
  std::vector<fs::path> found;
  std::error_code ec;
  // With the error code passed in, a missing or unreadable Resources folder ends the loop instead
  // of throwing.
  for (fs::directory_iterator it(resources, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path& path = it->path();
    if (path.extension() == ".icns" && is_file(path)) found.push_back(path);
  }
  if (found.empty()) return std::nullopt;
  // Directory order is unspecified, so the smallest path is taken to make the choice repeatable:
  // of b.icns and a.icns, a.icns wins.
  return *std::min_element(found.begin(), found.end());
}

}  // namespace ec::shortcut
