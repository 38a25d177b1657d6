/*
 * Carries the disc's pictures through decoding, drawing and encoding to four PNG byte strings. A
 * failure with the icon or with an encoding gives up the whole set, so callers get four images or
 * none.
 */
#include "steam/library_art.h"

#include "disc/disc_info.h"
#include "icon/png.h"
#include "steam/art.h"
#include "util/files.h"

namespace ec::steam {
namespace fs = std::filesystem;

namespace {

std::optional<icon::Image> decoded(const fs::path& file) {
  auto bytes = read_file(file);
  if (!bytes) return std::nullopt;
  auto image = icon::decode_png(*bytes);
  if (!image) return std::nullopt;
  return std::move(*image);
}

}  // namespace

std::optional<ArtFiles> art_from(const fs::path& icon_file,
                                 const std::optional<fs::path>& background_file) {
  auto icon = decoded(icon_file);
  if (!icon) return std::nullopt;
  // A background that fails to read or decode counts as no background, and draw then receives
  // null.
  auto background = background_file ? decoded(*background_file) : std::nullopt;
  const Images images = draw(*icon, background ? &*background : nullptr);
  ArtFiles out;
  // This order must match art_names, because write_art pairs names and images by index alone.
  const icon::Image* order[] = {&images.portrait, &images.wide, &images.hero, &images.icon};
  for (size_t i = 0; i < out.size(); ++i) {
    auto png = icon::encode_png(*order[i]);
    if (!png) return std::nullopt;
    out[i] = std::move(*png);
  }
  return out;
}

std::optional<ArtFiles> steam_art(const Host& host, const Settings& settings) {
  const DiscArt art = disc_art(host, settings);
  if (!art.icon) return std::nullopt;
  return art_from(*art.icon, art.background);
}

}  // namespace ec::steam
