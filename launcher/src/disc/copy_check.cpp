/*
 * Decides whether a folder or a disc image is the supported disc, without mounting anything.
 * check_copy picks the route by file type: a folder is read through the file system, an image
 * through iso_dir and read_exact_at on one open descriptor. Both rest on the same test,
 * PARAM.SFO's TITLE_ID reduced by id_key, with PS3_DISC.SFB as a second witness. The first failed
 * step returns the message for the player, so the order of the checks decides which message
 * appears.
 */
#include "disc/copy_check.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>

#include "disc/iso9660.h"
#include "saves/psf.h"
#include "util/files.h"
#include "util/little_endian.h"
#include "util/text.h"

namespace ec {
namespace fs = std::filesystem;
namespace {

using SfoMap = SfoValues;

// The most of one file inside an image (or of a folder's PS3_DISC.SFB) that is ever read.
constexpr size_t kFileReadLimit = 64 * 1024;
// ISO 9660 leaves the first 16 sectors of 2048 bytes to the system, so the first volume descriptor
// starts at byte 32768.
constexpr uint64_t kVolumeDescriptorOffset = 16 * 2048;
constexpr size_t kVolumeDescriptorSize = 2048;

// Reads a big-endian number, as the SFB stores them: bytes 00 00 02 00 give 512. The caller makes
// sure that at + 4 stays within the data.
uint32_t be32(std::string_view b, size_t at) {
  uint32_t v = 0;
  for (size_t i = 0; i < 4; ++i) v = v << 8 | static_cast<unsigned char>(b[at + i]);
  return v;
}

bool iequals(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return lower(x) == lower(y);
  });
}

std::string value_or_empty(const SfoMap& sfo, const std::string& key) {
  auto it = sfo.find(key);
  return it == sfo.end() ? std::string() : it->second;
}

// "VERSION", else "APP_VER", else nothing.
std::optional<std::string> copy_version(const SfoMap& sfo) {
  for (const char* key : {"VERSION", "APP_VER"})
    if (auto it = sfo.find(key); it != sfo.end()) return it->second;
  return std::nullopt;
}

// The path's last component, ignoring trailing separators ("a/PS3_GAME/" ends in "PS3_GAME").
fs::path without_trailing_separators(const fs::path& path) {
  std::string text = path.native();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return text;
}

// Up to `limit` bytes from the start of a file; nothing when it cannot be opened or read.
std::optional<std::string> read_head(const fs::path& path, size_t limit) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (fd.get() < 0) return std::nullopt;
  std::string out(limit, '\0');
  size_t done = 0;
  while (done < limit) {
    ssize_t n = ::read(fd.get(), out.data() + done, limit - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    // A file shorter than the limit is fine here, unlike in read_exact_at.
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  out.resize(done);
  return out;
}

// The bytes of one file of an image, at most kFileReadLimit of them.
std::optional<std::string> read_iso_file(int fd, uint32_t block_size, const IsoEntry& entry) {
  // Widened before multiplying: block 3,000,000 of 2048 bytes lies at 6,144,000,000, beyond 32
  // bits. The minimum keeps a huge size in the record from causing a huge allocation.
  auto data = read_exact_at(fd, uint64_t{block_size} * entry.extent,
                            std::min<size_t>(entry.size, kFileReadLimit));
  if (!data) return std::nullopt;
  return std::move(*data);
}

// The result points into `entries`, so the vector must outlive it. The first match wins, file or
// directory.
const IsoEntry* find_entry(const std::vector<IsoEntry>& entries, std::string_view name) {
  auto it = std::ranges::find_if(entries, [&](const IsoEntry& e) { return iequals(e.name, name); });
  return it == entries.end() ? nullptr : &*it;
}

const IsoEntry* find_file(const std::vector<IsoEntry>& entries, std::string_view name) {
  auto it = std::ranges::find_if(
      entries, [&](const IsoEntry& e) { return !e.directory && iequals(e.name, name); });
  return it == entries.end() ? nullptr : &*it;
}

bool is_supported(std::string_view title_id) { return id_key(title_id) == kSupportedTitleId; }

Result<GameCopy> check_folder(const fs::path& path) {
  auto root = disc_root_of(path);
  if (!root)
    return fail(s(path) +
                " has no PS3_GAME folder: pick the folder that holds PS3_GAME, or the disc image "
                "(.iso).");
  auto sfo = read_sfo(*root / "PS3_GAME" / "PARAM.SFO");
  if (!sfo) return fail("Its PS3_GAME/PARAM.SFO can't be read: the copy may be incomplete.");
  std::string title_id = value_or_empty(*sfo, "TITLE_ID");
  if (!is_supported(title_id)) return fail(wrong_disc(title_id));
  // A folder may lack PS3_DISC.SFB, but one that can be read must name the supported disc: without
  // a title the ID becomes empty and the copy is refused.
  if (auto sfb = read_head(*root / "PS3_DISC.SFB", kFileReadLimit)) {
    std::string sfb_id = sfb_title_id(*sfb).value_or("");
    if (!is_supported(sfb_id)) return fail(wrong_disc(sfb_id));
  }
  if (!is_file(*root / "PS3_GAME" / "USRDIR" / "EBOOT.BIN"))
    return fail("That folder has no PS3_GAME/USRDIR/EBOOT.BIN: the copy is incomplete.");
  return GameCopy{CopyKind::Folder, *root, copy_version(*sfo)};
}

Result<GameCopy> check_image(const fs::path& path) {
  // O_NONBLOCK keeps a FIFO given as the image from hanging the check; regular files ignore it.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (fd.get() < 0) return fail("Couldn't read " + s(path) + ": " + os_error(errno));

  auto pvd = read_exact_at(fd.get(), kVolumeDescriptorOffset, kVolumeDescriptorSize);
  // A successful read is exactly 2048 bytes long, so the fixed offsets used below are in range.
  if (!pvd || (*pvd)[0] != '\1' || pvd->substr(1, 5) != "CD001")
    return fail(s(path) +
                " isn't a disc image (.iso): pick your Ember Crown disc image or its folder.");
  uint32_t block_size = le16(*pvd, 128);
  if (block_size == 0) block_size = 2048;
  // The root directory's record sits at byte 156 of the descriptor; its extent is at 156 + 2 and
  // its size at 156 + 10, the offsets iso_dir_records uses too.
  auto root = iso_dir(fd.get(), block_size, le32(*pvd, 158), le32(*pvd, 166));

  const IsoEntry* game = find_entry(root, "PS3_GAME");
  if (!game || !game->directory)
    return fail(s(path) + " isn't a PS3 game disc (it has no PS3_GAME folder).");

  // Unlike a folder's, an image's SFB only refuses the copy when it names another disc: a failed
  // read or an SFB without a title leaves the title absent.
  std::optional<std::string> sfb_title;
  const IsoEntry* sfb = find_entry(root, "PS3_DISC.SFB");
  if (sfb && !sfb->directory) {
    if (auto data = read_iso_file(fd.get(), block_size, *sfb)) sfb_title = sfb_title_id(*data);
  }

  auto game_dir = iso_dir(fd.get(), block_size, game->extent, game->size);
  SfoMap sfo;
  if (const IsoEntry* param = find_file(game_dir, "PARAM.SFO"))
    if (auto data = read_iso_file(fd.get(), block_size, *param)) sfo = sfo_values(*data);
  // An empty map stands for a missing PARAM.SFO, a failed read and a file that gave no values
  // alike.
  if (sfo.empty())
    return fail(s(path) +
                ": its PS3_GAME/PARAM.SFO can't be read (is it a decrypted disc image?).");

  std::string title_id = value_or_empty(sfo, "TITLE_ID");
  if (!is_supported(title_id)) return fail(wrong_disc(title_id));
  if (sfb_title && !is_supported(*sfb_title)) return fail(wrong_disc(*sfb_title));
  return GameCopy{CopyKind::Iso, path, copy_version(sfo)};
}

}  // namespace

// Lets differently punctuated IDs compare equal: "blus-47001" gives "BLUS47001". Bytes other than
// ASCII letters and digits are dropped, so an ID of nothing else gives an empty key.
std::string id_key(std::string_view title_id) {
  std::string key;
  for (char c : title_id) {
    if (c >= 'a' && c <= 'z')
      key += static_cast<char>(c - 'a' + 'A');
    else if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
      key += c;
  }
  return key;
}

std::string wrong_disc(std::string_view title) {
  if (title.empty())
    return "That disc's ID can't be read: this port needs your Ember Crown US disc, BLUS47001.";
  return "That disc is " + std::string(title) +
         ", not Ember Crown's US disc BLUS47001 (other regions don't work yet).";
}

std::optional<std::string> sfb_title_id(std::string_view data) {
  if (data.size() < 64 || data.substr(0, 4) != ".SFB") return std::nullopt;
  size_t end = std::min<size_t>(data.size(), 512);
  // Entries hold a 16-byte key, then the value's offset and length. With the cap of 512 bytes,
  // `at` runs from 32 to 480, so at most 15 entries are looked at.
  for (size_t at = 32; at + 32 <= end; at += 32) {
    std::string_view key = data.substr(at, 16);
    // Nine bytes take in the terminating zero, so a longer key such as "TITLE_ID2" doesn't match.
    if (key.substr(0, 9) != std::string_view("TITLE_ID\0", 9)) continue;
    uint64_t offset = be32(data, at + 16);
    uint64_t length = be32(data, at + 20);
    // The 64-bit sum can't wrap. Offset 512 with length 16 needs a file of at least 528 bytes.
    if (offset + length > data.size()) return std::nullopt;
    std::string_view value = data.substr(offset, length);
    value = value.substr(0, value.find('\0'));
    return std::string(trim(s(value)));
  }
  return std::nullopt;
}

std::optional<fs::path> disc_root_of(const fs::path& given) {
  if (is_file(given / "PS3_GAME" / "PARAM.SFO")) return given;
  fs::path path = without_trailing_separators(given);
  if (path.filename() == "PS3_GAME" && is_file(path / "PARAM.SFO")) {
    fs::path parent = path.parent_path();
    // A bare relative "PS3_GAME" has an empty parent, which means the current folder.
    return parent.empty() ? fs::path(".") : parent;
  }
  return std::nullopt;
}

std::optional<std::string> disc_title_id(const fs::path& root) {
  auto sfo = read_sfo(root / "PS3_GAME" / "PARAM.SFO");
  if (!sfo) return std::nullopt;
  auto it = sfo->find("TITLE_ID");
  if (it == sfo->end()) return std::nullopt;
  return it->second;
}

Result<GameCopy> check_copy(const fs::path& path) {
  std::error_code ec;
  fs::file_status status = fs::status(path, ec);
  if (ec || !fs::exists(status))
    return fail(s(path) +
                " isn't there: pick your Ember Crown disc image (.iso) or its folder again.");
  // Whatever isn't a directory goes to check_image, whose descriptor test turns away other files.
  return fs::is_directory(status) ? check_folder(path) : check_image(path);
}

}  // namespace ec
