/*
 * Edits each user's shortcuts.vdf by parsing the whole file, changing only the launcher's own
 * entry in the parsed list and writing the list back. The target's quoted paths are the root of it
 * all: the app id is computed from them, and the id names the grid images and helps to find the
 * entry again. Adding writes the images before the list, while removing changes the list before it
 * deletes the images. No state is kept between calls, so each one reads the file afresh.
 */
#include "steam/shortcuts.h"

#include <zlib.h>

#include <algorithm>
#include <charconv>
#include <limits>

#include "core/paths.h"
#include "shortcut/bundle.h"
#include "util/files.h"
#include "util/text.h"

namespace ec::steam {
namespace fs = std::filesystem;

namespace {

constexpr const char* kFile = "shortcuts.vdf";

std::string quoted(const fs::path& path) { return "\"" + s(path) + "\""; }

// The key as an unsigned decimal number ("+" allowed in front), when it is one that fits.
std::optional<uint64_t> key_number(std::string_view key) {
  if (!valid_utf8(key)) return std::nullopt;
  if (key.starts_with('+')) key.remove_prefix(1);
  if (key.empty() ||
      !std::all_of(key.begin(), key.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  uint64_t n = 0;
  auto [end, error] = std::from_chars(key.data(), key.data() + key.size(), n);
  // A number too large for 64 bits is reported as an error by from_chars and counts as no number.
  // Leading zeros are accepted, so "007" gives 7.
  if (error != std::errc() || end != key.data() + key.size()) return std::nullopt;
  return n;
}

// The file's top-level list; an empty file is an empty list that ran to its end.
Result<vdf::List> parse_file(const std::string& bytes) {
  if (bytes.empty()) return vdf::List{{}, vdf::End::kNone};
  return vdf::parse(bytes);
}

// The "shortcuts" list of the file, added when the file has none.
Result<vdf::List*> shortcuts_of(vdf::List& top) {
  // The returned pointer leads into `top`, so `top` must outlive it and its own entries must not
  // be added to or removed meanwhile.
  if (vdf::Value* found = top.find("shortcuts")) {
    if (auto* list = std::get_if<vdf::List>(found)) return list;
    return fail("shortcuts.vdf: \"shortcuts\" is not a list");
  }
  top.entries.push_back({"shortcuts", vdf::List{{}, vdf::End::k08}});
  // With a list that ran to the end of the data, such as the one from an empty file, the new
  // content gets an explicit closing byte at the top level too.
  if (top.end == vdf::End::kNone) top.end = vdf::End::k08;
  return &std::get<vdf::List>(top.entries.back().value);
}

// The "shortcuts" list when the file has one that is a list.
vdf::List* existing_shortcuts(vdf::List& top) {
  // Unlike shortcuts_of this adds nothing, and a "shortcuts" value of another type counts as
  // absent rather than as an error.
  vdf::Value* found = top.find("shortcuts");
  return found ? std::get_if<vdf::List>(found) : nullptr;
}

// Writes the image through "{name}.tmp"; either step's failure is told under the image's name.
Status write_image(const fs::path& path, std::string_view png) {
  fs::path tmp = path;
  tmp += ".tmp";
  auto written = write_atomic(path, png, tmp);
  if (written) return {};
  std::error_code ignored;
  fs::remove(tmp, ignored);  // left behind when the rename failed
  std::string error = written.error();
  const std::string tmp_prefix = s(tmp) + ": ";
  if (error.starts_with(tmp_prefix)) error = s(path) + ": " + error.substr(tmp_prefix.size());
  return fail(error);
}

Status write_art(const fs::path& grid, const std::array<std::string, 4>& names,
                 const ArtFiles& art) {
  std::error_code ec;
  fs::create_directories(grid, ec);
  if (ec) return fail(path_error(grid, ec));
  // A failure stops here and leaves the images already written in place; the next successful add
  // writes all four again.
  for (size_t i = 0; i < names.size(); ++i) EC_TRY(write_image(grid / names[i], art[i]));
  return {};
}

std::string encode(const vdf::List& top) {
  std::string out;
  vdf::write_list(out, top);
  return out;
}

}  // namespace

fs::path steam_root() { return home_dir() / "Library/Application Support/Steam"; }

Target target_for(const fs::path& program) {
  const fs::path parent = program.parent_path();
  return {quoted(program), parent.empty() ? "\"/\"" : quoted(parent)};
}

Target steam_target() {
  return target_for(data_root() / "steam" / shortcut::kBundleName / "Contents/MacOS/play");
}

// The hashed text includes the quotes around the path, so a moved program gets another id and
// other image names. With a CRC of 1 the id is 0x80000001: the images are named after 2147483649,
// while the entry stores the same bits as the int32 -2147483647.
uint32_t app_id(const Target& target) {
  const std::string text = target.exe + std::string(kAppName);
  const auto crc = crc32_z(0, reinterpret_cast<const Bytef*>(text.data()), text.size());
  return static_cast<uint32_t>(crc) | 0x80000000u;
}

std::array<std::string, 4> art_names(uint32_t app_id) {
  const std::string id = std::to_string(app_id);
  return {id + "p.png", id + ".png", id + "_hero.png", id + "_icon.png"};
}

std::vector<User> users(const fs::path& steam_root) {
  std::vector<User> out;
  std::error_code ec;
  // A missing or unreadable userdata folder sets `ec` and gives no users. An error halfway ends
  // the walk and keeps the users found so far.
  for (fs::directory_iterator it(steam_root / "userdata", ec), end; !ec && it != end;
       it.increment(ec)) {
    const std::string id = s(it->path().filename());
    const bool digits = !id.empty() && std::all_of(id.begin(), id.end(),
                                                   [](char c) { return c >= '0' && c <= '9'; });
    if (digits && id != "0" && is_dir(it->path() / "config"))
      out.push_back({id, it->path() / "config"});
  }
  // Directory order is unspecified, so sorting makes the result repeatable. It compares text,
  // which puts "10" before "9".
  std::sort(out.begin(), out.end(), [](const User& a, const User& b) { return a.id < b.id; });
  return out;
}

Result<std::string> read(const fs::path& config) {
  const fs::path file = config / kFile;
  auto bytes = read_file(file);
  if (bytes) return bytes;
  std::error_code ec;
  (void)fs::status(file, ec);
  // Only a file that does not exist reads as empty. Any other failure is passed on, because taking
  // an unreadable file for an empty one would let add replace the user's whole list.
  if (ec == std::errc::no_such_file_or_directory) return std::string();
  return bytes;
}

bool is_ours(const vdf::Value& value, const Target& target) {
  const auto* list = std::get_if<vdf::List>(&value);
  if (!list) return false;
  if (list->get_str("Exe") == target.exe) return true;
  const vdf::Value* id = list->find("appid");
  const auto* number = id ? std::get_if<int32_t>(id) : nullptr;
  // Either match is enough, so an entry whose Exe was edited is still found by its id. The cast
  // back to unsigned is needed because bit 31 makes the stored number negative.
  return number && static_cast<uint32_t>(*number) == app_id(target);
}

vdf::List entry(const vdf::List* existing, const Target& target, const std::string& icon) {
  // Starting from a copy keeps unknown keys, their order and the closing byte, and set replaces
  // values where they stand.
  vdf::List out = existing ? *existing : vdf::List{{}, vdf::End::k08};
  out.set("appid", static_cast<int32_t>(app_id(target)));
  out.set("AppName", std::string(kAppName));
  out.set("Exe", target.exe);
  out.set("StartDir", target.start_dir);
  out.set("icon", icon);
  // An existing entry returns here so that settings such as LaunchOptions or tags are not reset to
  // the defaults below.
  if (existing) return out;
  const std::string none;
  out.set("ShortcutPath", none);
  out.set("LaunchOptions", none);
  out.set("IsHidden", int32_t{0});
  out.set("AllowDesktopConfig", int32_t{1});
  out.set("AllowOverlay", int32_t{1});
  out.set("OpenVR", int32_t{0});
  out.set("Devkit", int32_t{0});
  out.set("DevkitGameID", none);
  out.set("DevkitOverrideAppID", int32_t{0});
  out.set("LastPlayTime", int32_t{0});
  out.set("FlatpakAppID", none);
  out.set("tags", vdf::List{{}, vdf::End::k08});
  return out;
}

void renumber(std::vector<vdf::Entry>& entries) {
  // Closes the gaps left by dropped entries: keys "0", "2", "3" become "0", "1", "2".
  for (size_t i = 0; i < entries.size(); ++i) entries[i].key = std::to_string(i);
}

std::string new_key(const std::vector<vdf::Entry>& entries) {
  std::optional<uint64_t> largest;
  for (const auto& e : entries) {
    if (auto n = key_number(e.key)) largest = std::max(largest.value_or(0), *n);
  }
  if (!largest) return std::to_string(entries.size());
  // One above the largest 64-bit number does not fit in one; its text is still a fine key.
  if (*largest == std::numeric_limits<uint64_t>::max()) return "18446744073709551616";
  // Keys "0" and "5" give 6, from the largest number. Keys "0", "a" and "b" give 3, because the
  // count exceeds 0 + 1.
  return std::to_string(std::max<uint64_t>(*largest + 1, entries.size()));
}

Status replace(const fs::path& config, std::string_view bytes) {
  const fs::path file = config / kFile;
  // The backup is overwritten on each call, so it holds the content from just before the latest
  // write. If copying fails, the list is not touched; without an old file there is nothing to back
  // up.
  if (is_file(file)) {
    const fs::path backup = config / "shortcuts.vdf.ember-crown-backup";
    std::error_code ec;
    fs::copy_file(file, backup, fs::copy_options::overwrite_existing, ec);
    if (ec) return fail(path_error(backup, ec));
  }
  // The temporary file lies in the same folder, so the rename does not have to cross file systems.
  return write_atomic(file, bytes, config / "shortcuts.vdf.ember-crown-tmp");
}

Status add(const User& user, const Target& target, const std::optional<ArtFiles>& art) {
  const auto names = art_names(app_id(target));
  const fs::path grid = user.config / "grid";
  const std::string icon = art ? s(grid / names[3]) : std::string();

  // Reading and parsing come before any write, so a malformed file stops the call before images or
  // list are changed.
  auto before = read(user.config);
  if (!before) return fail(before.error());
  auto top = parse_file(*before);
  if (!top) return fail(top.error());
  auto shortcuts = shortcuts_of(*top);
  if (!shortcuts) return fail(shortcuts.error());
  auto& entries = (*shortcuts)->entries;

  std::vector<size_t> ours;
  for (size_t i = 0; i < entries.size(); ++i)
    if (is_ours(entries[i].value, target)) ours.push_back(i);
  if (ours.empty()) {
    std::string key = new_key(entries);
    entries.push_back({std::move(key), entry(nullptr, target, icon)});
  } else {
    auto& first = entries[ours.front()];
    // The get cannot throw, since is_ours accepts nothing but lists. The first match is updated
    // where it stands and keeps its key.
    first.value = entry(&std::get<vdf::List>(first.value), target, icon);
    if (ours.size() > 1) {
      // Erasing from the back keeps the remaining indexes valid: with matches at 1, 3 and 4, entry
      // 4 goes first, then 3, and 1 stays.
      for (size_t k = ours.size() - 1; k > 0; --k)
        entries.erase(entries.begin() + static_cast<std::ptrdiff_t>(ours[k]));
      renumber(entries);
    }
  }
  const std::string after = encode(*top);

  // The images come first so that the list does not name an icon file that failed to be written.
  if (art) EC_TRY(write_art(grid, names, *art));
  // Skipping an identical file also spares the backup, which would otherwise be overwritten with
  // the same content as the current file.
  if (after != *before) return replace(user.config, after);
  return {};
}

Result<bool> remove(const User& user, const Target& target) {
  auto bytes = read(user.config);
  if (!bytes) return fail(bytes.error());
  bool removed = false;
  if (!bytes->empty()) {
    auto top = vdf::parse(*bytes);
    if (!top) return fail(top.error());
    if (vdf::List* shortcuts = existing_shortcuts(*top)) {
      auto& entries = shortcuts->entries;
      const size_t count = entries.size();
      std::erase_if(entries, [&](const vdf::Entry& e) { return is_ours(e.value, target); });
      if (entries.size() != count) {
        // The remaining keys are renumbered only after a real removal; otherwise the file is not
        // rewritten at all.
        renumber(entries);
        EC_TRY(replace(user.config, encode(*top)));
        removed = true;
      }
    }
  }
  // This runs even when no entry was found, so leftover images go too. A failed list update has
  // returned before this point and keeps its images.
  for (const auto& name : art_names(app_id(target))) {
    const fs::path image = user.config / "grid" / name;
    if (!is_file(image)) continue;
    std::error_code ec;
    fs::remove(image, ec);
    if (ec) return fail(path_error(image, ec));
  }
  return removed;
}

bool user_has(const User& user, const Target& target) {
  auto bytes = read(user.config);
  // Read and parse errors both answer false, so false does not prove that the entry is absent.
  if (!bytes || bytes->empty()) return false;
  auto top = vdf::parse(*bytes);
  if (!top) return false;
  const vdf::List* shortcuts = existing_shortcuts(*top);
  return shortcuts && std::any_of(shortcuts->entries.begin(), shortcuts->entries.end(),
                                  [&](const vdf::Entry& e) { return is_ours(e.value, target); });
}

}  // namespace ec::steam
