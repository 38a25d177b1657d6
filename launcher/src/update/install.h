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
// exchange where the file system has it (the old bundle then lies where `fresh` was), else two
// renames that keep the old bundle at `kept` first (put back when the second fails). A kill
// between the two leaves `bundle` missing and `kept` whole, for `recover_bundle`.
Status exchange_bundles(const std::filesystem::path& fresh, const std::filesystem::path& bundle,
                        const std::filesystem::path& kept);

// Progress of an install: bytes so far, the total when known, "download" or "install".
using ProgressFn =
    std::function<void(uint64_t downloaded, std::optional<uint64_t> total, const char* phase)>;

// Where the install works: ".ember-crown-update-{pid}" in the folder holding the bundle.
std::filesystem::path staging_folder(const std::filesystem::path& bundle, pid_t pid);

// Where a swap by two renames keeps the old bundle: "Ember Crown Launcher.app" in the staging
// folder, a whole bundle that still starts from there.
std::filesystem::path kept_bundle(const std::filesystem::path& staging);

// At start, before the launcher reads its own paths: `running` is the bundle it runs from (its
// place, or the kept old bundle of an install killed halfway, when something started that one).
// When the bundle's place is empty, the old bundle kept by an install whose process is gone
// goes back there; then the staging folders of such installs are removed.
void recover_bundle(const std::filesystem::path& running);

// Downloads, verifies, unpacks and swaps one release in for `bundle`; `executable` is the
// launcher's path inside the bundle, which the new bundle must hold too. The staging folder is
// removed afterwards, with the old bundle in it.
Status install_release(const Release& release, const PublicKey& key,
                       const std::filesystem::path& bundle, const std::filesystem::path& executable,
                       const TransferOptions& options, const ProgressFn& progress);

// The command: every check, then the install; answers the version installed.
Result<std::string> install_update(App& app, const SelfImage& self);

}  // namespace ec
