/*
 * Builds the update record for the page: it asks the feed's manifest addresses through curl, takes
 * the first usable manifest and compares its version with the running one. check_app gathers the
 * local facts; check_with stores them first and then adds what consult_feed found, so an offline
 * or failed check still carries them. The HTTP status travels as a last line behind the body, put
 * there by run_curl and taken off by split_status.
 */
#include "update/check.h"

#include <chrono>

#include "update/version.h"
#include "util/text.h"

namespace ec {
namespace {

// curl stops itself after 10 s; this only guards against a curl that does not.
constexpr auto kCurlLimit = std::chrono::seconds(20);
constexpr size_t kErrorLimit = 64 * 1024;

// Runs curl, keeping at most kManifestLimit bytes of its answer (plus room for the status line);
// `oversized` tells that the answer was longer and curl was stopped.
Result<Ran> run_curl(const Host& host, const std::string& url, ChildGroups* children) {
  // Without -f curl still prints the status of an HTTP error, which consult_feed needs to tell a
  // 404 from other answers. -sS hides the progress meter but keeps error messages on stderr.
  ChildCommand command{
      {host.curl.string(), "-sSL", "--max-time", "10", "-H", "Accept: application/json", "-A",
       "ember-crown-launcher", "-w", "\n%{http_code}", url},
      std::nullopt,
      {}};
  return run_captured(command, RunLimits{.deadline = kCurlLimit,
                                         .groups = children,
                                         .out_limit = kManifestLimit + 16,
                                         .err_limit = kErrorLimit});
}

constexpr const char* kUnexpected = "unexpected answer from GitHub";

}  // namespace

Value app_update_json(const AppUpdate& u) {
  Value json;
  json["current"] = u.current;
  json["checked"] = u.checked;
  json["latest"] = or_null(u.latest);
  json["newer"] = u.newer;
  json["url"] = or_null(u.url);
  json["notes"] = or_null(u.notes);
  json["pubDate"] = or_null(u.pub_date);
  json["disabled"] = u.disabled;
  json["error"] = or_null(u.error);
  json["installBlocker"] = or_null(u.install_blocker);
  json["installedPending"] = or_null(u.installed_pending);
  json["updatedFrom"] = or_null(u.updated_from);
  return json;
}

CurlAnswer split_status(std::string_view out) {
  // The -w text brings its own line feed, so the last one is never part of the body: "{\n}\n\n200"
  // splits into "{\n}\n" and "200".
  size_t feed = out.rfind('\n');
  if (feed == std::string_view::npos) return {"", std::string(trim(out))};
  return {std::string(out.substr(0, feed)), std::string(trim(out.substr(feed + 1)))};
}

FeedAnswer consult_feed(const Host& host, std::string_view base, ChildGroups* children) {
  std::optional<std::string> error;
  // Stays true only while each endpoint answers 404, which means nothing is published yet. Any
  // other failure clears it, so a 500 followed by a 404 reports the 500.
  bool all_missing = true;
  for (const auto& endpoint : feed_endpoints(base)) {
    auto run = run_curl(host, endpoint, children);
    if (!run) {
      error = "curl: " + run.error();
      all_missing = false;
      continue;
    }
    if (run->oversized) {
      error = kUnexpected;
      all_missing = false;
      continue;
    }
    auto answer = split_status(run->out);
    if (answer.status == "404") continue;
    all_missing = false;
    if (answer.status == "200") {
      auto manifest = read_manifest(answer.body);
      if (manifest) return {std::move(*manifest), std::nullopt};
      error = kUnexpected;
    } else if (answer.status == "000") {
      // curl writes 000 when no HTTP response arrived; the reason is then on stderr.
      error = s(trim(run->err));
    } else {
      error = "GitHub answered HTTP " + s(answer.status);
    }
  }
  if (all_missing) error = "no release with an update manifest (latest.json) yet";
  return {std::nullopt, error};
}

AppUpdate check_with(const Host& host, const CheckInput& input, bool online,
                     std::optional<uint64_t> built_at, std::string_view base,
                     ChildGroups* children) {
  AppUpdate update;
  update.current = input.current;
  update.updated_from = updated_from(input.marker, input.current, built_at);
  update.installed_pending = input.installed;
  update.install_blocker = input.blocker;
  update.disabled = input.disabled;
  // Everything set above is local. Returning here leaves `checked` false, which tells a skipped
  // check from a failed one.
  if (!online || input.disabled) return update;
  update.checked = true;
  auto answer = consult_feed(host, base, children);
  if (!answer.manifest) {
    update.error = answer.error;
    return update;
  }
  const Manifest& manifest = *answer.manifest;
  update.latest = manifest.version;
  update.notes = manifest.notes;
  update.pub_date = manifest.pub_date;
  update.newer = is_newer(manifest.version, input.current);
  update.url = release_page(base, manifest.version);
  // A blocker found locally is kept; "platform" is used only when there was none.
  if (!update.install_blocker && !manifest.installable()) update.install_blocker = "platform";
  return update;
}

AppUpdate check_app(App& app, const SelfImage& self, bool online,
                    std::optional<uint64_t> built_at) {
  CheckInput input;
  input.current = launcher_version();
  input.marker = read_marker(marker_path());
  input.installed = app.state.installed_update.get();
  input.blocker = blocker(app.host, self);
  input.disabled = update_checks_disabled();
  return check_with(app.host, input, online, built_at, feed_base(), &app.state.check_children);
}

}  // namespace ec
