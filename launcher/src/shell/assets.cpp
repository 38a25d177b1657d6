#include "shell/assets.h"

#include <gio/gio.h>

// Made by glib-compile-resources. Naming it here also keeps the linker from dropping the bundle,
// which otherwise registers itself only through an unreferenced constructor.
extern "C" GResource* ec_assets_get_resource(void);

namespace ec {

std::optional<std::string_view> asset(std::string_view path) {
  if (path.find("..") != std::string_view::npos) return std::nullopt;
  std::string name = "/app/" + std::string(path);
  GBytes* bytes = g_resource_lookup_data(ec_assets_get_resource(), name.c_str(),
                                         G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr);
  if (!bytes) return std::nullopt;
  gsize size = 0;
  // The data lives in the executable's read-only section for as long as the program runs.
  auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
  std::string_view view(data ? data : "", size);
  g_bytes_unref(bytes);
  return view;
}

std::string_view mime_type(std::string_view path) {
  struct Type {
    std::string_view ext, mime;
  };
  static constexpr Type types[] = {
      {".html", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".json", "application/json"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".ttf", "font/ttf"},
      {".woff2", "font/woff2"},
      {".ico", "image/x-icon"},
  };
  for (const auto& t : types)
    if (path.ends_with(t.ext)) return t.mime;
  return "application/octet-stream";
}

}  // namespace ec
