#pragma once
// Unpacking an update package: a gzip-compressed tar holding one folder,
// "Ember Crown Launcher.app". Only folders, files and links that stay inside that folder are
// written; anything else refuses the whole package.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "util/result.h"

namespace ec {

inline constexpr std::string_view kBundleName = "Ember Crown Launcher.app";

// The member's name relative to the package's root (a leading "./" dropped, a trailing "/"
// too), when it names the bundle folder or something inside it; nothing for an absolute name,
// a ".." part or anything outside the bundle.
std::optional<std::string> bundle_member(std::string_view name);

// True when a symbolic link named `member` (a checked member name) with this target points at
// something inside the bundle folder: a relative target whose ".." parts all come first.
bool link_stays_inside(std::string_view member, std::string_view target);

// Reads the package from `package` and writes its bundle under `into` (an empty folder), so
// that the result is into/"Ember Crown Launcher.app". `on_member` runs after each member.
Status unpack_package(const std::filesystem::path& package, const std::filesystem::path& into,
                      const std::function<void()>& on_member = {});

}  // namespace ec
