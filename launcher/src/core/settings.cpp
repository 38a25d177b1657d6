/*
 * Turns the settings record into JSON and file text and back, and loads and saves the file. The
 * field list macro is expanded once for reading, once for the JSON object and once for the file
 * text, and overloads chosen by each field's type do the work, so a field of a new type needs its
 * own read and text overloads. Saving renders the text, proves that it loads, moves an unusable
 * old file aside and only then writes.
 */
#include "core/settings.h"

#include <fmt/format.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <limits>
#include <system_error>

#include "core/paths.h"
#include "core/registry.h"
#include "util/files.h"
#include "util/text.h"

namespace ec {
namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// The read_field overloads set the target only on success, so a refused value leaves the field as
// it was.
Status read_field(const json& v, const std::string& path, std::string& out) {
  if (!v.is_string()) return fail_must_be(path, "a text", v);
  out = v.get<std::string>();
  return {};
}

Status read_field(const json& v, const std::string& path, bool& out) {
  if (!v.is_boolean()) return fail_must_be(path, "a boolean", v);
  out = v.get<bool>();
  return {};
}

// Only numbers an f32 holds: a larger one would be stored as infinity, which JSON cannot write.
Status read_field(const json& v, const std::string& path, float& out) {
  if (!v.is_number()) return fail_must_be(path, "a number", v);
  const double d = v.get<double>();
  // The range is tested on the double, before the cast: 1e39 is finite as a double but beyond the
  // largest float, about 3.4e38.
  if (!std::isfinite(d) || std::fabs(d) > std::numeric_limits<float>::max())
    return fail(path + ": not a number in range");
  out = static_cast<float>(d);
  return {};
}

Status read_field(const json& v, const std::string& path, uint32_t& out) {
  // A fraction is refused instead of being cut, so 3.5 does not become 3. The limit below stops
  // 4294967296 from wrapping to 0 in the cast.
  const bool whole = v.is_number_unsigned() || (v.is_number_integer() && v.get<int64_t>() >= 0);
  if (!whole || v.get<uint64_t>() > std::numeric_limits<uint32_t>::max())
    return fail_must_be(path, "an unsigned 32-bit integer", v);
  out = static_cast<uint32_t>(v.get<uint64_t>());
  return {};
}

Status read_field(const json& v, const std::string& path, TextList& out) {
  if (!v.is_array()) return fail_must_be(path, "a list of texts", v);
  // Items are gathered in a separate list so that a bad one halfway leaves the target unchanged.
  TextList list;
  for (size_t i = 0; i < v.size(); ++i) {
    if (!v[i].is_string()) return fail_must_be(fmt::format("{}[{}]", path, i), "a text", v[i]);
    list.push_back(v[i].get<std::string>());
  }
  out = std::move(list);
  return {};
}

std::string json_text(const std::string& text) {
  return json(text).dump(-1, ' ', false, json::error_handler_t::replace);
}

// The unused indent lets the field macro call all the value_text overloads in the same way; only
// the list form needs it.
std::string value_text(const std::string& v, int) { return json_text(v); }
std::string value_text(bool v, int) { return v ? "true" : "false"; }
std::string value_text(float v, int) { return f32_text(v); }
std::string value_text(uint32_t v, int) { return std::to_string(v); }
// With indent 2, the items stand on their own lines after four spaces and the closing bracket
// after two, in line with its key.
std::string value_text(const TextList& list, int indent) {
  if (list.empty()) return "[]";
  std::string pad(static_cast<size_t>(indent), ' ');
  std::string out = "[";
  for (size_t i = 0; i < list.size(); ++i) {
    out += (i ? ",\n" : "\n") + pad + "  " + json_text(list[i]);
  }
  return out + "\n" + pad + "]";
}

// Passes other types through unchanged; for a float the plain overload below is preferred over the
// template.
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
    // A whole number such as 1 becomes "1.0". The letters "i" and "n" mark "inf" and "nan", which
    // get no fraction.
    if (text.find('.') == std::string::npos && text.find_first_of("in") == std::string::npos)
      text += ".0";
    return text;
  }
  // fmt writes "1e-07" and "1e+20"; the usual JSON form is "1e-7" and "1e20".
  std::string mantissa = text.substr(0, e);
  std::string exponent = text.substr(e + 1);
  bool negative = !exponent.empty() && exponent[0] == '-';
  if (!exponent.empty() && (exponent[0] == '-' || exponent[0] == '+')) exponent.erase(0, 1);
  // Strips leading zeros but keeps the last digit: "07" becomes "7", and "00" would become "0".
  exponent.erase(0, std::min(exponent.find_first_not_of('0'), exponent.size() - 1));
  return mantissa + "e" + (negative ? "-" : "") + exponent;
}

Result<Settings> settings_from_json(const json& value, const std::string& path) {
  if (!value.is_object()) return fail(must_be(path, "an object", value));
  Settings out;
// Looks each field up by its own name, so a missing key keeps the default already in the record. A
// null is a present value of the wrong type and ends the read with an error.
#define EC_SETTINGS_READ(key, type, def)             \
  if (auto it = value.find(#key); it != value.end()) \
    EC_TRY(read_field(*it, path + "." #key, out.key));
  EC_SETTINGS_FIELDS(EC_SETTINGS_READ)
#undef EC_SETTINGS_READ
  return out;
}

Result<Settings> settings_from_file_json(const json& value) {
  auto out = settings_from_json(value, "launcher.json");
  if (!out) return out;
  // A legacy key counts only as a boolean with the one value that differs from today's default;
  // "fullscreen": false changes nothing, since "windowed" is the default anyway.
  auto legacy = [&](const char* key, bool value_that_migrates) {
    auto it = value.find(key);
    return it != value.end() && it->is_boolean() && it->get<bool>() == value_that_migrates;
  };
  // The test asks the file's JSON, not the record, where windowMode is already filled with its
  // default. A new key in the file therefore wins over the legacy one.
  if (!value.contains("windowMode") && legacy("fullscreen", true)) out->windowMode = "fullscreen";
  if (!value.contains("inputMode") && legacy("keyboard", false)) out->inputMode = "controller";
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
  // The separator turns into a comma and line end after the first field, so no comma follows the
  // last one, which JSON would refuse.
  const char* sep = "\n";
#define EC_SETTINGS_LINE(key, type, def)                   \
  out += sep;                                              \
  out += "  \"" #key "\": " + value_text(settings.key, 2); \
  sep = ",\n";
  EC_SETTINGS_FIELDS(EC_SETTINGS_LINE)
#undef EC_SETTINGS_LINE
  return out + "\n}";
}

namespace {

// The settings a file's text holds, or why they are not usable (then the file counts as broken).
Result<Settings> settings_from_text(const std::string& text) {
  if (!valid_utf8(text)) return fail("not UTF-8");
  // With exceptions turned off, bad JSON comes back as a discarded value.
  json value = json::parse(text, nullptr, false);
  if (value.is_discarded()) return fail("not JSON");
  return settings_from_file_json(value);
}

// A file that exists but does not load is moved aside to "launcher.json.broken" (replacing an
// older one) before it is replaced, so a hand edit with a typo can still be recovered.
Status keep_broken_file(const fs::path& file) {
  auto text = read_file(file);
  // The link itself is examined, not its target, so a dangling link counts as existing and is
  // moved aside, as is a file that cannot be read. Only a file that is not there at all is passed
  // over.
  if (!text && !fs::exists(fs::symlink_status(file))) return {};
  if (text && settings_from_text(*text)) return {};
  fs::path broken = file;
  broken += ".broken";
  if (::rename(file.c_str(), broken.c_str()) != 0) return fail(path_error(broken, errno));
  return {};
}

}  // namespace

// It is all or nothing: one bad field gives up the whole file for the defaults. The file stays in
// place until the next write moves it aside.
Settings load_settings_file() {
  auto text = read_file(settings_path());
  if (!text) return {};
  return settings_from_text(*text).value_or(Settings{});
}

Status write_settings(const Settings& settings) {
  const std::string text = settings_file_text(settings);
  // Never write what would not load back: such a file would silently turn into the defaults.
  if (!settings_from_text(text))
    return fail(fmt::format("{}: the settings would not load back; nothing was written",
                            s(settings_path())));
  const fs::path root = data_root();
  std::error_code ec;
  fs::create_directories(root, ec);
  if (ec) return fail(path_error(root, ec));
  // Comes after the text and the folder are known to be good, so those failures leave the old file
  // where it is. If the move fails, nothing is written over it.
  EC_TRY(keep_broken_file(settings_path()));
  return write_atomic(settings_path(), text, settings_tmp_path());
}

}  // namespace ec
