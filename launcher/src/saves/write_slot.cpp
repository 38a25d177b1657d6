/*
 * Writes a save slot from a source folder into the port's or RPCS3's savedata, converting the
 * descriptor files when the sides differ. write_slot first clears what an interrupted run left,
 * then stage builds the complete slot in a hidden sibling folder, and install_dir swaps it in, so
 * the destination is not touched while files are still being copied. The hidden names
 * ".{slot}.incoming", ".previous" and ".deleted" are the state shared with recovery: recover_saves
 * scans for them and repairs or removes what it finds.
 */
#include "saves/write_slot.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <optional>
#include <string>
#include <system_error>

#include "saves/descriptors.h"
#include "saves/names.h"
#include "saves/psf.h"
#include "saves/slots.h"
#include "saves/tree.h"
#include "util/files.h"

namespace ec {
namespace fs = std::filesystem;

namespace {

// Any read failure counts as an absent file; callers cannot tell the two apart.
std::optional<std::string> read_optional(const fs::path& path) {
  auto bytes = read_file(path);
  if (!bytes) return std::nullopt;
  return std::move(*bytes);
}

// A plain write is enough inside the staging folder: nothing reads it before it is complete.
Status write_new_file(const fs::path& path, std::string_view bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0666);
  if (fd < 0) return fail(path_error(path, errno));
  // write may take fewer bytes than offered, so the view shrinks by what was written until it is
  // empty.
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int err = errno;
      ::close(fd);
      return fail(path_error(path, err));
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  // Some file systems report a failed write only at close, so its result decides too.
  if (::close(fd) != 0) return fail(path_error(path, errno));
  return {};
}

// The relative names the RPCS3 descriptor lists: the slot's files and the descriptor itself.
std::vector<std::string> listed_names(const std::vector<SlotFile>& files) {
  std::vector<std::string> names;
  for (const SlotFile& f : files) names.push_back(f.rel);
  // The binary search needs names in byte order, which walk provides. Given DATA.BIN and SAVE.BIN,
  // PARAM.SFO goes between them; the order survives the insertion.
  auto at = std::lower_bound(names.begin(), names.end(), std::string("PARAM.SFO"));
  if (at == names.end() || *at != "PARAM.SFO") names.insert(at, "PARAM.SFO");
  return names;
}

// Step by step into the staging folder: the source's files, then the descriptor files.
Status stage(const fs::path& incoming, const fs::path& source, Side from, Side to,
             const std::optional<std::string>& old_sfo, TreeUse use) {
  // This fails if the folder exists, so recover_slot has to clear an old one beforehand.
  EC_TRY(create_fresh_dir(incoming));
  // The two descriptors are held back at the top level only. With TreeUse::Move they therefore
  // stay in the source, where the reads below still find them.
  EC_TRY(copy_tree(source, incoming, {"PARAM.SFO", "PARAM.PFD"}, use));
  const auto src_sfo = read_optional(source / "PARAM.SFO");
  // Between folders of the same side the descriptors are carried over byte for byte.
  if (from == to) {
    if (src_sfo) EC_TRY(write_new_file(incoming / "PARAM.SFO", *src_sfo));
    if (auto pfd = read_optional(source / "PARAM.PFD"))
      EC_TRY(write_new_file(incoming / "PARAM.PFD", *pfd));
    return {};
  }
  if (!src_sfo) return {};
  // Towards the port, PARAM.SFO is kept as it is and PARAM.PFD is generated from the protected
  // names in it. A descriptor that does not parse yields no names, and then no PARAM.PFD is
  // written.
  if (from == Side::Rpcs3) {
    EC_TRY(write_new_file(incoming / "PARAM.SFO", *src_sfo));
    const auto entries = psf_parse(*src_sfo);
    const std::vector<std::string> names =
        entries ? rpcs3_protected(*entries) : std::vector<std::string>{};
    if (!names.empty()) EC_TRY(write_new_file(incoming / "PARAM.PFD", pfd_text(names)));
    return {};
  }
  // Towards RPCS3, the protected names come from PARAM.PFD and end up in a new PARAM.SFO, built
  // with the help of the descriptor being replaced. PARAM.PFD itself is not copied.
  const auto pfd = read_optional(source / "PARAM.PFD");
  const std::vector<std::string> protected_names =
      pfd_names(pfd ? std::optional<std::string_view>(*pfd) : std::nullopt);
  const std::optional<std::string_view> old =
      old_sfo ? std::optional<std::string_view>(*old_sfo) : std::nullopt;
  return write_new_file(
      incoming / "PARAM.SFO",
      rpcs3_descriptor(*src_sfo, old, listed_names(walk(incoming)), protected_names));
}

// A dangling link counts as present, since the link itself is examined.
bool lexists(const fs::path& path) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(path, ec));
}

std::string hidden(std::string_view name, std::string_view suffix) {
  return "." + std::string(name) + std::string(suffix);
}

// The name inside a hidden staging name ".{name}{suffix}", or nothing.
std::optional<std::string_view> staged_name(std::string_view entry, std::string_view suffix) {
  // The size test demands at least one character of name. ".S1.previous" has 12 characters and the
  // suffix 9, so 12 - 9 - 1 = 2 leaves "S1"; a bare ".previous" gives nothing.
  if (!entry.starts_with('.') || !entry.ends_with(suffix) || entry.size() <= suffix.size() + 1)
    return std::nullopt;
  return entry.substr(1, entry.size() - suffix.size() - 1);
}

void recover_savedata(const fs::path& dir) {
  // Names are gathered first because recover_slot renames and removes entries of the folder being
  // listed. A slot with two leftovers appears twice, which is harmless: the second pass has
  // nothing left to do.
  std::vector<std::string> slots;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string entry = it->path().filename().string();
    for (std::string_view suffix : {".incoming", ".previous", ".deleted"}) {
      auto name = staged_name(entry, suffix);
      if (name && valid_slot(*name)) slots.emplace_back(*name);
    }
  }
  for (const std::string& slot : slots) recover_slot(dir, slot);
}

void recover_backups(const fs::path& root) {
  std::vector<fs::path> leftovers;
  std::error_code ec;
  for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string entry = it->path().filename().string();
    const auto partial = staged_name(entry, ".partial");
    const auto deleted = staged_name(entry, ".deleted");
    // Hidden entries that do not carry a valid id are left alone, except those starting with
    // ".import-".
    if (entry.starts_with(".import-") || (partial && valid_id(*partial)) ||
        (deleted && valid_id(*deleted)))
      leftovers.push_back(it->path());
  }
  for (const fs::path& path : leftovers) remove_tree(path);
}

}  // namespace

fs::path incoming_dir(const fs::path& savedata, std::string_view slot) {
  return savedata / hidden(slot, ".incoming");
}
fs::path previous_dir(const fs::path& savedata, std::string_view slot) {
  return savedata / hidden(slot, ".previous");
}
fs::path deleted_dir(const fs::path& savedata, std::string_view slot) {
  return savedata / hidden(slot, ".deleted");
}

void recover_slot(const fs::path& savedata, std::string_view slot) {
  const fs::path dest = savedata / slot;
  const fs::path previous = previous_dir(savedata, slot);
  // A previous folder without its slot means a run stopped between the two renames of install_dir.
  // It must go back before the removals below, which would otherwise delete the old save. If the
  // slot exists, previous is just a leftover.
  if (lexists(previous) && !lexists(dest)) std::rename(previous.c_str(), dest.c_str());
  remove_tree(previous);
  remove_tree(incoming_dir(savedata, slot));
  remove_tree(deleted_dir(savedata, slot));
}

void recover_saves(const Locations& where) {
  recover_savedata(where.port);
  for (const std::string& user : rpcs3_users(where)) recover_savedata(rpcs3_savedata(where, user));
  recover_backups(where.backups);
}

Status write_slot(const Locations& where, Side to, std::string_view user, std::string_view slot,
                  const fs::path& source, Side from, TreeUse use) {
  EC_TRY(check_slot(slot));
  auto dir = savedata(where, to, user);
  if (!dir) return fail(dir.error());
  const fs::path dest = *dir / slot;
  if (!dest.has_parent_path()) return fail("no parent folder");
  if (!dest.has_filename()) return fail("no folder name");
  // Recovery comes before the descriptor is read, because it may be what puts dest back in place.
  recover_slot(*dir, slot);
  const auto old_sfo = read_optional(dest / "PARAM.SFO");
  std::error_code ec;
  fs::create_directories(*dir, ec);
  if (ec) return fail(path_error(*dir, ec));

  const fs::path incoming = incoming_dir(*dir, slot);
  // install_dir removes incoming on its own failures; a failed stage has to be cleaned up here.
  if (auto staged = stage(incoming, source, from, to, old_sfo, use); !staged) {
    remove_tree(incoming);
    return staged;
  }
  return install_dir(incoming, dest, previous_dir(*dir, slot));
}

}  // namespace ec
