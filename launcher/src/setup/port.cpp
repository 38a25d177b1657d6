/*
 * Finds port folders, tells what is built in them, and works out the tool search path and the
 * features compiled into a game binary. The folder search collects candidates from the
 * environment, the launcher's own repository, the data root and some usual folders in the home
 * directory, resolves and ranks them, and port_root picks from that ranking when the settings name
 * no folder. Feature names are found by scanning the binary's bytes, and the result is cached by
 * path and modification time.
 */
#include "setup/port.h"
#include "util/files.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>

#include "core/paths.h"
#include "util/text.h"
#include "util/time.h"

namespace ec {
namespace fs = std::filesystem;

namespace {

// canonical() fails on a path that doesn't exist; such a path is returned unchanged.
fs::path canonical_or_same(const fs::path& path) {
  std::error_code ec;
  auto resolved = fs::canonical(path, ec);
  return ec ? path : resolved;
}

Value optional_path(const std::optional<fs::path>& path) {
  return path ? Value(s(*path)) : Value(nullptr);
}

// The checkout this launcher was built from: four levels above this source file.
std::optional<fs::path> build_time_repository() {
  // From launcher/src/setup/port.cpp the four steps up are setup, src, launcher and the
  // repository. A relative __FILE__ depends on the folder the compiler ran in, so nothing can be
  // derived from it.
  fs::path source(__FILE__);
  if (!source.is_absolute()) return std::nullopt;
  return source.parent_path().parent_path().parent_path().parent_path();
}

// The order here breaks ties: find_port_dirs_now keeps it among builds that rank the same. EC_ROOT
// goes in unchecked, and that function drops it if it isn't a folder.
std::vector<fs::path> port_candidates() {
  std::vector<fs::path> found;
  if (const char* root = std::getenv("EC_ROOT")) found.emplace_back(root);
  if (auto repo = build_time_repository(); repo && is_file(*repo / "tools/rebuild.sh"))
    found.push_back(canonical_or_same(*repo));
  if (fs::path src = data_root() / "src"; is_file(src / "tools/rebuild.sh")) found.push_back(src);
  for (const char* name : {"Desktop", "Developer", "Documents", "Projects", "src", "code", "git"}) {
    std::error_code ec;
    std::vector<fs::path> entries;
    // A folder that is missing or can't be read sets `ec` and just adds nothing; an error halfway
    // keeps the entries found so far.
    for (fs::directory_iterator it(home_dir() / name, ec), end; !ec && it != end;
         it.increment(ec)) {
      const fs::path& entry = it->path();
      if (entry.filename().string().starts_with(".")) continue;
      if (is_dir(entry / "build" / kTitleId)) entries.push_back(entry);
    }
    std::sort(entries.begin(), entries.end());  // directory order is not stable across systems
    found.insert(found.end(), entries.begin(), entries.end());
  }
  return found;
}

// Limits both how far mark_features looks back and how many bytes read_features carries over. A
// feature longer than this would never match, so a longer one in kGameFeatures needs a larger
// value here.
constexpr size_t kLongestFeature = 20;  // "SPURS_JC_JOBLIST_PAR"

bool name_char(char c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_'; }

// Marks the features that end right before a zero byte at or after `from`; bytes before `from`
// are context only (the tail of the previous chunk).
void mark_features(std::string_view bytes, size_t from, uint32_t& found) {
  const char* data = bytes.data();
  for (size_t i = from; i < bytes.size();) {
    const void* hit = std::memchr(data + i, 0, bytes.size() - i);
    if (!hit) break;
    size_t zero = static_cast<const char*>(hit) - data;
    // Counts the name characters right before the zero byte, going backwards, up to the longest
    // feature. The search works from the zero byte because a string's end is certain while its
    // start isn't.
    size_t run = 0;
    while (run < kLongestFeature && run < zero && name_char(data[zero - 1 - run])) ++run;
    // Runs under 6 characters are skipped without a comparison. A feature has to match the end of
    // the run, not all of it, so "X_ABCDEF" would match a feature "ABCDEF". Feature k sets bit k,
    // which limits the table to 32 entries.
    for (size_t k = 0; run >= 6 && k < kGameFeatures.size(); ++k) {
      auto name = kGameFeatures[k];
      if (name.size() <= run && std::string_view(data + zero - name.size(), name.size()) == name)
        found |= uint32_t{1} << k;
    }
    i = zero + 1;
  }
}

std::vector<std::string> feature_names(uint32_t found) {
  std::vector<std::string> names;
  for (size_t k = 0; k < kGameFeatures.size(); ++k)
    if (found & (uint32_t{1} << k)) names.emplace_back(kGameFeatures[k]);
  // Sorted by name, so the result doesn't depend on the order of kGameFeatures.
  std::sort(names.begin(), names.end());
  return names;
}

// Reads the file in chunks, keeping the tail of each chunk as context for the next.
std::vector<std::string> read_features(const fs::path& binary) {
  std::ifstream in(binary, std::ios::binary);
  if (!in) return {};
  uint32_t found = 0;
  std::string buffer;
  std::vector<char> chunk(size_t{1} << 20);
  // The last read usually comes up short and ends the loop, but gcount() still tells how much
  // arrived, and those bytes are scanned first.
  while (in) {
    in.read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
    auto got = static_cast<size_t>(in.gcount());
    if (got == 0) break;
    size_t context = buffer.size();
    buffer.append(chunk.data(), got);
    // The scan for zero bytes starts after the carried bytes, whose own zeros were handled in the
    // last round. With 1 MiB chunks the second buffer holds 1048596 bytes and is scanned from 20.
    mark_features(buffer, context, found);
    // Keeping 20 bytes is enough for a name cut by the chunk border, even a 20-character one whose
    // zero byte is the first byte of the next chunk.
    buffer.erase(0, buffer.size() > kLongestFeature ? buffer.size() - kLongestFeature : 0);
  }
  return feature_names(found);
}

// The path comes first and ends in a line break, so the entries of one binary lie next to each
// other in the cache. "-" stands for a time that couldn't be read.
std::string cache_key(const fs::path& binary, std::optional<uint64_t> time) {
  return s(binary) + "\n" + (time ? std::to_string(*time) : "-");
}

}  // namespace

// A file that wasn't found is written as null, so the object has the same keys for each folder.
Value builds_json(const Builds& b) {
  Value v = Value::object();
  v["root"] = s(b.root);
  v["exe"] = optional_path(b.exe);
  v["ebootElf"] = optional_path(b.ebootElf);
  v["ok"] = b.ok;
  v["missing"] = b.missing;
  v["rebuildSh"] = optional_path(b.rebuildSh);
  v["builtAt"] = b.builtAt;
  return v;
}

// `ok` needs the executable and game/EBOOT.elf; a missing tools/rebuild.sh doesn't affect it.
// `builtAt` is the executable's modification time, or its default when there is no executable.
Builds resolve_builds(const fs::path& root) {
  Builds b;
  b.root = root;
  if (fs::path exe = built_game(root); is_file(exe)) b.exe = exe;
  if (fs::path elf = root / "game/EBOOT.elf"; is_file(elf)) b.ebootElf = elf;
  if (!b.exe) b.missing.push_back(std::string("build/") + kTitleId + "/" + kGameName);
  if (!b.ebootElf) b.missing.push_back("game/EBOOT.elf");
  b.ok = b.missing.empty();
  if (fs::path sh = root / "tools/rebuild.sh"; is_file(sh)) b.rebuildSh = sh;
  if (b.exe) b.builtAt = mtime(*b.exe).value_or(0);
  return b;
}

// Complete builds first, then the newest first; candidates that compare equal keep their order
// (each is inserted after its equals).
std::vector<Builds> find_port_dirs_now() {
  // A complete build from time 50 comes before an incomplete one from time 90; the time decides
  // just between two of the same kind.
  const auto before = [](const Builds& a, const Builds& b) {
    if (a.ok != b.ok) return a.ok;
    return a.builtAt > b.builtAt;
  };
  std::vector<Builds> found;
  std::set<fs::path> seen;
  for (const auto& candidate : port_candidates()) {
    if (!is_dir(candidate)) continue;
    fs::path resolved = canonical_or_same(candidate);
    // Candidates are compared after resolving links, so a folder reached in two ways is listed
    // once, at its first place.
    if (!seen.insert(resolved).second) continue;
    Builds builds = resolve_builds(resolved);
    // std::move makes no more than a reference here, so upper_bound can still read `builds`
    // whichever argument is evaluated first.
    found.insert(std::upper_bound(found.begin(), found.end(), builds, before), std::move(builds));
  }
  return found;
}

// A folder from the settings is returned without a look at the disk, so callers must test it
// themselves, as install_job does with tools/rebuild.sh. Without one, the best-ranked folder that
// is complete or can be rebuilt is taken.
std::optional<fs::path> port_root(const Settings& settings) {
  auto dir = trim(settings.portDir);
  if (!dir.empty()) return fs::path(std::string(dir));
  for (const auto& b : find_port_dirs_now())
    if (b.ok || b.rebuildSh) return b.root;
  return std::nullopt;
}

// Homebrew's folders go first, then the current PATH, then the system's. With "/usr/bin:/x" as the
// current PATH, the part after Homebrew is "/usr/bin:/x:/bin:/usr/sbin:/sbin".
std::string tool_path_from(const Host& host, std::optional<std::string_view> current) {
  std::vector<std::string> dirs = {s(host.homebrew_arm / "bin"), s(host.homebrew_arm / "sbin"),
                                   s(host.homebrew_intel / "bin")};
  if (current) {
    for (size_t start = 0; start <= current->size();) {
      size_t end = current->find(':', start);
      if (end == std::string_view::npos) end = current->size();
      // Empty entries, as in "/a::/b", are dropped; in a PATH they would mean the current folder.
      if (end > start) dirs.emplace_back(current->substr(start, end - start));
      start = end + 1;
    }
  }
  for (const char* dir : {"/usr/bin", "/bin", "/usr/sbin", "/sbin"}) dirs.emplace_back(dir);
  std::string joined;
  std::set<std::string> seen;
  for (const auto& dir : dirs) {
    // The first mention wins, so a folder keeps its earliest place in the search order.
    if (!seen.insert(dir).second) continue;
    // A folder holding ':' cannot be a PATH entry: keep the PATH as it was.
    if (dir.find(':') != std::string::npos) return current ? std::string(*current) : "";
    if (!joined.empty()) joined += ':';
    joined += dir;
  }
  return joined;
}

std::string tool_path(const Host& host) {
  const char* current = std::getenv("PATH");
  return tool_path_from(host, current ? std::optional<std::string_view>(current) : std::nullopt);
}

// Takes the whole content at once, with no context before it. A name at the very end without a
// zero byte after it isn't found.
std::vector<std::string> features_in(std::string_view bytes) {
  uint32_t found = 0;
  mark_features(bytes, 0, found);
  return feature_names(found);
}

// The cache is locked for the lookup and again for the store, but not while the file is read, so a
// large binary doesn't block other users. Two callers may then read the same file at once, and the
// later one stores its result over the other's.
std::vector<std::string> build_features(const fs::path& binary, FeatureCache& cache) {
  auto time = mtime(binary);
  std::string key = cache_key(binary, time);
  auto cached = cache.with([&](auto& map) -> std::optional<std::vector<std::string>> {
    auto it = map.find(key);
    if (it == map.end()) return std::nullopt;
    return it->second;
  });
  if (cached) return *cached;
  auto names = read_features(binary);
  cache.with([&](auto& map) {
    // Entries of older builds of the same binary are stale for good.
    std::string prefix = s(binary) + "\n";
    // The line break that ends the prefix keeps the path "/a/game" from also removing the entries
    // of "/a/game2".
    for (auto it = map.lower_bound(prefix); it != map.end() && it->first.starts_with(prefix);)
      it = map.erase(it);
    map[key] = names;
  });
  return names;
}

}  // namespace ec
