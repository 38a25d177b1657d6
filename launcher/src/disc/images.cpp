/*
 * Finds, attaches, remembers and ejects the disc in use by running hdiutil and reading its
 * property lists as plain text. remember_disc resolves a folder or an attached image to a disc
 * root and saves it; find_disc later turns that saved path back into a root or falls back to the
 * sorted mounted discs. eject_disc starts from the same choice, then asks hdiutil which image is
 * behind the root. No list of images is kept between calls, so each answer reflects what hdiutil
 * reports at that moment.
 */
#include "disc/images.h"

#include <algorithm>

#include <fmt/format.h>

#include "core/paths.h"
#include "disc/copy_check.h"
#include "util/child.h"
#include "util/files.h"
#include "util/text.h"

namespace ec {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kImagePathKey = "<key>image-path</key>";

// hdiutil with these arguments.
ChildCommand hdiutil(const Host& host, Argv args) {
  args.insert(args.begin(), host.hdiutil.string());
  return ChildCommand{std::move(args), {}, {}};
}

// The tool's message for a failed run: standard error as lossy UTF-8, trimmed.
std::string stderr_text(const Ran& ran) { return std::string(trim(s(ran.err))); }

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
}

std::string decode_entities(std::string text) {
  replace_all(text, "&lt;", "<");
  replace_all(text, "&gt;", ">");
  // Must come last: "&amp;lt;" stands for the text "&lt;", and decoding "&amp;" first would turn
  // it into "<".
  replace_all(text, "&amp;", "&");
  return text;
}

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

std::optional<fs::path> first_root(const std::vector<std::string>& mount_points) {
  for (const auto& point : mount_points)
    if (auto root = disc_root_of(point)) return root;
  return std::nullopt;
}

// A path hdiutil must never read as an option.
std::string operand(const fs::path& path) {
  std::string text = path.string();
  return text.starts_with('-') ? "./" + text : text;
}

}  // namespace

std::vector<std::string> plist_strings(std::string_view plist, std::string_view key) {
  const std::string needle = fmt::format("<key>{}</key>", key);
  constexpr std::string_view open = "<string>";
  constexpr std::string_view close = "</string>";
  std::vector<std::string> values;
  for (size_t at = plist.find(needle); at != std::string_view::npos; at = plist.find(needle, at)) {
    at += needle.size();
    size_t start = at;
    while (start < plist.size() && is_space(plist[start])) ++start;
    // The key has another kind of value, such as an array; `at` is already past the key, so the
    // search moves on.
    if (plist.substr(start, open.size()) != open) continue;
    start += open.size();
    size_t end = plist.find(close, start);
    if (end == std::string_view::npos) break;
    values.push_back(decode_entities(std::string(plist.substr(start, end - start))));
    at = end + close.size();
  }
  return values;
}

std::vector<AttachedImage> parse_attached_images(std::string_view info_plist) {
  std::vector<AttachedImage> images;
  size_t at = info_plist.find(kImagePathKey);
  while (at != std::string_view::npos) {
    // An image's part runs from its image-path key up to the next one, so mount points are
    // credited to the image-path key before them. This relies on hdiutil writing the path ahead of
    // its mount points.
    size_t next = info_plist.find(kImagePathKey, at + kImagePathKey.size());
    std::string_view part =
        info_plist.substr(at, next == std::string_view::npos ? next : next - at);
    AttachedImage image;
    auto paths = plist_strings(part, "image-path");
    if (!paths.empty()) image.image_path = std::move(paths.front());
    image.mount_points = plist_strings(part, "mount-point");
    images.push_back(std::move(image));
    at = next;
  }
  return images;
}

std::optional<std::string> image_of(const std::vector<AttachedImage>& images,
                                    const fs::path& root) {
  const std::string text = s(root);
  for (const auto& image : images) {
    if (!image.image_path) continue;
    // Compared as text, so the root must be spelled as hdiutil reports it: "/Volumes/DISC/"
    // doesn't match "/Volumes/DISC".
    if (std::ranges::find(image.mount_points, text) != image.mount_points.end())
      return image.image_path;
  }
  return std::nullopt;
}

std::vector<AttachedImage> attached_images(const Host& host) {
  auto out = command_stdout(hdiutil(host, {"info", "-plist"}));
  if (!out) return {};
  return parse_attached_images(*out);
}

std::optional<std::string> image_of(const Host& host, const fs::path& root) {
  return image_of(attached_images(host), root);
}

Result<fs::path> attach_image(const Host& host, const fs::path& image) {
  std::error_code ec;
  if (!fs::is_regular_file(image, ec)) return fail(fmt::format("{}: no such file", s(image)));
  const std::string text = s(image);
  // An image already attached under the same path text is reused; one without a mounted disc root
  // falls through to a new attach.
  for (const auto& attached : attached_images(host)) {
    if (attached.image_path != text) continue;
    if (auto root = first_root(attached.mount_points)) return *root;
  }
  auto ran = run_captured(hdiutil(host, {"attach", "-readonly", "-plist", operand(image)}));
  if (!ran) return fail("hdiutil: " + ran.error());
  if (ran->status != 0) return fail("hdiutil attach: " + stderr_text(*ran));
  if (auto root = first_root(plist_strings(ran->out, "mount-point"))) return *root;
  return fail(
      fmt::format("{}: mounted, but it holds no PS3_GAME folder (not a PS3 disc image?)", text));
}

Status detach_image(const Host& host, const fs::path& root) {
  auto ran = run_captured(hdiutil(host, {"detach", operand(root)}));
  if (!ran) return fail("hdiutil: " + ran.error());
  if (ran->status != 0) return fail("hdiutil detach: " + stderr_text(*ran));
  return {};
}

bool under_volumes(const Host& host, const fs::path& path) {
  // With Volumes at "/Volumes", "/Volumes/DISC" is inside; "/Volumes" itself has no component left
  // over and "/VolumesX" differs in a whole component, so both are outside.
  auto [volumes_end, path_at] = std::ranges::mismatch(host.volumes, path);
  return volumes_end == host.volumes.end() && path_at != path.end();
}

std::vector<fs::path> mounted_discs(const Host& host) {
  std::vector<fs::path> discs;
  std::error_code ec;
  fs::directory_iterator it(host.volumes, ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const fs::path& volume = it->path();
    // Kept apart from `ec`, which ends the loop: a volume that can't be examined is skipped and
    // the rest are still listed.
    std::error_code file_ec;
    if (!fs::is_regular_file(volume / "PS3_GAME" / "USRDIR" / "EBOOT.BIN", file_ec)) continue;
    if (disc_title_id(volume) == kSupportedTitleId) discs.push_back(volume);
  }
  // Directory order is unspecified; sorting keeps find_disc's pick of the first one stable.
  std::ranges::sort(discs);
  return discs;
}

std::optional<fs::path> find_disc(const Host& host, const Settings& settings) {
  const std::string_view remembered = trim(settings.discPath);
  if (!remembered.empty()) {
    // A remembered path that no longer holds a disc is passed over, not cleared. The title isn't
    // checked here, whereas mounted_discs lists the supported disc alone.
    if (auto root = disc_root_of(fs::path(remembered))) return root;
  }
  auto discs = mounted_discs(host);
  if (discs.empty()) return std::nullopt;
  return discs.front();
}

Result<fs::path> remember_disc(const Host& host, const fs::path& path) {
  std::error_code ec;
  fs::path root;
  std::string image;
  if (fs::is_directory(path, ec)) {
    auto found = disc_root_of(path);
    if (!found) return fail(fmt::format("{}: no PS3_GAME folder in it", s(path)));
    root = *found;
  } else {
    auto attached = attach_image(host, path);
    if (!attached) return fail(attached.error());
    root = *attached;
    image = s(path);
  }
  // Loaded after the (possibly slow) attach, so a save made meanwhile is not overwritten.
  Settings settings = load_settings_file();
  settings.discPath = s(root);
  // Empty for a folder, which clears the image left from an earlier choice.
  settings.discImage = image;
  EC_TRY(write_settings(settings));
  return root;
}

Status eject_disc(const Host& host) {
  auto root = find_disc(host, load_settings_file());
  if (!root) return fail("no disc mounted");
  // The path test comes first and spares hdiutil a run for a folder copy elsewhere; a disc in a
  // drive is under Volumes but has no image, so it is refused as well.
  if (under_volumes(host, *root) && image_of(host, *root)) return detach_image(host, *root);
  return fail(fmt::format("{}: not a mounted disc image", s(*root)));
}

}  // namespace ec
