/*
 * Builds binary VDF by appending to one string. Keyed records all pass through raw(), which writes
 * the type byte, the key with its NUL and the payload unchanged; terminators that belong to a
 * value are added by the caller. Lists are not tracked, so each begin() needs its own end().
 */
#include "support/vdf_builder.h"

namespace ec::test {
namespace {

void put_cstr(std::string& out, std::string_view text) {
  out.append(text);
  out.push_back('\0');
}

}  // namespace

VdfBuilder& VdfBuilder::begin(std::string_view key) { return raw(0x00, key, ""); }

VdfBuilder& VdfBuilder::end(uint8_t marker) {
  out_.push_back(static_cast<char>(marker));
  return *this;
}

VdfBuilder& VdfBuilder::str(std::string_view key, std::string_view value) {
  raw(0x01, key, value);
  out_.push_back('\0');
  return *this;
}

VdfBuilder& VdfBuilder::i32(std::string_view key, int32_t value) {
  std::string le;
  const auto v = static_cast<uint32_t>(value);
  // Lowest byte first: 1 becomes 01 00 00 00 and -2 becomes FE FF FF FF. The unsigned copy keeps
  // the shifts free of sign extension.
  for (int shift = 0; shift < 32; shift += 8) le.push_back(static_cast<char>(v >> shift & 0xFF));
  return raw(0x02, key, le);
}

VdfBuilder& VdfBuilder::raw(uint8_t type, std::string_view key, std::string_view payload) {
  out_.push_back(static_cast<char>(type));
  put_cstr(out_, key);
  out_.append(payload);
  return *this;
}

VdfBuilder& VdfBuilder::wide(std::string_view key, std::string_view unit_bytes) {
  raw(0x05, key, unit_bytes);
  out_.append(2, '\0');
  return *this;
}

VdfBuilder& VdfBuilder::bytes(std::string_view any) {
  out_.append(any);
  return *this;
}

// The two closing end() calls differ: the first closes the empty "tags" list, the second the entry
// itself.
void steam_shortcut_entry(VdfBuilder& b, std::string_view key, const SteamShortcut& s) {
  b.begin(key)
      .i32("appid", s.appid)
      .str("AppName", s.app_name)
      .str("Exe", s.exe)
      .str("StartDir", s.start_dir)
      .str("icon", s.icon)
      .str("ShortcutPath", "")
      .str("LaunchOptions", "")
      .i32("IsHidden", 0)
      .i32("AllowDesktopConfig", 1)
      .i32("AllowOverlay", 1)
      .i32("OpenVR", 0)
      .i32("Devkit", 0)
      .str("DevkitGameID", "")
      .i32("DevkitOverrideAppID", 0)
      .i32("LastPlayTime", 0)
      .str("FlatpakAppID", "")
      .begin("tags")
      .end()
      .end();
}

std::string steam_shortcuts_vdf(const std::vector<SteamShortcut>& shortcuts) {
  VdfBuilder b;
  b.begin("shortcuts");
  for (size_t i = 0; i < shortcuts.size(); ++i)
    steam_shortcut_entry(b, std::to_string(i), shortcuts[i]);
  // One marker closes "shortcuts", the other the unnamed top level, so an empty list still ends in
  // two 0x08 bytes.
  b.end().end();
  return b;
}

}  // namespace ec::test
