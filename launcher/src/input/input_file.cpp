/*
 * Reads, rewrites and chooses the controls file. A change reads the old text, parses it, replaces
 * the parts the launcher owns and writes the rendered result whole, so foreign sections survive.
 * Saving replaces the bindings and [mouse]; syncing touches [mouse] alone.
 */
#include "input/input_file.h"

#include <cerrno>
#include <cstdio>

#include "util/files.h"
#include "util/text.h"

namespace ec {
namespace fs = std::filesystem;

namespace {

fs::path with_extension(fs::path path, const char* extension) {
  // Only the last extension is replaced and the dot is added: "input.toml" with "toml.tmp" gives
  // "input.toml.tmp".
  path.replace_extension(extension);
  return path;
}

// The system's description from a "{path}: {error}" text about one of these paths.
std::string without_path(const std::string& error, const fs::path& a, const fs::path& b) {
  for (const fs::path& path : {a, b}) {
    const std::string prefix = s(path) + ": ";
    if (error.starts_with(prefix)) return error.substr(prefix.size());
  }
  return error;
}

Status write_whole(const fs::path& path, const std::string& text) {
  if (path.has_parent_path()) {
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
    if (ec) return fail(os_error(ec.value()));
  }
  const fs::path tmp = with_extension(path, "toml.tmp");
  auto written = write_atomic(path, text, tmp);
  if (!written) return fail(without_path(written.error(), tmp, path));
  return {};
}

// A file that is there but cannot be read as text is about to be replaced: it moves aside to
// "input.toml.bak" first, so that what the player had is never lost.
Status keep_unreadable(const fs::path& path) {
  if (!is_file(path)) return {};
  if (::rename(path.c_str(), with_extension(path, "toml.bak").c_str()) != 0)
    return fail(os_error(errno));
  return {};
}

}  // namespace

std::optional<std::string> read_input_text(const fs::path& path) {
  auto bytes = read_file(path);
  if (!bytes || !valid_utf8(*bytes)) return std::nullopt;
  return std::move(*bytes);
}

Status write_input_map(const fs::path& path, const Bindings& bindings, const Settings& settings) {
  // Checked before the disk is touched, so a bad name leaves the old file as it was.
  EC_TRY(validate(bindings));
  InputFile file;
  if (auto text = read_input_text(path))
    file.extra = parse_input_map(*text).extra;
  else
    EC_TRY(keep_unreadable(path));
  // Only the foreign sections come from the old text; a control missing from the given bindings
  // gets its default, not its old value.
  file.maps = full(bindings);
  file.mouse = mouse_section_of(settings);
  return write_whole(path, render_input_map(file));
}

Status sync_input_map(const fs::path& path, const Settings& settings) {
  const MouseSection wanted = mouse_section_of(settings);
  auto text = read_input_text(path);
  if (!text) {
    if (wanted == MouseSection{}) return {};
    return write_input_map(path, Bindings{}, settings);
  }
  InputFile file = parse_input_map(*text);
  // A file without [mouse] never equals the wanted section, so it gains one even for default
  // settings. When they match, nothing is written and hand-written comments stay.
  if (file.mouse == wanted) return {};
  file.mouse = wanted;
  return write_whole(path, render_input_map(file));
}

std::optional<InputMapChoice> pick_input_map(const fs::path& first, const fs::path& port) {
  // An unreadable first candidate is passed over just like a missing one.
  for (const fs::path& candidate : {first, port / "port/input.toml"}) {
    if (auto text = read_input_text(candidate))
      return InputMapChoice{s(candidate), parse_input_map(*text).mouse.has_value()};
  }
  return std::nullopt;
}

Value input_map_view(const fs::path& path) {
  auto text = read_input_text(path);
  const InputFile file = text ? parse_input_map(*text) : InputFile{};
  Value view = Value::object();
  view["path"] = s(path);
  view["exists"] = text.has_value();
  view["bindings"] = bindings_json(full(file.maps));
  view["defaults"] = bindings_json(port_defaults());
  return view;
}

Result<Value> reset_input_map(const fs::path& path, const Settings& settings) {
  // The file moves away before the sync, which then finds none and creates one only for mouse
  // settings that differ from the defaults. A failed move ends here with the file in place.
  if (is_file(path) && ::rename(path.c_str(), with_extension(path, "toml.bak").c_str()) != 0)
    return fail(os_error(errno));
  EC_TRY(sync_input_map(path, settings));
  return input_map_view(path);
}

}  // namespace ec
