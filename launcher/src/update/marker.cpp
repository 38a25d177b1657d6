/*
 * Keeps one small JSON record under the data root and reads it back with each field's presence and
 * type checked, so a missing, cut-off or foreign file counts as no record. updated_from touches no
 * file: it weighs a record already read against the running version and the build time.
 */
#include "update/marker.h"

#include <nlohmann/json.hpp>

#include "core/paths.h"
#include "update/version.h"
#include "util/files.h"

namespace ec {
namespace fs = std::filesystem;

fs::path marker_path() { return data_root() / "app-updated.json"; }

std::string marker_text(const Updated& updated) {
  nlohmann::ordered_json json;
  json["from"] = updated.from;
  json["to"] = updated.to;
  json["at"] = updated.at;
  // The replace handler writes U+FFFD for invalid UTF-8; the default strict one would throw.
  return json.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::optional<Updated> read_marker(const fs::path& path) {
  auto text = read_file(path);
  if (!text) return std::nullopt;
  auto json = nlohmann::json::parse(*text, nullptr, false);
  if (json.is_discarded() || !json.is_object()) return std::nullopt;
  auto from = json.find("from");
  auto to = json.find("to");
  auto at = json.find("at");
  if (from == json.end() || !from->is_string() || to == json.end() || !to->is_string() ||
      at == json.end() || !at->is_number_unsigned())
    return std::nullopt;
  return Updated{from->get<std::string>(), to->get<std::string>(), at->get<uint64_t>()};
}

void write_marker(const Updated& updated) {
  std::error_code ec;
  fs::create_directories(data_root(), ec);
  (void)write_atomic(marker_path(), marker_text(updated));
}

std::optional<std::string> updated_from(const std::optional<Updated>& marker,
                                        std::string_view current,
                                        std::optional<uint64_t> built_at) {
  if (!marker || strip_v(marker->to) != strip_v(current)) return std::nullopt;
  // The build must be strictly older: with at = 1000, a build at 999 yields the old version, one
  // at 1000 nothing.
  if (!built_at || *built_at == 0 || *built_at >= marker->at) return std::nullopt;
  return marker->from;
}

}  // namespace ec
