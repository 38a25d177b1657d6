/*
 * Turns the controls file into records and back, and fills, checks and converts the bindings on
 * the way. The reader walks the text line by line under the current section: known sections go
 * into maps or mouse values, and unknown ones are gathered as text. The writer puts out a fixed
 * header, the maps, [mouse] and then that text. Reading forgives what it does not understand, so
 * names are checked separately, by validate, before a save.
 */
#include "input/input_map.h"

#include <algorithm>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "input/number_text.h"
#include "util/text.h"

namespace ec {
using nlohmann::json;

namespace {

// The reader ignores everything before the first section, so this header is not doubled when a
// file is read and written again.
constexpr std::string_view kHeader =
    "# Ember Crown recomp: controls, read by the game through PS3_INPUT_MAP.\n"
    "# Written by the launcher (Controls) in full: every control is listed (\"\" =\n"
    "# unbound), and [mouse] follows the launcher's mouse settings. Hand edits are\n"
    "# fine, but comments in these sections are not kept, and a control left out\n"
    "# gets the port's default back at the next save. Names: the launcher's README.md, \"The "
    "controls file\".\n";

// None is the state before the first section header, where lines are dropped; Foreign lines are
// kept as text.
enum class Section { None, Keyboard, MouseButtons, Controller, Mouse, Foreign };

// Changes ASCII letters alone, so the bytes of other UTF-8 characters pass through whatever the
// locale.
std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::string without_chars(std::string_view text, std::string_view drop) {
  std::string out;
  for (char c : text)
    if (drop.find(c) == std::string_view::npos) out += c;
  return out;
}

// The line without trailing white space.
std::string_view trim_end(std::string_view line) {
  auto kept = trim(line);
  // An empty result is handled first because its pointer need not lie inside the line. Otherwise
  // the distance between the two starts is the indent: "  ab  " keeps 2 + 2 = 4 characters.
  if (kept.empty()) return {};
  return line.substr(0, static_cast<size_t>(kept.data() - line.data()) + kept.size());
}

// The line up to a '#' or ';' that is outside single and double quotes.
std::string_view without_comment(std::string_view line) {
  // Holds the quote character that is open, or 0. Only the same character closes it, so in "it's #
  // one" neither the apostrophe nor the '#' counts. An unclosed quote lasts to the end of the
  // line.
  char quote = 0;
  for (size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (quote) {
      if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '#' || c == ';') {
      return line.substr(0, i);
    }
  }
  return line;
}

// Expects the name in lower case already; the aliases fold into one section, which is written back
// under its main name.
Section section_named(const std::string& name) {
  if (name == "keyboard" || name == "keys") return Section::Keyboard;
  if (name == "mouse_buttons" || name == "mouse.buttons") return Section::MouseButtons;
  if (name == "controller" || name == "pad" || name == "gamepad") return Section::Controller;
  if (name == "mouse") return Section::Mouse;
  return Section::Foreign;
}

std::optional<bool> parse_flag(std::string_view text) {
  const std::string word = ascii_lower(text);
  if (word == "1" || word == "on" || word == "yes" || word == "true") return true;
  if (word == "0" || word == "no" || word == "off" || word == "false") return false;
  return std::nullopt;
}

std::vector<std::string> input_list(std::string_view value) {
  std::vector<std::string> inputs;
  // Quotes and brackets go before the split, so ["K", "Space"] and "K, Space" give the same two
  // inputs. The copy must outlive `rest`, which is a view into it.
  const std::string bare = without_chars(value, "\"'[]");
  std::string_view rest = bare;
  for (;;) {
    const size_t comma = rest.find(',');
    const std::string_view part = trim(rest.substr(0, comma));
    // Empty parts and "none" in any case add nothing, so "" and "none" both give the empty list of
    // an unbound control.
    if (!part.empty() && ascii_lower(part) != "none") inputs.emplace_back(part);
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  return inputs;
}

// A value that does not parse leaves the field as it was, and an unknown key is ignored.
void read_mouse_value(MouseSection& mouse, const std::string& key, std::string_view value) {
  if (key == "camera" || key == "invert_x" || key == "invert_y" || key == "capture") {
    auto flag = parse_flag(value);
    if (!flag) return;
    if (key == "camera") mouse.camera = *flag;
    if (key == "invert_x") mouse.invert_x = *flag;
    if (key == "invert_y") mouse.invert_y = *flag;
    if (key == "capture") mouse.capture = *flag;
  } else if (key == "deadzone") {
    // No upper limit applies here: a hand-written 200 stays 200, differs from the capped settings
    // value and is replaced at the next sync.
    if (auto n = parse_u32(value)) mouse.deadzone = *n;
  } else if (key == "sensitivity") {
    // Zero and negative numbers are refused, and so is NaN, which fails the comparison.
    if (auto f = parse_f32(value); f && *f > 0) mouse.sensitivity = *f;
  }
}

// The name padded with blanks to `width` characters (code points).
std::string padded(std::string_view name, size_t width) {
  // UTF-8 continuation bytes (10xxxxxx) are not counted, since each belongs to a character already
  // counted.
  size_t chars = 0;
  for (char c : name)
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++chars;
  std::string out(name);
  if (chars < width) out.append(width - chars, ' ');
  return out;
}

void render_line(std::string& out, std::string_view control, const std::vector<std::string>& in) {
  // Eight is the length of the longest known names, such as "triangle"; a longer name is written
  // in full and only loses the alignment.
  out += padded(control, 8);
  out += " = \"";
  out += fmt::format("{}", fmt::join(in, ", "));
  out += "\"\n";
}

// Known controls come first in the order of kControls, then the rest in the map's own sorted
// order, so equal maps give equal text.
void render_map(std::string& out, std::string_view section, const ControlMap& map) {
  if (map.empty()) return;
  out += fmt::format("\n[{}]\n", section);
  for (std::string_view control : kControls)
    if (auto it = map.find(std::string(control)); it != map.end())
      render_line(out, control, it->second);
  for (const auto& [control, inputs] : map)
    if (std::find(kControls.begin(), kControls.end(), control) == kControls.end())
      render_line(out, control, inputs);
}

const char* flag_text(bool on) { return on ? "true" : "false"; }

// These characters exclude quotes, commas, '#', '=' and line breaks, which the reader would take
// as syntax when the name comes back from the file.
bool name_ok(std::string_view name) {
  if (name.empty() || name.size() > 32) return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
  });
}

std::string json_quoted(std::string_view name) {
  // The replace handler puts a replacement character for invalid UTF-8, where the default one
  // would throw while the error is being built.
  return json(clip(name)).dump(-1, ' ', false, json::error_handler_t::replace);
}

Status validate_map(const ControlMap& map) {
  for (const auto& [control, inputs] : map) {
    if (!name_ok(control)) return fail(json_quoted(control) + ": not a control name");
    for (const auto& input : inputs)
      if (!name_ok(input)) return fail(json_quoted(input) + ": not an input name");
  }
  return {};
}

Bindings make_port_defaults() {
  Bindings d;
  // Each control gets an empty list first, so those the tables below leave out are present but
  // unbound, such as the eight stick directions on the controller.
  for (std::string_view control : kControls) {
    d.keyboard[std::string(control)] = {};
    d.mouse_buttons[std::string(control)] = {};
    d.controller[std::string(control)] = {};
  }
  const std::pair<const char*, std::vector<std::string>> keyboard[] = {
      {"cross", {"K", "Space"}},
      {"circle", {"L"}},
      {"square", {"J"}},
      {"triangle", {"I"}},
      {"l1", {"Q"}},
      {"r1", {"E"}},
      {"l2", {"Z"}},
      {"r2", {"C"}},
      {"l3", {"F"}},
      {"r3", {"R"}},
      {"start", {"Return"}},
      {"select", {"Tab"}},
      {"up", {"1"}},
      {"down", {"2"}},
      {"left", {"3"}},
      {"right", {"4"}},
      {"ls_up", {"W"}},
      {"ls_down", {"S"}},
      {"ls_left", {"A"}},
      {"ls_right", {"D"}},
      {"rs_up", {"Up"}},
      {"rs_down", {"Down"}},
      {"rs_left", {"Left"}},
      {"rs_right", {"Right"}},
  };
  for (const auto& [control, inputs] : keyboard) d.keyboard[control] = inputs;
  d.mouse_buttons["square"] = {"Left"};
  d.mouse_buttons["triangle"] = {"Right"};
  const std::pair<const char*, const char*> controller[] = {
      {"cross", "a"},        {"circle", "b"},        {"square", "x"},
      {"triangle", "y"},     {"l1", "leftshoulder"}, {"r1", "rightshoulder"},
      {"l2", "lefttrigger"}, {"r2", "righttrigger"}, {"l3", "leftstick"},
      {"r3", "rightstick"},  {"start", "start"},     {"select", "back"},
      {"up", "dpup"},        {"down", "dpdown"},     {"left", "dpleft"},
      {"right", "dpright"},
  };
  for (const auto& [control, input] : controller) d.controller[control] = {input};
  return d;
}

Value map_json(const ControlMap& map) {
  Value out = Value::object();
  for (const auto& [control, inputs] : map) out[control] = inputs;
  return out;
}

// Throws a json exception when a control's value is not a list of strings, so the shape must be
// checked beforehand.
ControlMap map_from_json(const json& value) {
  ControlMap map;
  for (const auto& [control, inputs] : value.items())
    map[control] = inputs.get<std::vector<std::string>>();
  return map;
}

}  // namespace

const Bindings& port_defaults() {
  // Built on the first call and shared from then on; the language makes that first call
  // thread-safe.
  static const Bindings defaults = make_port_defaults();
  return defaults;
}

// A given list replaces the default one and is not merged with it: "cross" with an empty list
// becomes unbound, while a missing "cross" keeps "K" and "Space".
Bindings full(const Bindings& given) {
  Bindings out = port_defaults();
  for (const auto& [control, inputs] : given.keyboard) out.keyboard[control] = inputs;
  for (const auto& [control, inputs] : given.mouse_buttons) out.mouse_buttons[control] = inputs;
  for (const auto& [control, inputs] : given.controller) out.controller[control] = inputs;
  return out;
}

Status validate(const Bindings& bindings) {
  EC_TRY(validate_map(bindings.keyboard));
  EC_TRY(validate_map(bindings.mouse_buttons));
  EC_TRY(validate_map(bindings.controller));
  return {};
}

InputFile parse_input_map(std::string_view text) {
  InputFile file;
  Section section = Section::None;
  for (size_t start = 0; start < text.size();) {
    size_t end = text.find('\n', start);
    // A last line without a line break runs to the end of the text, and the start after it lies
    // past the end, which stops the loop.
    if (end == std::string_view::npos) end = text.size();
    std::string_view raw = text.substr(start, end - start);
    start = end + 1;
    if (raw.ends_with('\r')) raw.remove_suffix(1);

    // The comment is cut before the header test, so "# [mouse]" opens no section. `raw` still has
    // the comment for foreign sections.
    const std::string_view line = trim(without_comment(raw));
    if (line.starts_with('[')) {
      const size_t close = line.find(']');
      // The name starts at index 1, so its length is one less than the position of ']': "[keys]"
      // has it at 5 and takes 4 characters. Without a ']' the rest of the line is the name.
      const std::string_view inner =
          line.substr(1, close == std::string_view::npos ? close : close - 1);
      section = section_named(ascii_lower(trim(inner)));
      // A bare header is enough to create the section with its defaults, and the mouse lines below
      // rely on it being there. A repeated header keeps the values read so far.
      if (section == Section::Mouse && !file.mouse) file.mouse = MouseSection{};
      if (section == Section::Foreign) {
        // Sets one blank line between foreign sections, unless the text kept so far already ends
        // with one.
        if (!file.extra.empty() && !file.extra.ends_with("\n\n")) file.extra += '\n';
        file.extra += trim_end(raw);
        file.extra += '\n';
      }
      continue;
    }
    if (section == Section::Foreign) {
      // Blank lines and comments are kept here too, because the launcher cannot tell what they
      // mean to the section's owner.
      file.extra += trim_end(raw);
      file.extra += '\n';
      continue;
    }
    const size_t eq = line.find('=');
    if (section == Section::None || eq == std::string_view::npos) continue;

    // Lower case makes "Cross" and "cross" the same control; when one appears twice in a section,
    // the later line wins.
    const std::string key = ascii_lower(trim(without_chars(line.substr(0, eq), "\"'")));
    const std::string_view value = line.substr(eq + 1);
    if (key.empty()) continue;
    switch (section) {
      case Section::Keyboard:
        file.maps.keyboard[key] = input_list(value);
        break;
      case Section::MouseButtons:
        file.maps.mouse_buttons[key] = input_list(value);
        break;
      case Section::Controller:
        file.maps.controller[key] = input_list(value);
        break;
      case Section::Mouse:
        read_mouse_value(*file.mouse, key, trim(without_chars(value, "\"'")));
        break;
      default:
        break;
    }
  }
  while (file.extra.ends_with("\n\n")) file.extra.pop_back();
  return file;
}

std::string render_input_map(const InputFile& file) {
  std::string out(kHeader);
  render_map(out, "keyboard", file.maps.keyboard);
  render_map(out, "mouse_buttons", file.maps.mouse_buttons);
  render_map(out, "controller", file.maps.controller);
  if (file.mouse) {
    const MouseSection& m = *file.mouse;
    out += "\n[mouse]\n";
    // Eleven is the length of "sensitivity", the longest key, so the equals signs line up.
    out += fmt::format("{} = {}\n", padded("camera", 11), flag_text(m.camera));
    out += fmt::format("{} = {}\n", padded("sensitivity", 11), two_decimals(m.sensitivity));
    out += fmt::format("{} = {}\n", padded("invert_x", 11), flag_text(m.invert_x));
    out += fmt::format("{} = {}\n", padded("invert_y", 11), flag_text(m.invert_y));
    out += fmt::format("{} = {}\n", padded("deadzone", 11), m.deadzone);
    out += fmt::format("{} = {}\n", padded("capture", 11), flag_text(m.capture));
  }
  // Text made only of blanks counts as no extra, so no stray empty lines are added at the end.
  if (!trim(file.extra).empty()) {
    out += '\n';
    out += trim_end(file.extra);
    out += '\n';
  }
  return out;
}

MouseSection mouse_section_of(const Settings& settings) {
  MouseSection m;
  m.camera = settings.mouse;
  const float sensitivity = std::clamp(settings.mouseSens, 0.05f, 10.0f);
  // The value goes through its file text so that it equals what the reader gets back: 1.234
  // becomes "1.23" and then the float for 1.23. Otherwise sync_input_map would see a difference
  // each time and rewrite the file.
  m.sensitivity = parse_f32(two_decimals(sensitivity)).value_or(sensitivity);
  m.invert_x = settings.mouseInvertX;
  m.invert_y = settings.mouseInvertY;
  m.deadzone = std::min<uint32_t>(settings.mouseDeadzone, 120);
  m.capture = settings.mouseCapture;
  return m;
}

Value bindings_json(const Bindings& bindings) {
  Value out = Value::object();
  // The keys are those bindings_from_json looks up, with "mouseButtons" where the file's section
  // is "mouse_buttons".
  out["keyboard"] = map_json(bindings.keyboard);
  out["mouseButtons"] = map_json(bindings.mouse_buttons);
  out["controller"] = map_json(bindings.controller);
  return out;
}

Bindings bindings_from_json(const json& value) {
  return {map_from_json(value.at("keyboard")), map_from_json(value.at("mouseButtons")),
          map_from_json(value.at("controller"))};
}

}  // namespace ec
