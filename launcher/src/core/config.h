#pragma once
// Fixed values of this build of the launcher.

#include <array>
#include <string_view>

namespace ec::config {

// The launcher's version, and the release feed and the updater key this build trusts: set when
// the build is configured (EC_VERSION, EC_UPDATE_BASE and EC_UPDATE_PUBKEY, see
// cmake/BuildInfo.cmake) and defined in build_info.cpp, so that a release recompiles one file.
extern const std::string_view kVersion;
extern const char kUpdateBase[];
extern const char kUpdatePublicKey[];

// The bundle's Info.plist takes these two from here (cmake/Bundle.cmake).
inline constexpr std::string_view kProductName = "Ember Crown Launcher";
inline constexpr std::string_view kBundleId = "org.embercrown.launcher";

// The port's sources (git) and its web page, and the recompiler toolkit's page.
inline constexpr std::string_view kSourcesUrl =
    "https://github.com/ember-crown-recomp/ember-crown-recomp.git";
inline constexpr std::string_view kPortPage =
    "https://github.com/ember-crown-recomp/ember-crown-recomp/";
inline constexpr std::string_view kToolkitPage = "https://github.com/ember-crown-recomp/ps3recomp/";

// The only links `open_url` opens: a link that starts with one of these, or equals one without
// its final "/". Each ends in "/" so that a look-alike host ("https://brew.sh.example") never
// matches.
inline constexpr std::array<std::string_view, 4> kAllowedLinkPrefixes = {
    "https://rpcs3.net/",
    "https://brew.sh/",
    kPortPage,
    kToolkitPage,
};

}  // namespace ec::config
