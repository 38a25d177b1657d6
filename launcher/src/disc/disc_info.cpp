/*
 * Describes the disc that find_disc chooses, as JSON-ready data and as artwork paths. Without a
 * disc the fields keep their defaults, and an unreadable PARAM.SFO leaves the texts empty, so
 * callers get an answer and no error.
 */
#include "disc/disc_info.h"

#include "core/paths.h"
#include "disc/copy_check.h"
#include "disc/images.h"
#include "saves/psf.h"
#include "util/text.h"

namespace ec {
namespace fs = std::filesystem;

namespace {

std::string value_of(const SfoValues& values, const std::string& key) {
  auto it = values.find(key);
  return it == values.end() ? std::string() : it->second;
}

std::optional<fs::path> file_in(const fs::path& folder, const char* name) {
  std::error_code ec;
  fs::path file = folder / name;
  if (fs::is_regular_file(file, ec)) return file;
  return std::nullopt;
}

}  // namespace

Value disc_info_json(const DiscInfo& info) {
  Value json = Value::object();
  json["root"] = or_null(info.root);
  json["title"] = info.title;
  json["titleId"] = info.title_id;
  json["appVer"] = info.app_ver;
  json["image"] = or_null(info.image);
  json["ours"] = info.ours;
  json["mounted"] = info.mounted;
  return json;
}

DiscInfo disc_info(const Host& host, const Settings& settings) {
  DiscInfo info;
  for (const auto& disc : mounted_discs(host)) info.mounted.push_back(s(disc));
  auto root = find_disc(host, settings);
  if (!root) return info;
  const SfoValues sfo = read_sfo(*root / "PS3_GAME" / "PARAM.SFO").value_or(SfoValues{});
  info.title = value_of(sfo, "TITLE");
  info.title_id = value_of(sfo, "TITLE_ID");
  // Presence decides, not content: an APP_VER that is there but empty still hides VERSION.
  // copy_version prefers the two keys the other way round.
  info.app_ver = sfo.contains("APP_VER") ? value_of(sfo, "APP_VER") : value_of(sfo, "VERSION");
  // An exact comparison, without id_key's folding: "BLUS-47001" would pass check_copy's ID test
  // but isn't `ours`.
  info.ours = info.title_id == kSupportedTitleId;
  // image_of runs hdiutil, so a root outside Volumes is spared that process.
  if (under_volumes(host, *root)) info.image = image_of(host, *root);
  info.root = s(*root);
  return info;
}

DiscArt disc_art(const Host& host, const Settings& settings) {
  auto root = find_disc(host, settings);
  if (!root) return {};
  const fs::path game = *root / "PS3_GAME";
  return {file_in(game, "ICON0.PNG"), file_in(game, "PIC1.PNG")};
}

std::optional<fs::path> game_icon(const Host& host, const Settings& settings,
                                  const IconRefresh& refresh,
                                  const std::optional<fs::path>& bundle) {
  // Calling an empty std::function throws, so a missing refresh goes straight to the bundle's
  // icon; one that answers nothing ends up there too.
  if (refresh) {
    if (auto icon = refresh(data_root() / "app-icon.png", disc_art(host, settings).icon))
      return icon;
  }
  if (bundle) return file_in(*bundle / "Contents" / "Resources", "icon.icns");
  return std::nullopt;
}

}  // namespace ec
