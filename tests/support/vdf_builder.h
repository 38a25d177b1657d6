#pragma once
// Byte builders for binary VDF fixtures (Steam's shortcuts.vdf), independent of the launcher's
// own VDF code.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace ec::test {

// Appends binary VDF records one by one; nothing is checked, so broken files are easy to make.
class VdfBuilder {
 public:
  VdfBuilder& begin(std::string_view key);  // 0x00 key NUL: opens a nested list
  VdfBuilder& end(uint8_t marker = 0x08);   // closes a list
  VdfBuilder& str(std::string_view key, std::string_view value);  // 0x01
  VdfBuilder& i32(std::string_view key, int32_t value);           // 0x02
  // Any type byte with the payload bytes as given (0x03, 0x04, 0x06, 0x07, 0x0A, or broken).
  VdfBuilder& raw(uint8_t type, std::string_view key, std::string_view payload);
  // 0x05: the unit bytes as given, then the terminating zero unit.
  VdfBuilder& wide(std::string_view key, std::string_view unit_bytes);
  VdfBuilder& bytes(std::string_view any);  // verbatim bytes

  const std::string& data() const { return out_; }
  operator std::string() const { return out_; }

 private:
  std::string out_;
};

// One non-Steam game as Steam writes it into shortcuts.vdf.
struct SteamShortcut {
  int32_t appid = 0;
  std::string app_name;
  std::string exe;        // as Steam stores it, usually quoted
  std::string start_dir;  // likewise
  std::string icon;
};

// One entry of shortcuts.vdf under `key`, with Steam's usual keys and order.
void steam_shortcut_entry(VdfBuilder& b, std::string_view key, const SteamShortcut& s);

// A whole shortcuts.vdf: "shortcuts" holding the entries under keys "0", "1", ... with Steam's
// usual keys and order, both lists closed by 0x08.
std::string steam_shortcuts_vdf(const std::vector<SteamShortcut>& shortcuts);

}  // namespace ec::test
