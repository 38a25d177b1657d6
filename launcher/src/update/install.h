#pragma once
// Installing the launcher's update: find the newer release, download its package, verify the
// signature, unpack it beside the running bundle and put it in the bundle's place. Whatever
// fails, and wherever the process is killed, the bundle path holds a whole bundle: the old
// one, or (once the swap happened) the new one.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/app.h"
#include "update/bundle.h"
#include "update/minisign.h"
#include "update/transfer.h"

namespace ec {

// A release newer than the running launcher, with its package.
struct Release {
  std::string version;
  std::string url;
  std::string signature;  // base64 of the .minisig file
};

// Reads the feed's manifest (libcurl, each endpoint in order) and picks the package of this
// platform when the release is newer than `current`.
Result<Release> find_update(std::string_view base, std::string_view current,
                            const TransferOptions& options);

// Swaps the complete bundle `fresh` (in a folder beside `bundle`) with `bundle`: one atomic
// exchange where the file system has it, else two renames (put back when the second fails).
Status exchange_bundles(const std::filesystem::path& fresh, const std::filesystem::path& bundle);

// Progress of an install: bytes so far, the total when known, "download" or "install".
using ProgressFn =
    std::function<void(uint64_t downloaded, std::optional<uint64_t> total, const char* phase)>;

// Where the install works: ".ember-crown-update-{pid}" in the folder holding the bundle.
std::filesystem::path staging_folder(const std::filesystem::path& bundle, pid_t pid);

// Downloads, verifies, unpacks and swaps one release in for `bundle`; `executable` is the
// launcher's path inside the bundle, which the new bundle must hold too. The staging folder is
// removed afterwards, with the old bundle in it.
Status install_release(const Release& release, const PublicKey& key,
                       const std::filesystem::path& bundle, const std::filesystem::path& executable,
                       const TransferOptions& options, const ProgressFn& progress);

// The command: every check, then the install; answers the version installed.
Result<std::string> install_update(App& app, const SelfImage& self);

}  // namespace ec
