/*
 * Downloads a release, verifies and unpacks it beside the running bundle, and swaps it in.
 * install_update refuses what cannot go ahead and claims the `updating` flag, find_update picks
 * the release, and install_release works in a staging folder named after the process's pid. That
 * folder is a sibling of the bundle because the swap relies on renames, which cannot cross file
 * systems. The bundle is not touched until the package's signature and the unpacked contents have
 * been checked. At the next start recover_bundle finds the folders of killed installs by the pid
 * in their names.
 */
#include "update/install.h"

#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>

#include "core/links.h"
#include "update/feed.h"
#include "update/marker.h"
#include "update/unpack.h"
#include "update/version.h"
#include "util/files.h"
#include "util/text.h"
#include "util/time.h"

namespace ec {
namespace fs = std::filesystem;
namespace {

// staging_folder appends the pid to this and staging_pid reads it back, so the two must agree:
// ".ember-crown-update-4711" gives 4711.
constexpr std::string_view kStagingPrefix = ".ember-crown-update-";

// Removes a tree even where it holds folders without write permission.
void remove_tree(const fs::path& root) {
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(root, ec))) return;
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::end(it);
       it.increment(ec)) {
    // Deleting an entry needs write permission on its folder. The permission is added before the
    // iterator steps into the folder, so one that could not be read can be entered too. Links are
    // left out because the change would land on their target, outside the tree.
    if (it->is_directory(ec) && !it->is_symlink(ec))
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
  }
  fs::permissions(root, fs::perms::owner_all, fs::perm_options::add, ec);
  fs::remove_all(root, ec);
}

// The pid in a staging folder's name, or nothing for another name.
std::optional<pid_t> staging_pid(const fs::path& folder) {
  const std::string name = folder.filename().string();
  if (!name.starts_with(kStagingPrefix)) return std::nullopt;
  char* end = nullptr;
  long pid = std::strtol(name.c_str() + kStagingPrefix.size(), &end, 10);
  // Names with other text after the number are not ours. Zero and negative values must not reach
  // kill, where they address process groups.
  if (*end != '\0' || pid <= 0) return std::nullopt;
  return static_cast<pid_t>(pid);
}

// A staging folder whose install no longer runs (its pid is gone, or is this process's own).
bool stale_staging(const fs::path& folder) {
  auto pid = staging_pid(folder);
  if (!pid) return false;
  // Signal 0 only asks whether the process exists; EPERM means it does, under another user, so
  // only ESRCH counts as gone. This process's own pid counts as stale because an earlier process
  // may have had the same number. The question must therefore be asked before this process creates
  // its own folder.
  return *pid == ::getpid() || (::kill(*pid, 0) != 0 && errno == ESRCH);
}

// The staging folders in `parent` that an install killed on the way left there.
std::vector<fs::path> stale_stagings(const fs::path& parent) {
  std::error_code ec;
  // Collected first, so callers do not delete folders while the directory is being read. A parent
  // that cannot be opened gives an empty list.
  std::vector<fs::path> stale;
  for (const auto& entry : fs::directory_iterator(parent, ec))
    if (stale_staging(entry.path())) stale.push_back(entry.path());
  return stale;
}

bool lexists(const fs::path& path) {
  struct stat st {};
  // lstat does not follow links, so a link whose target is gone still counts as occupying the
  // path.
  return ::lstat(path.c_str(), &st) == 0;
}

// Exchanges two existing paths in one step; 0 or the errno.
int exchange_paths(const fs::path& a, const fs::path& b) {
#ifdef EC_TEST_HOOKS
  // Lets tests take the two-rename path of a file system without the exchange.
  if (const char* off = std::getenv("EC_TEST_NO_EXCHANGE"); off && *off == '1') return EINVAL;
#endif
#if defined(__APPLE__)
  return ::renamex_np(a.c_str(), b.c_str(), RENAME_SWAP) == 0 ? 0 : errno;
#elif defined(__linux__)
  return ::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0 ? 0 : errno;
#else
  return ENOSYS;
#endif
}

bool exchange_unsupported(int err) {
  // These errors mean that the kernel or file system offers no exchange, and two renames are worth
  // trying. Others, such as EACCES, are reported as they are.
  return err == EINVAL || err == ENOSYS || err == ENOTSUP || err == EOPNOTSUPP;
}

// Removes the staging folder when the install ends, however it ends.
class Staging {
 public:
  explicit Staging(fs::path path) : path_(std::move(path)) {}
  // After a successful swap the old bundle lies inside this folder, so this also deletes the old
  // version.
  ~Staging() { remove_tree(path_); }
  // A copy's destructor would delete the folder while the install still uses it.
  Staging(const Staging&) = delete;
  Staging& operator=(const Staging&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// Clears `updating` when the command ends.
class Updating {
 public:
  explicit Updating(AppState& state) : state_(state) {}
  ~Updating() { state_.updating.set(false); }
  Updating(const Updating&) = delete;
  Updating& operator=(const Updating&) = delete;

 private:
  AppState& state_;
};

Status download_package(const Release& release, const fs::path& package,
                        const TransferOptions& options, const ProgressFn& progress) {
  int fd = ::open(package.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return fail("the update cannot be saved: " + path_error(package, errno));
  bool paused = false;
  ProgressGate gate;
  auto got =
      download(release.url, fd, options, [&](uint64_t downloaded, std::optional<uint64_t> total) {
        // The gate decides which reports are passed on. The pause point stands outside it and is
        // reached at the first report, whatever the gate says.
        if (gate.pass(ProgressGate::Clock::now(), downloaded, total))
          progress(downloaded, total, "download");
        if (!paused) {
          paused = true;
          pause_point("download");
        }
      });
  // Closed before either result is looked at, so the descriptor does not leak when the download
  // fails. The close itself is checked because a file system may report a failed write only then.
  int closed = ::close(fd);
  if (!got) return fail(got.error());
  if (closed != 0) return fail("the update cannot be saved: " + path_error(package, errno));
  return {};
}

Status check_fresh_bundle(const fs::path& fresh, const fs::path& executable) {
  if (!is_dir(fresh / "Contents"))
    return fail(fmt::format("the update package holds no {}/Contents", kBundleName));
  struct stat st {};
  fs::path exe = fresh / executable;
  // `executable` is the running program's path inside the old bundle. A restart starts that same
  // path, so the new bundle must hold a regular file there, not a link, that its owner may run.
  if (::lstat(exe.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || !(st.st_mode & S_IXUSR))
    return fail(
        fmt::format("the update package holds no program {}/{}", kBundleName, s(executable)));
  return {};
}

}  // namespace

Result<Release> find_update(std::string_view base, std::string_view current,
                            const TransferOptions& options) {
  std::optional<std::string> error;
  std::optional<Manifest> manifest;
  bool all_missing = true;
  for (const auto& endpoint : feed_endpoints(base)) {
    auto answer = fetch(endpoint, options, kManifestLimit);
    if (answer && answer->status == 404) continue;
    all_missing = false;
    if (!answer) {
      error = answer.error();
    } else if (answer->status != 200) {
      error = fmt::format("{}: the release feed answered HTTP {}", endpoint, answer->status);
    } else if (auto read = read_manifest(answer->body); !read) {
      error = fmt::format("{}: not an update manifest", endpoint);
    } else {
      manifest = std::move(*read);
      break;
    }
  }
  // Whenever `all_missing` is false and no manifest was found, a branch above has set `error`, so
  // it can be dereferenced. The last failure is the one reported.
  if (!manifest)
    return fail(all_missing ? "no release with an update manifest (latest.json) yet" : *error);
  if (!is_newer(manifest->version, current)) return fail("there is no newer version");
  if (!manifest->installable())
    return fail(
        fmt::format("release {} has no package for this Mac ({})", manifest->version, kPlatform));
  return Release{manifest->version, *manifest->url, *manifest->signature};
}

Status exchange_bundles(const fs::path& fresh, const fs::path& bundle, const fs::path& kept) {
  auto failed = [&](int err) {
    return fail("the new version cannot be put in place: " + path_error(bundle, err));
  };
  // One step, so the bundle's path is never empty. The old bundle then sits at `fresh`; `kept` is
  // used only by the two renames below.
  const int err = exchange_paths(fresh, bundle);
  if (err == 0) return {};
  if (!exchange_unsupported(err)) return failed(err);
  // From here until the next rename nothing is at the bundle's path. An install killed in between
  // leaves the old bundle at `kept`, where recover_bundle looks for it.
  if (::rename(bundle.c_str(), kept.c_str()) != 0) return failed(errno);
  pause_point("between-renames");
  if (::rename(fresh.c_str(), bundle.c_str()) != 0) {
    // Saved before the next rename can overwrite errno.
    int rename_err = errno;
    ::rename(kept.c_str(), bundle.c_str());
    return failed(rename_err);
  }
  return {};
}

fs::path staging_folder(const fs::path& bundle, pid_t pid) {
  return bundle.parent_path() / (std::string(kStagingPrefix) + std::to_string(pid));
}

fs::path kept_bundle(const fs::path& staging) { return staging / kBundleName; }

void recover_bundle(const fs::path& running) {
  // The launcher may itself have been started from a kept copy inside a staging folder. For
  // "/Apps/.ember-crown-update-4711/{kBundleName}" the folder to search is "/Apps" and the place
  // to fill is "/Apps/{kBundleName}".
  const bool runs_kept = staging_pid(running.parent_path()).has_value();
  const fs::path folder = runs_kept ? running.parent_path().parent_path() : running.parent_path();
  const fs::path bundle = runs_kept ? folder / kBundleName : running;
  const auto stale = stale_stagings(folder);
  for (const auto& staging : stale) {
    const fs::path kept = kept_bundle(staging);
    // Fills only an empty place: once one kept copy has moved in, the remaining ones are passed
    // over.
    if (!lexists(bundle) && is_dir(kept / "Contents")) ::rename(kept.c_str(), bundle.c_str());
  }
  // Only once the bundle is in its place may the rest go: until then a copy here may be the
  // only one. The folder this launcher still runs from stays.
  if (!lexists(bundle)) return;
  // If the loop above moved the running copy into place, `running` no longer exists and its old
  // staging folder goes as well.
  for (const auto& staging : stale)
    if (!(staging == running.parent_path() && lexists(running))) remove_tree(staging);
}

Status install_release(const Release& release, const PublicKey& key, const fs::path& bundle,
                       const fs::path& executable, const TransferOptions& options,
                       const ProgressFn& progress) {
  // Decoded first, so a malformed signature fails before anything is written or downloaded.
  auto signature = decode_signature(release.signature);
  if (!signature) return fail(signature.error());
  // Must come before the new folder is made: a leftover with this process's pid would make the
  // mkdir fail, and afterwards the new folder would itself count as stale.
  for (const auto& stale : stale_stagings(bundle.parent_path())) remove_tree(stale);
  Staging staging(staging_folder(bundle, ::getpid()));
  if (::mkdir(staging.path().c_str(), 0700) != 0)
    return fail("the update cannot be prepared: " + path_error(staging.path(), errno));

  const fs::path package = staging.path() / "package.tar.gz";
  EC_TRY(download_package(release, package, options, progress));
  progress(0, std::nullopt, "install");
  // Comes before unpacking, so the archive is not opened unless its signature matches.
  EC_TRY(verify_file(key, *signature, package));

  const fs::path unpacked = staging.path() / "new";
  if (::mkdir(unpacked.c_str(), 0700) != 0)
    return fail("the update cannot be prepared: " + path_error(unpacked, errno));
  bool paused = false;
  EC_TRY(unpack_package(package, unpacked, [&] {
    // The exchange returns the former value, so the pause point is reached on the first call only.
    if (!std::exchange(paused, true)) pause_point("unpack");
  }));
  const fs::path fresh = unpacked / kBundleName;
  EC_TRY(check_fresh_bundle(fresh, executable));
  EC_TRY(exchange_bundles(fresh, bundle, kept_bundle(staging.path())));
  pause_point("swap");
  return {};
}

Result<std::string> install_update(App& app, const SelfImage& self) {
  if (update_checks_disabled()) return fail("updates are turned off (EC_NO_UPDATE_CHECK)");
  auto bundle = app_bundle(self);
  // A missing bundle is reported as "dev" and returns here, so `*bundle` below has a value.
  if (auto blocked = blocker_for(app.host, bundle, ::getpid())) return fail("blocked:" + *blocked);
  if (auto installed = app.state.installed_update.get())
    return fail(
        fmt::format("version {} is already installed: restart the app to finish", *installed));
  // Testing and setting the flag under one lock keeps two installs from both passing. restart_app
  // holds the same lock while it replaces the process.
  EC_TRY(app.state.updating.with([&](bool& updating) -> Status {
    if (updating) return fail("the update is already being installed");
    if (game_busy(app.state)) return fail("blocked:game");
    if (app.state.build_pid.get() || app.state.setup_pid.get()) return fail("blocked:rebuild");
    updating = true;
    return {};
  }));
  // Made only after the flag was claimed: a refused command has returned above and so cannot clear
  // the flag of the install that is running.
  Updating guard(app.state);

  auto key = decode_public_key(update_public_key());
  if (!key) return fail(key.error());
  const std::string current = launcher_version();
  auto release = find_update(feed_base(), current, updater_transfer(false));
  if (!release) return fail(release.error());

  // "/Apps/X.app/Contents/MacOS/x" in "/Apps/X.app" becomes "Contents/MacOS/x".
  const fs::path executable = self.exe.lexically_relative(*bundle);
  auto progress = [&app](uint64_t downloaded, std::optional<uint64_t> total, const char* phase) {
    Value payload;
    payload["downloaded"] = downloaded;
    payload["total"] = or_null(total);
    payload["phase"] = phase;
    app.events.emit("update-progress", payload);
  };
  EC_TRY(install_release(*release, *key, *bundle, executable, updater_transfer(true), progress));

  // Reached only after the swap, so a failed install leaves no new marker. The next check reads it
  // to tell what was updated from.
  write_marker({current, release->version, now_secs()});
  // This process still runs the old version and would find the same release newer again; the value
  // makes further installs refuse until the restart.
  app.state.installed_update.set(release->version);
  return release->version;
}

}  // namespace ec
