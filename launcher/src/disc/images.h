#pragma once
// Disc images: attaching them read-only with hdiutil, the list of attached images and mounted
// game discs under the host's Volumes folder, the choice of the disc in use, and the disc
// remembered in the settings ("discPath", "discImage").

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/host.h"
#include "core/settings.h"
#include "util/result.h"

namespace ec {

// One image attached by hdiutil: its path (when hdiutil names it) and its mount points.
struct AttachedImage {
  std::optional<std::string> image_path;
  std::vector<std::string> mount_points;

  bool operator==(const AttachedImage&) const = default;
};

// Every string value that directly follows "<key>name</key>" (white space allowed between),
// with "&lt;", "&gt;" and then "&amp;" decoded, each once. Output that is not a property list
// simply yields nothing.
std::vector<std::string> plist_strings(std::string_view plist, std::string_view key);

// The images of an "hdiutil info -plist" output, in its order.
std::vector<AttachedImage> parse_attached_images(std::string_view info_plist);

// The image path of the first image with a path that lists `root` as a mount point.
std::optional<std::string> image_of(const std::vector<AttachedImage>& images,
                                    const std::filesystem::path& root);

// Asks hdiutil for the attached images; empty when it cannot be asked.
std::vector<AttachedImage> attached_images(const Host& host);
std::optional<std::string> image_of(const Host& host, const std::filesystem::path& root);

// Attaches the image read-only (or finds it attached already) and answers its disc root.
Result<std::filesystem::path> attach_image(const Host& host, const std::filesystem::path& image);

// Detaches the image mounted at `root`.
Status detach_image(const Host& host, const std::filesystem::path& root);

// True when `path` lies inside the host's Volumes folder (compared by whole components).
bool under_volumes(const Host& host, const std::filesystem::path& path);

// The folders directly under Volumes that hold the supported disc, sorted by path.
std::vector<std::filesystem::path> mounted_discs(const Host& host);

// The disc root in use: "discPath" when it still holds a disc, else the first mounted disc.
std::optional<std::filesystem::path> find_disc(const Host& host, const Settings& settings);

// Stores a folder copy or an image (attached here) as the disc in use; answers its root.
Result<std::filesystem::path> remember_disc(const Host& host, const std::filesystem::path& path);

// Detaches the image behind the disc in use; a folder copy or a plain volume is never ejected.
Status eject_disc(const Host& host);

}  // namespace ec
