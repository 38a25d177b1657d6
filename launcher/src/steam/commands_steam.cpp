/*
 * Answers the registry's Steam requests by working through the local Steam users' files and
 * turning the outcome into JSON. Adding makes its refusals first, then writes the bundle, draws
 * the art and updates the users one by one; removing takes the entries away before the bundle they
 * point to. Both refuse while Steam runs, and both work on the same target, so an entry written by
 * one is recognised by the other. The status request only reads.
 */
#include "steam/commands_steam.h"

#include <algorithm>

#include "app_icon/app_icon.h"
#include "core/app.h"
#include "core/config.h"
#include "core/paths.h"
#include "shortcut/bundle.h"
#include "shortcut/commands_shortcut.h"
#include "steam/library_art.h"
#include "steam/shortcuts.h"
#include "steam/steam_process.h"
#include "util/files.h"

namespace ec::steam {
namespace fs = std::filesystem;

Value status_json(const SteamStatus& status) {
  Value out = Value::object();
  out["available"] = status.available;
  out["installed"] = status.installed;
  out["running"] = status.running;
  out["users"] = status.users;
  out["added"] = status.added;
  return out;
}

Value added_json(const SteamAdded& added) {
  Value out = Value::object();
  out["users"] = added.users;
  out["art"] = added.art;
  return out;
}

fs::path steam_bundle() { return data_root() / "steam" / shortcut::kBundleName; }

SteamStatus steam_status(const std::optional<fs::path>& launcher_bundle) {
  const auto found = users(steam_root());
  const Target target = steam_target();
  SteamStatus out;
  out.available = launcher_bundle.has_value();
  out.installed = !found.empty();
  out.running = running();
  out.users = found.size();
  // A user whose file cannot be read or parsed counts as not added, because user_has answers false
  // there, so the status itself never fails over one bad file.
  out.added = static_cast<uint64_t>(std::count_if(
      found.begin(), found.end(), [&](const User& user) { return user_has(user, target); }));
  return out;
}

Result<SteamAdded> add_game(const Host& host, const std::optional<fs::path>& launcher_bundle,
                            std::string_view launcher_id) {
  // The refusals come before the first write, so a refused call leaves the disk as it was.
  if (!launcher_bundle) return fail("Add to Steam needs the packaged app on macOS");
  const auto found = users(steam_root());
  if (found.empty()) return fail("Steam is not installed here, or nobody has signed in to it yet");
  if (running()) return fail("steam-running");

  const fs::path folder = steam_bundle().parent_path();
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return fail(os_error(ec.value()));
  // The bundle goes first so that no user's entry points to a program that was not written.
  auto bundle = shortcut::write_kind(folder, launcher_id, shortcut::bundle_icns(*launcher_bundle),
                                     shortcut::Kind::steam);
  if (!bundle) return fail(bundle.error());

  // Art is optional: without it the entries are still written, with an empty icon path, and the
  // answer carries art = false.
  const auto art = steam_art(host, load_settings_file());
  const Target target = steam_target();
  // The first failure ends the loop. Users already handled keep their entries, and a repeated call
  // updates those in place instead of adding a second one.
  for (const User& user : found) EC_TRY(add(user, target, art));
  return SteamAdded{found.size(), art.has_value()};
}

Result<uint64_t> remove_game(std::string_view launcher_id) {
  if (running()) return fail("steam-running");
  const Target target = steam_target();
  uint64_t removed = 0;
  for (const User& user : users(steam_root())) {
    auto had = remove(user, target);
    // Returning here keeps the bundle, since users not yet reached may still have an entry that
    // runs it.
    if (!had) return fail(had.error());
    removed += *had ? 1 : 0;
  }
  const fs::path bundle = steam_bundle();
  // A bundle that does not pass as this launcher's own stays on disk, and the removal still
  // succeeds.
  if (shortcut::is_ours(bundle, launcher_id, shortcut::Kind::steam)) {
    std::error_code ec;
    fs::remove_all(bundle, ec);
    if (ec) return fail(path_error(bundle, ec));
  }
  return removed;
}

}  // namespace ec::steam

namespace ec {
using nlohmann::json;

void bind_steam_commands(Registry& registry) {
  registry.bind("steam_status", [](App&, const json&) -> Result<Value> {
    return steam::status_json(steam::steam_status(app_bundle()));
  });
  registry.bind("steam_add", [](App& app, const json&) -> Result<Value> {
    auto added = steam::add_game(app.host, app_bundle(), config::kBundleId);
    if (!added) return fail(added.error());
    return steam::added_json(*added);
  });
  registry.bind("steam_remove", [](App&, const json&) -> Result<Value> {
    auto removed = steam::remove_game(config::kBundleId);
    if (!removed) return fail(removed.error());
    return *removed;
  });
  registry.bind("steam_quit", [](App& app, const json&) -> Result<Value> {
    // Success means that the request was delivered, not that Steam has gone; "running" in
    // steam_status tells that.
    EC_TRY(steam::quit(app.host));
    return nullptr;
  });
  bind_shortcut_commands(registry);
}

}  // namespace ec
