#pragma once
// The launcher's update check: the marker of the last install, whether an install is possible
// here, and what the release feed offers (read with the system's curl).

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "core/app.h"
#include "core/host.h"
#include "update/bundle.h"
#include "update/feed.h"
#include "update/marker.h"
#include "util/child.h"

namespace ec {

struct AppUpdate {
  std::string current;
  bool checked = false;
  std::optional<std::string> latest;
  bool newer = false;
  std::optional<std::string> url;
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;
  bool disabled = false;
  std::optional<std::string> error;
  std::optional<std::string> install_blocker;
  std::optional<std::string> installed_pending;
  std::optional<std::string> updated_from;
  bool operator==(const AppUpdate&) const = default;
};

// The record with the keys the page reads, in order.
Value app_update_json(const AppUpdate& update);

// What one curl run printed: the body and the status line curl added after it.
struct CurlAnswer {
  std::string body;
  std::string status;
};

// Splits curl's output at its last line feed: the body before it, the trimmed status after.
CurlAnswer split_status(std::string_view out);

// The outcome of consulting the feed's endpoints in order.
struct FeedAnswer {
  std::optional<Manifest> manifest;  // from the first endpoint that answered one
  std::optional<std::string> error;  // set when no endpoint did
};

// Asks each endpoint of the feed at `base` with the host's curl until one answers a manifest;
// each curl is recorded in `children` while it runs.
FeedAnswer consult_feed(const Host& host, std::string_view base, ChildGroups* children = nullptr);

// Everything the check needs besides the feed.
struct CheckInput {
  std::string current;
  std::optional<std::string> blocker;
  std::optional<std::string> installed;
  std::optional<Updated> marker;
  bool disabled = false;
};

// The check from its inputs; consults the feed at `base` only when online and not disabled.
AppUpdate check_with(const Host& host, const CheckInput& input, bool online,
                     std::optional<uint64_t> built_at, std::string_view base,
                     ChildGroups* children = nullptr);

// The check of the running launcher; its curl runs end with the launcher's run.
AppUpdate check_app(App& app, const SelfImage& self, bool online, std::optional<uint64_t> built_at);

}  // namespace ec
