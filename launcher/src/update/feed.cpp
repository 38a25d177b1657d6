/*
 * Joins the feed's base address into manifest and release-page addresses, reads manifest text into
 * a Manifest, and supplies the updater's settings from the environment or the build. read_manifest
 * insists only on a JSON object with a valid version; other members are left out when missing or
 * of the wrong type, so a release without a usable platform entry can still be announced but not
 * installed. The addresses are joined without adding a slash, so they rely on the one feed_base
 * ensures.
 */
#include "update/feed.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <thread>

#include <nlohmann/json.hpp>

#include "update/version.h"
#include "util/text.h"

#ifndef EC_UPDATE_BASE_BUILT_IN
#error "EC_UPDATE_BASE_BUILT_IN must name the release feed (see the module's CMakeLists.txt)"
#endif
#ifndef EC_UPDATE_PUBKEY_BUILT_IN
#error "EC_UPDATE_PUBKEY_BUILT_IN must hold the updater's public key"
#endif

namespace ec {
namespace {

std::optional<std::string> env_text(const char* name) {
  const char* value = std::getenv(name);
  // A variable set to nothing counts as unset, so the built-in value applies.
  if (!value || !*value) return std::nullopt;
  return std::string(value);
}

// The first `limit` code points of valid UTF-8 text.
std::string first_chars(std::string_view text, size_t limit) {
  size_t i = 0;
  for (size_t count = 0; i < text.size() && count < limit; ++count) {
    // Continuation bytes (10xxxxxx) go along with their lead byte, so the cut never splits a
    // character: "aéb" with limit 2 keeps three bytes, "aé".
    ++i;
    while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) ++i;
  }
  return std::string(text.substr(0, i));
}

std::optional<std::string> text_member(const nlohmann::json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// Trimmed, and absent when that leaves nothing.
std::optional<std::string> non_empty(std::optional<std::string> text) {
  if (!text) return std::nullopt;
  auto trimmed = trim(*text);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

void read_platform(const nlohmann::json& manifest, Manifest& out) {
  auto platforms = manifest.find("platforms");
  if (platforms == manifest.end() || !platforms->is_object()) return;
  auto entry = platforms->find(std::string(kPlatform));
  if (entry == platforms->end() || !entry->is_object()) return;
  auto url = text_member(*entry, "url");
  auto signature = non_empty(text_member(*entry, "signature"));
  // Address and signature are stored together or not at all.
  if (url && url->starts_with("https://") && signature) {
    out.url = std::move(url);
    out.signature = std::move(signature);
  }
}

}  // namespace

std::string feed_base() {
  std::string base = env_text("EC_UPDATE_BASE").value_or(EC_UPDATE_BASE_BUILT_IN);
  if (!base.ends_with('/')) base += '/';
  return base;
}

std::array<std::string, 2> feed_endpoints(std::string_view base) {
  return {std::string(base) + "releases/download/updater/latest.json",
          std::string(base) + "releases/latest/download/latest.json"};
}

std::string release_page(std::string_view base, std::string_view version) {
  return std::string(base) + "releases/tag/v" + std::string(version);
}

Result<Manifest> read_manifest(std::string_view body) {
  // With exceptions off, a syntax error gives a discarded value, tested on the next line.
  auto json = nlohmann::json::parse(body, nullptr, false);
  if (json.is_discarded() || !json.is_object()) return fail("not a JSON object");
  auto version = text_member(json, "version");
  if (!version || !parse_version(*version)) return fail("no version");
  Manifest manifest;
  // release_page adds its own "v", so "v1.2.3" is stored as "1.2.3" and leads to
  // "releases/tag/v1.2.3".
  manifest.version = std::string(strip_v(*version));
  if (auto notes = non_empty(text_member(json, "notes")))
    manifest.notes = first_chars(*notes, kNotesLimit);
  manifest.pub_date = non_empty(text_member(json, "pub_date"));
  read_platform(json, manifest);
  return manifest;
}

bool update_checks_disabled() {
  auto value = env_text("EC_NO_UPDATE_CHECK");
  return value && *value != "0";
}

std::string update_public_key() {
#ifdef EC_TEST_HOOKS
  if (auto key = env_text("EC_UPDATE_PUBKEY")) return *key;
#endif
  return EC_UPDATE_PUBKEY_BUILT_IN;
}

std::optional<std::string> update_ca_file() {
#ifdef EC_TEST_HOOKS
  return env_text("EC_UPDATE_CA");
#else
  return std::nullopt;
#endif
}

std::chrono::seconds update_timeout() {
#ifdef EC_TEST_HOOKS
  if (auto secs = env_text("EC_UPDATE_TIMEOUT")) {
    char* end = nullptr;
    long value = std::strtol(secs->c_str(), &end, 10);
    // The whole text must be a positive number: "30" gives 30 s, while "30s" stops at the "s" and
    // falls through to the default.
    if (*end == '\0' && value > 0) return std::chrono::seconds(value);
  }
#endif
  return std::chrono::seconds(300);
}

void pause_point([[maybe_unused]] std::string_view point) {
#ifdef EC_TEST_HOOKS
  auto pause = env_text("EC_UPDATE_PAUSE");
  // The colon makes the point's name match as a whole, not as the beginning of a longer one.
  if (!pause || !pause->starts_with(std::string(point) + ":")) return;
  std::string flag = pause->substr(point.size() + 1);
  int fd = ::open(flag.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  if (fd >= 0) ::close(fd);
  while (true) std::this_thread::sleep_for(std::chrono::seconds(1));
#endif
}

}  // namespace ec
