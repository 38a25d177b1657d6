/*
 * Unpacks a gzip-compressed tar to disk in a single pass, checking each entry just before it is
 * written. Names go through bundle_member and symbolic link targets through link_stays_inside;
 * place_entry then rewrites the entry's path to lie under the destination, and libarchive's disk
 * writer creates it. Both checks split names with parts_of, so they agree on what counts as a
 * part. The first refusal or error ends the run, and members already written stay on disk for the
 * caller to deal with.
 */
#include "update/unpack.h"

#include <archive.h>
#include <archive_entry.h>

#include <memory>
#include <vector>

#include <fmt/format.h>

#include "util/text.h"

namespace ec {
namespace fs = std::filesystem;
namespace {

// The parts of a relative name; nothing when any of them is "..".
std::optional<std::vector<std::string_view>> parts_of(std::string_view name) {
  // The parts are views into `name`, which must outlive them. Empty parts and "." are dropped, so
  // "./a//b/" gives "a" and "b".
  std::vector<std::string_view> parts;
  while (!name.empty()) {
    size_t slash = name.find('/');
    std::string_view part = name.substr(0, slash);
    if (part == "..") return std::nullopt;
    if (!part.empty() && part != ".") parts.push_back(part);
    if (slash == std::string_view::npos) break;
    name.remove_prefix(slash + 1);
  }
  return parts;
}

struct ReadDeleter {
  void operator()(archive* a) const { archive_read_free(a); }
};
struct WriteDeleter {
  void operator()(archive* a) const { archive_write_free(a); }
};

std::string archive_message(archive* a) {
  const char* text = archive_error_string(a);
  return text ? s(std::string_view(text)) : std::string("unknown error");
}

std::string refused(std::string_view name, std::string_view why) {
  return fmt::format("the update package is refused: {} {}", clip(s(name)), why);
}

// The entry, checked and renamed into `root`; the refusal otherwise.
Status place_entry(archive_entry* entry, const fs::path& root) {
  const char* raw = archive_entry_pathname(entry);
  // A missing name becomes an empty one, which has no parts and is therefore refused by
  // bundle_member.
  std::string_view name = raw ? raw : "";
  auto member = bundle_member(name);
  if (!member) return fail(refused(name, "lies outside Ember Crown Launcher.app"));
  if (const char* hard = archive_entry_hardlink(entry)) {
    auto target = bundle_member(hard);
    if (!target) return fail(refused(name, "links outside Ember Crown Launcher.app"));
    // A hard link names another member by its path in the archive, so the target is moved under
    // `root` just like the entry's own name. Left relative, it would be looked up from the
    // process's working folder.
    archive_entry_copy_hardlink(entry, (root / *target).c_str());
  } else {
    switch (archive_entry_filetype(entry)) {
      case AE_IFREG:
      case AE_IFDIR:
        break;
      case AE_IFLNK: {
        const char* target = archive_entry_symlink(entry);
        // A symbolic link's target is checked but not rewritten, because it is resolved from the
        // folder holding the link and stays valid wherever the bundle is placed.
        if (!target || !link_stays_inside(*member, target))
          return fail(refused(name, "links outside Ember Crown Launcher.app"));
        break;
      }
      // Devices, pipes and sockets end up here.
      default:
        return fail(refused(name, "is not a file, folder or link"));
    }
  }
  // Uses the rejoined name from bundle_member, not the raw one, so what is written is exactly what
  // was checked.
  archive_entry_copy_pathname(entry, (root / *member).c_str());
  return {};
}

Status copy_data(archive* in, archive* out) {
  const void* block = nullptr;
  size_t size = 0;
  la_int64_t offset = 0;
  while (true) {
    int r = archive_read_data_block(in, &block, &size, &offset);
    if (r == ARCHIVE_EOF) return {};
    // Warnings count as damage here, unlike for headers, since the file's contents would be in
    // doubt.
    if (r != ARCHIVE_OK) return fail("the update package is damaged: " + archive_message(in));
    // The offset travels with each block because a sparse entry may skip ranges between blocks.
    if (archive_write_data_block(out, block, size, offset) != ARCHIVE_OK)
      return fail("the update cannot be unpacked: " + archive_message(out));
  }
}

}  // namespace

std::optional<std::string> bundle_member(std::string_view name) {
  if (name.starts_with('/')) return std::nullopt;
  auto parts = parts_of(name);
  // The first part is compared whole, so a sibling folder whose name merely begins with the
  // bundle's name does not match.
  if (!parts || parts->empty() || (*parts)[0] != kBundleName) return std::nullopt;
  std::string joined;
  for (auto part : *parts) {
    if (!joined.empty()) joined += '/';
    joined += part;
  }
  return joined;
}

bool link_stays_inside(std::string_view member, std::string_view target) {
  if (target.empty() || target.starts_with('/')) return false;
  auto at = parts_of(member);
  if (!at || at->size() < 2) return false;  // the bundle folder itself is never a link
  at->pop_back();                           // the link's own name
  // ".." only before the first name: the folders above the link are real folders (nothing is
  // written through a link), while a ".." after a name could climb out of another link.
  bool named = false;
  while (!target.empty()) {
    size_t slash = target.find('/');
    std::string_view part = target.substr(0, slash);
    if (part == "..") {
      // `at` is the folder reached so far and must keep the bundle as its first part. For a link
      // at bundle/Contents/a, the target "../b" leaves the bundle folder and then adds b; in
      // "../../b" the second ".." finds only one part left and is refused.
      if (named || at->size() <= 1) return false;
      at->pop_back();
    } else if (!part.empty() && part != ".") {
      named = true;
      at->push_back(part);
    }
    if (slash == std::string_view::npos) break;
    target.remove_prefix(slash + 1);
  }
  return true;
}

Status unpack_package(const fs::path& package, const fs::path& into,
                      const std::function<void()>& on_member) {
  std::unique_ptr<archive, ReadDeleter> in(archive_read_new());
  std::unique_ptr<archive, WriteDeleter> out(archive_write_disk_new());
  if (!in || !out) return fail("the update cannot be unpacked: libarchive cannot start");
  archive_read_support_filter_gzip(in.get());
  archive_read_support_format_tar(in.get());
  // A second guard in the writer itself: it will not follow a symbolic link already on disk,
  // accept ".." in a path or replace an existing file.
  archive_write_disk_set_options(out.get(), ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_SECURE_SYMLINKS |
                                                ARCHIVE_EXTRACT_SECURE_NODOTDOT |
                                                ARCHIVE_EXTRACT_NO_OVERWRITE);
  if (archive_read_open_filename(in.get(), package.c_str(), 1 << 20) != ARCHIVE_OK)
    return fail("the update package is not a gzip-compressed tar: " + archive_message(in.get()));
  bool any = false;
  while (true) {
    archive_entry* entry = nullptr;
    int r = archive_read_next_header(in.get(), &entry);
    if (r == ARCHIVE_EOF) break;
    // A warning still yields a usable header, so only worse results stop the run.
    if (r != ARCHIVE_OK && r != ARCHIVE_WARN)
      return fail("the update package is not a gzip-compressed tar: " + archive_message(in.get()));
    // An uncompressed tar opens without error too, since libarchive passes plain data through; the
    // filter actually in use has to be asked for.
    if (archive_filter_code(in.get(), 0) != ARCHIVE_FILTER_GZIP)
      return fail("the update package is not a gzip-compressed tar");
    // Must come before archive_write_header, which creates the file or link on disk.
    EC_TRY(place_entry(entry, into));
    if (archive_write_header(out.get(), entry) != ARCHIVE_OK)
      return fail("the update cannot be unpacked: " + archive_message(out.get()));
    if (archive_entry_size(entry) > 0) EC_TRY(copy_data(in.get(), out.get()));
    if (archive_write_finish_entry(out.get()) != ARCHIVE_OK)
      return fail("the update cannot be unpacked: " + archive_message(out.get()));
    any = true;
    if (on_member) on_member();
  }
  // Folder times and permissions that had to wait for their contents are applied on closing, so
  // this step can still fail.
  if (archive_write_close(out.get()) != ARCHIVE_OK)
    return fail("the update cannot be unpacked: " + archive_message(out.get()));
  if (!any) return fail("the update package is empty");
  return {};
}

}  // namespace ec
