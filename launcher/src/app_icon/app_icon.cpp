/*
 * Turns the disc's icon into a cached 1024-pixel PNG and puts that image on the running launcher
 * and on its bundle. Both routes pass through `refresh`, which redraws under a process-wide lock
 * when the key stored beside the cache no longer matches the source. The Dock route works on a
 * detached thread, skips an icon already applied, and posts the bytes to the main thread. The
 * bundle route starts from a command, waits for the main thread and then reports whether the
 * marker file is there.
 */
#include "app_icon/app_icon.h"

#include <fmt/format.h>
#include <gio/gio.h>
#include <sys/stat.h>

#include <cstdio>
#include <future>
#include <mutex>
#include <thread>

#ifdef __APPLE__
#include <mach-o/dyld.h>
#endif

#include "core/app.h"
#include "core/paths.h"
#include "disc/disc_info.h"
#include "icon/compose.h"
#include "icon/png.h"
#include "util/files.h"
#include "util/text.h"
#include "util/time.h"

namespace ec {
namespace fs = std::filesystem;

namespace {

// The carriage return is part of the file name, which is why `directory_entry` has to escape it.
constexpr const char* kFinderIconFile = "Icon\r";

// The cache is one file shared by every part of the launcher; this keeps two of them from
// drawing and writing it at once.
std::mutex& cache_lock() {
  static std::mutex lock;
  return lock;
}

// On macOS the reported path may contain symlinks, so it is resolved, falling back to the raw path
// if that fails; a path too long for the buffer gives nothing.
std::optional<fs::path> running_executable() {
#ifdef __APPLE__
  char buffer[4096];
  uint32_t size = sizeof buffer;
  if (_NSGetExecutablePath(buffer, &size) != 0) return std::nullopt;
  std::error_code ec;
  fs::path path = fs::weakly_canonical(buffer, ec);
  return ec ? fs::path(buffer) : path;
#else
  std::error_code ec;
  fs::path path = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return std::nullopt;
  return path;
#endif
}

// The source's key when its size and time can be read.
std::optional<std::string> key_of(const fs::path& source) {
  std::error_code ec;
  uint64_t size = fs::file_size(source, ec);
  auto time = mtime(source);
  if (ec || !time) return std::nullopt;
  return source_key(source, size, *time);
}

// The key is written last, after the image is in place. If any earlier step fails, the old key
// stays and no longer matches, so the next `refresh` draws again. For `app-icon.png` the
// companions are `app-icon.png.tmp` and `app-icon.png.src`.
Status draw_icon(const fs::path& cache, const fs::path& source, const std::string& key) {
  auto bytes = read_file(source);
  if (!bytes) {
    // read_file words it "{path}: {error}"; the caller's message names the source already.
    std::string error = bytes.error();
    // For `/a/ICON0.PNG: denied` the path's 12 characters plus 2 for the colon and space are cut,
    // leaving `denied`. The min keeps substr from throwing on a shorter message.
    return fail(error.substr(std::min(error.size(), s(source).size() + 2)));
  }
  auto image = icon::decode_png(*bytes);
  if (!image) return fail(image.error());
  auto png = icon::encode_png(icon::compose(*image, 1024));
  if (!png) return fail(png.error());
  std::error_code ec;
  fs::create_directories(cache.parent_path(), ec);
  if (ec) return fail(path_error(cache.parent_path(), ec));
  fs::path tmp = cache;
  tmp.replace_extension("png.tmp");
  EC_TRY(write_atomic(cache, *png, tmp));
  fs::path key_file = cache;
  key_file.replace_extension("png.src");
  return write_atomic(key_file, key);
}

std::optional<std::string> file_bytes(const std::optional<fs::path>& file) {
  if (!file) return std::nullopt;
  auto bytes = read_file(*file);
  if (!bytes) return std::nullopt;
  return std::move(*bytes);
}

// Runs the job on the main thread and waits for it.
template <class F>
auto on_main_and_wait(App& app, F job) {
  using R = decltype(job());
  // A packaged_task can only be moved, so the shared pointer lets the posted lambda be copied.
  // Because get() blocks until the job has run, the job may refer to the caller's locals; an
  // exception it throws is rethrown here.
  auto task = std::make_shared<std::packaged_task<R()>>(std::move(job));
  auto result = task->get_future();
  app.services.on_main([task] { (*task)(); });
  return result.get();
}

// The custom icon as file managers look for it: GIO's "metadata::custom-icon" where the
// desktop's metadata service runs, and a ".directory" entry for those that read one instead.
// Neither is required: the "Icon\r" file is what counts.
void point_file_manager_at(const fs::path& folder, const std::optional<fs::path>& icon) {
  GFile* file = g_file_new_for_path(folder.c_str());
  if (icon) {
    GFile* icon_file = g_file_new_for_path(icon->c_str());
    char* uri = g_file_get_uri(icon_file);
    g_file_set_attribute_string(file, "metadata::custom-icon", uri, G_FILE_QUERY_INFO_NONE, nullptr,
                                nullptr);
    g_free(uri);
    g_object_unref(icon_file);
  } else {
    // Setting the attribute with the INVALID type unsets it. Errors are dropped in both branches,
    // as the null error arguments show.
    g_file_set_attribute(file, "metadata::custom-icon", G_FILE_ATTRIBUTE_TYPE_INVALID, nullptr,
                         G_FILE_QUERY_INFO_NONE, nullptr, nullptr);
  }
  g_object_unref(file);
}

// The ".directory" entry naming the icon file; a desktop entry's values escape a carriage
// return as "\r".
std::string directory_entry(const fs::path& icon) {
  std::string path;
  for (char c : icon.string()) path += c == '\r' ? std::string("\\r") : std::string(1, c);
  return "[Desktop Entry]\nIcon=" + path + "\n";
}

// Setting the icon ignores the `gameIcon` setting, since it calls `refresh` directly and not
// `composed_icon`. The answer is the state found on disk afterwards, not the state asked for.
Result<Value> finder_icon_command(App& app, const nlohmann::json& args) {
  auto bundle = app_bundle();
  if (!bundle) return fail("the launcher is not running from an .app (development build)");
  std::optional<fs::path> icon;
  if (args.at("set").get<bool>()) {
    icon = refresh(icon_cache_path(), disc_art(app.host, load_settings_file()).icon);
    if (!icon) return fail("no ICON0.PNG from your disc yet");
  }
  EC_TRY(on_main_and_wait(app, [&] { return set_finder_icon(*bundle, icon); }));
  return has_finder_icon(*bundle);
}

}  // namespace

fs::path icon_cache_path() { return data_root() / "app-icon.png"; }

// Walks upwards, so the innermost matching bundle wins: `/Applications/X.app/Contents/MacOS/play`
// gives `/Applications/X.app`. The loop stops at the root, which has no relative part.
std::optional<fs::path> bundle_holding(const fs::path& executable) {
  std::error_code ec;
  for (fs::path dir = executable.parent_path(); dir.has_relative_path(); dir = dir.parent_path())
    if (dir.extension() == ".app" && fs::is_directory(dir / "Contents", ec)) return dir;
  return std::nullopt;
}

std::optional<fs::path> app_bundle() {
  auto exe = running_executable();
  return exe ? bundle_holding(*exe) : std::nullopt;
}

std::string source_key(const fs::path& source, uint64_t size, uint64_t mtime) {
  return fmt::format("{}\n{}\n{}\n{}\n", s(source), size, mtime, kIconCompositionVersion);
}

// A missing or unreadable source does not clear the cache: the last image drawn is still returned.
// The lock covers the key check as well as the drawing, so a caller that waited sees the fresh key
// and does not draw again.
std::optional<fs::path> refresh(const fs::path& cache, const std::optional<fs::path>& source) {
  std::lock_guard lock(cache_lock());
  auto key = source ? key_of(*source) : std::nullopt;
  if (key) {
    fs::path key_file = cache;
    key_file.replace_extension("png.src");
    auto stored = read_file(key_file);
    bool current = is_file(cache) && stored && *stored == *key;
    if (!current) {
      if (auto drawn = draw_icon(cache, *source, *key); !drawn)
        fmt::print(stderr, "[launcher] app icon from {}: {}\n", s(*source), drawn.error());
    }
  }
  if (is_file(cache)) return cache;
  return std::nullopt;
}

// Takes no lock and reads only the source's size and time, so it does not wait for a drawing in
// progress.
std::optional<fs::path> icon_after_refresh(const fs::path& cache,
                                           const std::optional<fs::path>& source) {
  if ((source && key_of(*source)) || is_file(cache)) return cache;
  return std::nullopt;
}

std::optional<fs::path> composed_icon(const Host& host, const Settings& settings) {
  if (!settings.gameIcon) return std::nullopt;
  return refresh(icon_cache_path(), disc_art(host, settings).icon);
}

// A file modified at 1700000000 s and 5 ns gives `PATH@1700000000000000005`. Nanoseconds tell
// apart two redraws within one second; a failed stat or a time before 1970 gives 0.
std::string dock_key(const std::optional<fs::path>& icon) {
  if (!icon) return "";
  struct stat info {};
  long long nanos = 0;
#ifdef __APPLE__
  if (::stat(icon->c_str(), &info) == 0)
    nanos = info.st_mtimespec.tv_sec * 1'000'000'000LL + info.st_mtimespec.tv_nsec;
#else
  if (::stat(icon->c_str(), &info) == 0)
    nanos = info.st_mtim.tv_sec * 1'000'000'000LL + info.st_mtim.tv_nsec;
#endif
  return fmt::format("{}@{}", s(*icon), std::max(nanos, 0LL));
}

// The hold is taken before the thread starts and moves into it, because the detached thread uses
// `app` by reference and nobody joins it.
void sync_app_icon(App& app) {
  std::thread([&app, hold = app.background.hold()] {
    auto icon = composed_icon(app.host, load_settings_file());
    std::string key = dock_key(icon);
    // Comparing and storing happen inside one `with` call, so the check and the update stay
    // together when several syncs overlap.
    bool changed = app.state.icon_key.with([&](std::string& applied) {
      if (applied == key) return false;
      applied = key;
      return true;
    });
    if (changed) apply_dock_icon(app, icon);
  }).detach();
}

// The file is read here, on the calling thread, so the main thread does no disk work. An
// unreadable file is handed over as no bytes, the same as having no icon.
void apply_dock_icon(App& app, const std::optional<fs::path>& icon) {
  // No hold on the App here: the main thread runs this only while the App lives.
  app.services.on_main([&app, bytes = file_bytes(icon)] {
    if (!app.services.set_dock_icon(bytes))
      fmt::print(stderr, "[launcher] app icon: AppKit could not read the composed image\n");
  });
}

bool set_file_icon(const fs::path& path, const std::optional<std::string>& png) {
  const fs::path marker = path / kFinderIconFile;
  const fs::path entry = path / ".directory";
  std::error_code ec;
  if (!png) {
    // Only an entry this launcher wrote goes; a folder's own ".directory" stays.
    auto text = read_file(entry);
    if (text && *text == directory_entry(marker)) fs::remove(entry, ec);
    // This call resets `ec`, so the result depends on the marker alone. Removing a marker that
    // does not exist is no error, so clearing twice still succeeds.
    fs::remove(marker, ec);
    point_file_manager_at(path, std::nullopt);
    return !ec;
  }
  // Decoding comes before any write, so bad bytes leave the current icon untouched.
  if (png->empty() || !icon::decode_png(*png)) return false;  // not an image the system reads
  if (!write_atomic(marker, *png)) return false;
  // An existing entry is kept, whoever wrote it, and failing to write one does not fail the call.
  if (!path_exists(entry)) (void)write_atomic(entry, directory_entry(marker));
  point_file_manager_at(path, marker);
  return true;
}

Status set_finder_icon(const fs::path& bundle, const std::optional<fs::path>& icon_file) {
  std::optional<std::string> png;
  if (icon_file) {
    auto bytes = read_file(*icon_file);
    // An unreadable icon file must stop here: passing on an empty `png` would remove the current
    // icon instead.
    if (!bytes) return fail(bytes.error());
    png = std::move(*bytes);
  }
  if (!set_file_icon(bundle, png))
    return fail(fmt::format(
        "{}: macOS did not change the icon (is the app in a folder you can write to?)", s(bundle)));
  return {};
}

bool has_finder_icon(const fs::path& bundle) { return is_file(bundle / kFinderIconFile); }

void bind_app_icon(App& app) {
  app.registry.bind("finder_icon", finder_icon_command);
  app.services.sync_app_icon = sync_app_icon;
}

}  // namespace ec
