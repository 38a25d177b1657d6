/*
 * Translates a slot's list of protected files between the port's line-based text and the entries
 * of an RPCS3 PARAM.SFO. One pair of functions reads and writes the port form, another reads the
 * flags out of parsed entries, and the last builds the whole descriptor for a slot going to RPCS3.
 * They work on strings and entries in memory and leave the disk to their callers.
 */
#include "saves/descriptors.h"

#include <algorithm>
#include <array>

#include "saves/names.h"
#include "util/text.h"

namespace ec {
namespace {

// These get 0 in entries added by rpcs3_descriptor even when the port lists them as protected.
constexpr std::array<std::string_view, 4> kNeverProtected = {"PIC1.PNG", "SND0.AT3", "ICON0.PNG",
                                                             "ICON1.PAM"};
constexpr std::array<std::string_view, 3> kTexts = {"TITLE", "DETAIL", "SUB_TITLE"};

bool contains(const auto& list, std::string_view name) {
  return std::find(list.begin(), list.end(), name) != list.end();
}

// Reads the first four bytes as little-endian, from the highest down: 01 02 00 00 gives 0x0201, or
// 513. The caller must make sure that four bytes are there.
uint32_t le32(std::string_view b) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<uint8_t>(b[static_cast<size_t>(i)]);
  return v;
}

}  // namespace

std::vector<std::string> pfd_names(std::optional<std::string_view> text) {
  std::vector<std::string> names;
  if (!text || !valid_utf8(*text)) return {};
  std::string_view rest = *text;
  while (!rest.empty()) {
    const size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    // The last line may lack a line feed; npos + 1 would wrap to 0, remove nothing and loop
    // forever.
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    line = trim(line);
    if (line.empty()) continue;
    // One bad name discards the whole list, including the names already collected.
    if (!safe_component(line) || line.size() >= 64) return {};
    names.emplace_back(line);
  }
  return names;
}

std::string pfd_text(const std::vector<std::string>& names) {
  std::string out;
  for (const std::string& name : names) out += name + "\n";
  return out;
}

std::vector<std::string> rpcs3_protected(const std::vector<PsfEntry>& entries) {
  std::vector<std::string> names;
  for (const PsfEntry& e : entries) {
    if (!e.key.starts_with('*') || e.format != kPsfInteger || e.data.size() < 4) continue;
    const std::string_view name = std::string_view(e.key).substr(1);
    if (safe_component(name) && le32(e.data) != 0) names.emplace_back(name);
  }
  return names;
}

std::string rpcs3_descriptor(std::string_view source, std::optional<std::string_view> old,
                             const std::vector<std::string>& files,
                             const std::vector<std::string>& protected_names) {
  const auto old_entries = old ? psf_parse(*old) : std::nullopt;
  std::vector<PsfEntry> entries;
  if (old_entries) {
    entries = *old_entries;
    const SfoValues wanted = sfo_values(source);
    for (PsfEntry& e : entries) {
      // An empty source text does not blank the one already at the destination.
      if (e.format != kPsfText || !contains(kTexts, e.key)) continue;
      auto it = wanted.find(e.key);
      if (it != wanted.end() && !it->second.empty()) e.set_str(it->second);
    }
  } else {
    entries = psf_parse(source).value_or(std::vector<PsfEntry>{});
    // Flags carried over from the source would count as listed in the loop below and hide what
    // `protected_names` says, so they are dropped and rebuilt.
    std::erase_if(entries, [](const PsfEntry& e) {
      return e.key.starts_with('*') || e.key == "RPCS3_BLIST";
    });
    entries.push_back(psf_text_entry("RPCS3_BLIST", join(files, "/")));
  }
  // An entry already present keeps its value, even where `protected_names` disagrees. For a new
  // descriptor with files PARAM.SFO and DATA.BIN, of which DATA.BIN is protected, this adds
  // "*PARAM.SFO" as 0 and "*DATA.BIN" as 1.
  for (const std::string& file : files) {
    const std::string key = "*" + file;
    const bool listed = std::any_of(entries.begin(), entries.end(),
                                    [&](const PsfEntry& e) { return e.key == key; });
    if (listed) continue;
    const bool is_protected = contains(protected_names, file) && !contains(kNeverProtected, file);
    entries.push_back(psf_integer_entry(key, is_protected ? 1 : 0));
  }
  return psf_write(entries);
}

}  // namespace ec
