#include "core/settings.h"

#include <fmt/format.h>

#include <limits>
#include <system_error>

#include "core/paths.h"
#include "util/files.h"
#include "util/text.h"

namespace ec {
namespace fs = std::filesystem;
using nlohmann::json;

namespace {

bool read_field(const json& v, std::string& out) {
  if (!v.is_string()) return false;
  out = v.get<std::string>();
  return true;
}

bool read_field(const json& v, bool& out) {
  if (!v.is_boolean()) return false;
  out = v.get<bool>();
  return true;
}

bool read_field(const json& v, float& out) {
  if (!v.is_number()) return false;
  out = static_cast<float>(v.get<double>());
  return true;
}

bool read_field(const json& v, uint32_t& out) {
  const bool whole = v.is_number_unsigned() || (v.is_number_integer() && v.get<int64_t>() >= 0);
  if (!whole || v.get<uint64_t>() > std::numeric_limits<uint32_t>::max()) return false;
  out = static_cast<uint32_t>(v.get<uint64_t>());
  return true;
}

bool read_field(const json& v, TextList& out) {
  if (!v.is_array()) return false;
  TextList list;
  for (const auto& item : v) {
    if (!item.is_string()) return false;
    list.push_back(item.get<std::string>());
  }
  out = std::move(list);
  return true;
}

std::string json_text(const std::string& text) {
  return json(text).dump(-1, ' ', false, json::error_handler_t::replace);
}

std::string value_text(const std::string& v, int) { return json_text(v); }
std::string value_text(bool v, int) { return v ? "true" : "false"; }
std::string value_text(float v, int) { return f32_text(v); }
std::string value_text(uint32_t v, int) { return std::to_string(v); }
std::string value_text(const TextList& list, int indent) {
  if (list.empty()) return "[]";
  std::string pad(static_cast<size_t>(indent), ' ');
  std::string out = "[";
  for (size_t i = 0; i < list.size(); ++i) {
    out += (i ? ",\n" : "\n") + pad + "  " + json_text(list[i]);
  }
  return out + "\n" + pad + "]";
}

template <class T>
const T& wire_value(const T& v) {
  return v;
}
// An f32 goes on the wire as the double with the same shortest digits, so 0.35 stays 0.35.
double wire_value(float v) { return std::stod(f32_text(v)); }

}  // namespace

std::string f32_text(float value) {
  std::string text = fmt::format("{}", value);
  auto e = text.find('e');
  if (e == std::string::npos) {
    if (text.find('.') == std::string::npos && text.find_first_of("in") == std::string::npos)
      text += ".0";
    return text;
  }
  // fmt writes "1e-07" and "1e+20"; the usual JSON form is "1e-7" and "1e20".
  std::string mantissa = text.substr(0, e);
  std::string exponent = text.substr(e + 1);
  bool negative = !exponent.empty() && exponent[0] == '-';
  if (!exponent.empty() && (exponent[0] == '-' || exponent[0] == '+')) exponent.erase(0, 1);
  exponent.erase(0, std::min(exponent.find_first_not_of('0'), exponent.size() - 1));
  return mantissa + "e" + (negative ? "-" : "") + exponent;
}

Result<Settings> settings_from_json(const json& value) {
  if (!value.is_object()) return fail("the settings are not a JSON object");
  Settings out;
#define EC_SETTINGS_READ(key, type, def)                                          \
  if (auto it = value.find(#key); it != value.end() && !read_field(*it, out.key)) \
    return fail("the setting \"" #key "\" has the wrong type");
  EC_SETTINGS_FIELDS(EC_SETTINGS_READ)
#undef EC_SETTINGS_READ
  auto legacy = [&](const char* key, bool value_that_migrates) {
    auto it = value.find(key);
    return it != value.end() && it->is_boolean() && it->get<bool>() == value_that_migrates;
  };
  if (!value.contains("windowMode") && legacy("fullscreen", true)) out.windowMode = "fullscreen";
  if (!value.contains("inputMode") && legacy("keyboard", false)) out.inputMode = "controller";
  return out;
}

nlohmann::ordered_json settings_to_json(const Settings& settings) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
#define EC_SETTINGS_WRITE(key, type, def) out[#key] = wire_value(settings.key);
  EC_SETTINGS_FIELDS(EC_SETTINGS_WRITE)
#undef EC_SETTINGS_WRITE
  return out;
}

std::string settings_file_text(const Settings& settings) {
  std::string out = "{";
  const char* sep = "\n";
#define EC_SETTINGS_LINE(key, type, def)                   \
  out += sep;                                              \
  out += "  \"" #key "\": " + value_text(settings.key, 2); \
  sep = ",\n";
  EC_SETTINGS_FIELDS(EC_SETTINGS_LINE)
#undef EC_SETTINGS_LINE
  return out + "\n}";
}

Settings load_settings_file() {
  auto text = read_file(settings_path());
  if (!text || !valid_utf8(*text)) return {};
  json value = json::parse(*text, nullptr, false);
  if (value.is_discarded()) return {};
  return settings_from_json(value).value_or(Settings{});
}

Status write_settings(const Settings& settings) {
  const fs::path root = data_root();
  std::error_code ec;
  fs::create_directories(root, ec);
  if (ec) return fail(path_error(root, ec));
  return write_atomic(settings_path(), settings_file_text(settings), settings_tmp_path());
}

}  // namespace ec
