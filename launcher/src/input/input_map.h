#pragma once
// The controls file the game reads ("input.toml"): its records, the port's default layout,
// validation, and the text form both ways. Pure functions of their inputs.

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/registry.h"
#include "core/settings.h"
#include "util/result.h"

namespace ec {

// The PS3 controls the launcher knows, in the order they are written.
// clang-format off
inline constexpr std::array<std::string_view, 24> kControls = {
    "cross", "circle", "square", "triangle", "l1", "r1", "l2", "r2", "l3", "r3", "start",
    "select", "up", "down", "left", "right", "ls_up", "ls_down", "ls_left", "ls_right",
    "rs_up", "rs_down", "rs_left", "rs_right"};
// clang-format on

// Control name → input names; an empty list is an unbound control.
using ControlMap = std::map<std::string, std::vector<std::string>>;

struct Bindings {
  ControlMap keyboard;
  ControlMap mouse_buttons;
  ControlMap controller;
  bool operator==(const Bindings&) const = default;
};

// The [mouse] section; the defaults are those a bare "[mouse]" header stands for.
struct MouseSection {
  float sensitivity = 1.0f;
  uint32_t deadzone = 30;
  bool camera = true;
  bool invert_x = false;
  bool invert_y = false;
  bool capture = true;
  bool operator==(const MouseSection&) const = default;
};

// The parsed file.
struct InputFile {
  std::string extra;  // the sections the launcher does not own, verbatim
  Bindings maps;
  std::optional<MouseSection> mouse;
  bool operator==(const InputFile&) const = default;
};

// Every known control in all three maps, with the port's own layout.
const Bindings& port_defaults();

// The defaults with each given control's list in place of the default one (unknown names added).
Bindings full(const Bindings& given);

// Control and input names are 1 to 32 ASCII letters, digits or '_'. The first bad name gives
// "\"{name}\": not a control name" or "\"{input}\": not an input name".
Status validate(const Bindings& bindings);

// The tolerant reader: comments, quotes, section aliases; foreign sections kept in `extra`.
InputFile parse_input_map(std::string_view text);

// The file as the launcher writes it: the fixed header, the non-empty maps, [mouse], the extra.
std::string render_input_map(const InputFile& file);

// The launcher's mouse settings in their file form: sensitivity clamped to 0.05–10 and rounded
// to two decimals, deadzone at most 120.
MouseSection mouse_section_of(const Settings& settings);

// {"keyboard", "mouseButtons", "controller"}, each control name → list of input names.
Value bindings_json(const Bindings& bindings);
// From a value the command registry has checked already.
Bindings bindings_from_json(const nlohmann::json& value);

}  // namespace ec
