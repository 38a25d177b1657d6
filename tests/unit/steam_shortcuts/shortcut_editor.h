#pragma once
// steam-shortcut-editor (npm, installed under tests/e2e by tools/install-deps.sh): a reader and
// writer of shortcuts.vdf independent of the launcher, run through node.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "support/temp_dir.h"
#include "util/child.h"

namespace ec::test {

inline std::filesystem::path shortcut_editor_script() {
  const char* source = std::getenv("EC_SOURCE_DIR");
  return std::filesystem::path(source ? source : ".") / "tests/e2e/steam/shortcuts.cjs";
}

// {"file": the file as the editor reads it, "same": whether the editor writes it back to the
// same bytes}; null when the editor could not read it (a test failure is added).
inline nlohmann::json editor_read(const std::filesystem::path& file) {
  ChildCommand node;
  node.argv = {"node", shortcut_editor_script().string(), "read", file.string()};
  auto ran = run_captured(node);
  if (!ran || ran->status != 0) {
    ADD_FAILURE() << "steam-shortcut-editor could not read " << file << ": "
                  << (ran ? ran->err : ran.error())
                  << " (is it installed? tools/install-deps.sh installs it)";
    return nullptr;
  }
  return nlohmann::json::parse(ran->out);
}

// The bytes steam-shortcut-editor writes for this object, left in `file`.
inline std::string editor_write(const nlohmann::json& value, const std::filesystem::path& file) {
  const std::filesystem::path input = file.string() + ".json";
  write_text(input, value.dump());
  ChildCommand node;
  node.argv = {"sh",
               "-c",
               "exec node \"$1\" write \"$2\" < \"$3\"",
               "sh",
               shortcut_editor_script().string(),
               file.string(),
               input.string()};
  auto ran = run_captured(node);
  std::filesystem::remove(input);
  if (!ran || ran->status != 0) {
    ADD_FAILURE() << "steam-shortcut-editor could not write " << file << ": "
                  << (ran ? ran->err : ran.error());
    return "";
  }
  return read_text(file);
}

}  // namespace ec::test
