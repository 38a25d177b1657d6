#pragma once
// The release feed: where it lives, what its manifest ("latest.json") says, and the settings
// of this build that the updater trusts.

#include <array>
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "util/result.h"

namespace ec {

// The platform entry of the manifest that this launcher installs.
inline constexpr std::string_view kPlatform = "darwin-aarch64";
// Notes longer than this many characters are cut.
inline constexpr size_t kNotesLimit = 4000;
// A manifest is a few kilobytes; an answer larger than this is not read to its end.
inline constexpr size_t kManifestLimit = 1 << 20;

// The project's address, ending in "/": EC_UPDATE_BASE when set and not empty (a staging feed
// or a mirror; the signature still decides), else the address this build was configured with.
std::string feed_base();

// The two manifest addresses, in the order they are tried.
std::array<std::string, 2> feed_endpoints(std::string_view base);

// The release page of a version: the base, then "releases/tag/v{version}".
std::string release_page(std::string_view base, std::string_view version);

// What the launcher reads from a manifest.
struct Manifest {
  std::string version;                   // leading "v" characters removed
  std::optional<std::string> notes;      // trimmed, cut to kNotesLimit characters
  std::optional<std::string> pub_date;   // trimmed
  std::optional<std::string> url;        // the package, only when it is an https address
  std::optional<std::string> signature;  // trimmed, only when not empty

  // The platform entry names an https package and a signature.
  bool installable() const { return url && signature; }
};

// The manifest in a body; an error (its text is the caller's) when the body is not JSON or its
// "version" is missing or not a version.
Result<Manifest> read_manifest(std::string_view body);

// True when EC_NO_UPDATE_CHECK switches checks and installs off (set, not empty, not "0").
bool update_checks_disabled();

// The public key the updater verifies packages with: the base64 text of a minisign public-key
// file. Builds with test hooks take EC_UPDATE_PUBKEY when it is set.
std::string update_public_key();

// A certificate file trusted for the updater's downloads instead of the system's; only builds
// with test hooks read one (EC_UPDATE_CA).
std::optional<std::string> update_ca_file();

// The limit of each of the updater's requests: 300 s; builds with test hooks take
// EC_UPDATE_TIMEOUT (seconds).
std::chrono::seconds update_timeout();

// Builds with test hooks stop an install at a named point when EC_UPDATE_PAUSE is
// "{point}:{file}": they create the file and wait there until the process is killed. Elsewhere
// this does nothing.
void pause_point(std::string_view point);

}  // namespace ec
