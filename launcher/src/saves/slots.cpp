/*
 * Finds the save slots of one side and describes them for display and comparison. slot_names lists
 * the valid folders, and list_slots runs read_slot on them in parallel; read_slot walks a folder
 * once and takes size, newest time and content hash from that one list, with the titles from
 * PARAM.SFO. last_save picks the newest slot out of such a listing. The hashes depend on order, so
 * they rely on walk sorting its files and on callers of side_digest passing names in a fixed
 * order.
 */
#include "saves/slots.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstdlib>
#include <system_error>

#include "core/settings.h"
#include "icon/base64.h"
#include "saves/names.h"
#include "saves/psf.h"
#include "util/parallel.h"
#include "util/text.h"

namespace ec {
namespace fs = std::filesystem;

namespace {

// Appends to out, building relative names as it descends: prefix "sub/" and entry "A.BIN" give
// "sub/A.BIN". A folder that cannot be opened adds nothing, and an error while iterating ends that
// folder's listing with what was found so far.
void walk_into(const fs::path& dir, const std::string& prefix, std::vector<SlotFile>& out) {
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code type_ec;
    // symlink_status looks at the link itself, so a link is neither a folder nor a regular file
    // here and the recursion cannot run in a circle.
    const fs::file_status st = it->symlink_status(type_ec);
    if (type_ec) continue;
    const std::string rel = prefix + it->path().filename().string();
    if (fs::is_directory(st))
      walk_into(it->path(), rel + "/", out);
    else if (fs::is_regular_file(st))
      out.push_back({rel, it->path()});
  }
}

// Hashes the file's content on an open descriptor; nothing when reading fails.
std::optional<uint64_t> content_hash(int fd) {
  uint64_t h = kFnvBasis;
  char buf[1 << 16];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n == 0) return h;
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    // The running hash is passed back in as the start value, so the result is the same however the
    // reads split the content.
    h = fnv1a(std::string_view(buf, static_cast<size_t>(n)), h);
  }
}

uint64_t file_hash(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  const auto h = content_hash(fd);
  ::close(fd);
  // A read that fails midway gives 0 as well, not the hash of the part read.
  return h.value_or(0);
}

bool hashed(std::string_view rel) {
  // The test is on the whole relative name, so it concerns the top level: "sub/PARAM.SFO" and
  // "sub/.x" are hashed, while everything under a top-level folder ".x" is not.
  return rel != "PARAM.SFO" && rel != "PARAM.PFD" && !rel.starts_with('.');
}

std::optional<std::string> icon_url(const fs::path& folder) {
  const fs::path path = folder / "ICON0.PNG";
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  std::string bytes;
  // Type and size are checked on the open descriptor, so they belong to the very file read below.
  // A folder can be opened read-only too, and S_ISREG turns it away.
  bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
            static_cast<uint64_t>(st.st_size) <= kMaxIconBytes;
  if (ok) {
    // One byte more than allowed tells a file that grew since fstat.
    bytes.resize(kMaxIconBytes + 1);
    size_t got = 0;
    // A read may return less than asked, so this repeats until end of file or a full buffer. A
    // full buffer means got is kMaxIconBytes + 1, which the check after the loop rejects.
    while (got < bytes.size()) {
      const ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        ok = n == 0;
        break;
      }
      got += static_cast<size_t>(n);
    }
    bytes.resize(got);
    ok = ok && got <= kMaxIconBytes;
  }
  ::close(fd);
  if (!ok) return std::nullopt;
  return "data:image/png;base64," + icon::base64(bytes);
}

// The entry name as the listing reports it. Tests can have it reported in upper case, as a
// case-insensitive file system reports a folder whose name was looked up in another case.
std::string listed_name(std::string name) {
#ifdef EC_TEST_HOOKS
  if (const char* upper = std::getenv("EC_TEST_LIST_UPPERCASE"); upper && *upper == '1')
    for (char& c : name)
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
#endif
  return name;
}

std::string value_or_empty(const SfoValues& values, const char* key) {
  auto it = values.find(key);
  return it == values.end() ? std::string() : it->second;
}

}  // namespace

std::vector<SlotFile> walk(const fs::path& folder) {
  std::vector<SlotFile> files;
  walk_into(folder, "", files);
  // Directory order is unspecified; without the sort the same files could give different slot
  // hashes.
  std::sort(files.begin(), files.end(), [](const SlotFile& a, const SlotFile& b) {
    if (a.rel != b.rel) return a.rel < b.rel;
    return a.path.native() < b.path.native();
  });
  return files;
}

uint64_t fnv1a(std::string_view bytes, uint64_t h) {
  for (char c : bytes) {
    // The cast matters where char is signed: byte 0xE9 would otherwise be sign-extended and flip
    // the upper 56 bits of h as well.
    h ^= static_cast<uint8_t>(c);
    h *= kFnvPrime;
  }
  return h;
}

std::string hex16(uint64_t value) { return fmt::format("{:016x}", value); }

uint64_t slot_hash(const std::vector<SlotFile>& files) {
  uint64_t h = 0;
  for (const SlotFile& f : files) {
    if (!hashed(f.rel)) continue;
    // The rotation makes the result depend on file order. A slot with one hashed file gets
    // FNV(content) ^ FNV(name), as h starts at 0; one with none gets 0.
    h = file_hash(f.path) ^ std::rotl(h, 7) ^ fnv1a(f.rel);
  }
  return h;
}

uint64_t slot_hash(const fs::path& folder) { return slot_hash(walk(folder)); }

std::string side_digest(const Locations& where, Side side, std::string_view user,
                        const std::vector<std::string>& slots) {
  const auto dir = savedata(where, side, user);
  uint64_t d = 0;
  for (const std::string& name : slots) {
    // A missing slot folder also hashes to 0, since walk finds no files in it; its name is still
    // mixed into the digest.
    const uint64_t h = dir ? slot_hash(*dir / name) : 0;
    d = h ^ std::rotl(d, 9) ^ fnv1a(name);
  }
  return hex16(d);
}

Slot read_slot(const fs::path& folder, bool with_icon) {
  Slot slot;
  slot.name = s(folder.filename());
  slot.path = s(folder);
  const std::vector<SlotFile> files = walk(folder);
  const SfoValues sfo = read_sfo(folder / "PARAM.SFO").value_or(SfoValues{});
  slot.title = value_or_empty(sfo, "TITLE");
  slot.subtitle = value_or_empty(sfo, "SUB_TITLE");
  slot.detail = value_or_empty(sfo, "DETAIL");
  if (with_icon) slot.icon = icon_url(folder);
  for (const SlotFile& f : files) {
    struct stat st {};
    // A file that vanished since the walk is left out of size and time. PARAM.SFO and PARAM.PFD do
    // count here, although the hash skips them.
    if (::stat(f.path.c_str(), &st) != 0) continue;
    slot.bytes += static_cast<uint64_t>(st.st_size);
    // A time before 1970 is negative and would turn into a huge unsigned value that wins the max.
    if (st.st_mtim.tv_sec > 0)
      slot.modified = std::max(slot.modified, static_cast<uint64_t>(st.st_mtim.tv_sec));
  }
  slot.hash = slot_hash(files);
  return slot;
}

std::vector<std::string> slot_names(const Locations& where, Side side, std::string_view user) {
  std::vector<std::string> names;
  const auto dir = savedata(where, side, user);
  if (!dir) return names;
  std::error_code ec;
  for (fs::directory_iterator it(*dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = listed_name(it->path().filename().string());
    std::error_code type_ec;
    // Unlike walk, is_directory follows links, so a link to a folder is listed as a slot.
    if (valid_slot(name) && it->is_directory(type_ec)) names.push_back(std::move(name));
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<Slot> list_slots(const Locations& where, Side side, std::string_view user,
                             bool with_icon) {
  const std::vector<std::string> names = slot_names(where, side, user);
  std::vector<Slot> slots(names.size());
  if (names.empty()) return slots;
  // Dereferencing is fine here: names is not empty, so slot_names has already resolved this same
  // folder. The slots vector has its final size before the workers start, and each worker writes
  // to its own index.
  const fs::path dir = *savedata(where, side, user);
  // Slots are independent: read a few at once (each is a handful of small files).
  parallel_for(names.size(), worker_count(names.size(), uint64_t{names.size()} << 20),
               [&](size_t i) { slots[i] = read_slot(dir / names[i], with_icon); });
  return slots;
}

Value slot_json(const Slot& slot) {
  Value v = Value::object();
  v["name"] = slot.name;
  v["kind"] = "profile";
  v["title"] = slot.title;
  v["subtitle"] = slot.subtitle;
  v["detail"] = slot.detail;
  v["modified"] = slot.modified;
  v["bytes"] = slot.bytes;
  v["path"] = slot.path;
  v["icon"] = or_null(slot.icon);
  // Sent as text because a reader that keeps numbers as doubles is exact only up to 2^53.
  v["hash"] = hex16(slot.hash);
  return v;
}

std::optional<SaveInfo> last_save(const Locations& where) {
  const std::vector<Slot> slots = list_slots(where, Side::Port, "", false);
  const Slot* newest = nullptr;
  for (const Slot& slot : slots)  // in name order, so a later name wins a tie
    if (!newest || slot.modified >= newest->modified) newest = &slot;
  if (!newest) return std::nullopt;
  // The strings are copied out, as newest points into the local slots vector. The values follow
  // the member order of SaveInfo.
  return SaveInfo{newest->name, newest->title, newest->subtitle, newest->modified, newest->path};
}

std::optional<SaveInfo> last_save(const Settings& settings) {
  return last_save(save_locations(settings));
}

Value save_info_json(const SaveInfo& info) {
  Value v = Value::object();
  v["name"] = info.name;
  v["title"] = info.title;
  v["subtitle"] = info.subtitle;
  v["modified"] = info.modified;
  v["folder"] = info.folder;
  return v;
}

}  // namespace ec
