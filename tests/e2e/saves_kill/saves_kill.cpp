// Kills a child with SIGKILL at random moments while it writes slots, restores backups, imports
// archives and deletes backups in a loop, hundreds of times. After each kill: the slot is one of
// the complete versions it can hold (or, on the two-rename path, its old tree waits beside it);
// after the next change's recovery the slot is always there and whole, no staging folder is
// left, and every listed backup is whole. Prints what it tried and what it found.
//
//   saves_kill [max kills] [max seconds]     (default 300 kills, 20 seconds)
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "saves/archive.h"
#include "saves/backups.h"
#include "saves/guard.h"
#include "saves/tree.h"
#include "saves/write_slot.h"
#include "support/temp_dir.h"
#include "util/files.h"
#include "util/time.h"

namespace fs = std::filesystem;
using namespace ec;

namespace {

constexpr const char* kSlot = "BLUS47001A";
using Files = std::map<std::string, std::string>;

// A complete version of the slot: every file carries the version's tag.
Files version(const std::string& tag) {
  Files files;
  files["PARAM.SFO"] = "sfo " + tag;
  files["PARAM.PFD"] = "SAVE.DAT\n";
  files["SAVE.DAT"] = tag + std::string(256 * 1024, static_cast<char>('a' + tag.size() % 26));
  for (int i = 0; i < 24; ++i) files["PART" + std::to_string(i) + ".DAT"] = tag + " part";
  files["ICON0.PNG"] = "icon " + tag;
  return files;
}

void write_tree(const fs::path& folder, const Files& files) {
  for (const auto& [rel, content] : files) {
    fs::create_directories((folder / rel).parent_path());
    if (!write_atomic(folder / rel, content)) std::abort();
  }
}

Files read_tree(const fs::path& folder) {
  Files files;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
    if (it->is_regular_file() && !it->is_symlink())
      files[fs::relative(it->path(), folder).generic_string()] = read_file(it->path()).value_or("");
  return files;
}

struct World {
  test::TempDir dir;
  Locations where{dir / "play/savedata", dir / "rpcs3/dev_hdd0", dir / "backups"};
  std::vector<std::string> tags{"origin", "written-1", "written-2", "restored", "imported"};
  std::map<std::string, Files> versions;
  fs::path source_1 = dir / "sources/1" / kSlot;
  fs::path source_2 = dir / "sources/2" / kSlot;
  fs::path archive = dir / "archive.zip";
  std::string backup_id;

  World() {
    for (const auto& tag : tags) versions[tag] = version(tag);
    write_tree(source_1, versions["written-1"]);
    write_tree(source_2, versions["written-2"]);
    // The backup to restore and the archive to import, each of a version of their own.
    write_tree(where.port / kSlot, versions["restored"]);
    auto made = create_backup(where, Side::Port, "", std::nullopt, "manual", 1000);
    if (!made || !*made) std::abort();
    backup_id = (*made)->id;
    fs::remove_all(where.port / kSlot);
    write_tree(where.port / kSlot, versions["imported"]);
    if (!export_zip(where, std::nullopt, archive, 1000)) std::abort();
    fs::remove_all(where.port / kSlot);
    write_tree(where.port / kSlot, versions["origin"]);
  }

  // Which version the tree is; "" for none (a mix, or missing files).
  std::string which(const fs::path& folder) const {
    const Files files = read_tree(folder);
    for (const auto& [tag, want] : versions)
      if (files == want) return tag;
    return "";
  }
};

// The child's endless round of changes; it never returns.
[[noreturn]] void churn(const World& w, unsigned seed, bool two_renames) {
  if (two_renames) {
    ::setenv("EC_TEST_NO_EXCHANGE", "1", 1);
    // The slot is missing between the two renames: make that instant long enough to be hit.
    ::setenv("EC_TEST_SWAP_PAUSE_US", "3000", 1);
  }
  std::mt19937 rng(seed);
  for (;;) {
    const uint64_t now = now_secs();
    switch (rng() % 5) {
      case 0:
        (void)write_slot(w.where, Side::Port, "", kSlot, w.source_1, Side::Port);
        break;
      case 1:
        (void)write_slot(w.where, Side::Port, "", kSlot, w.source_2, Side::Port);
        break;
      case 2:
        (void)restore_backup(w.where, w.backup_id, std::nullopt, now);
        break;
      case 3:
        (void)import_zip(w.where, w.archive, now);
        break;
      case 4:
        // Keep the backups from piling up: delete the ones the changes made.
        for (const BackupMeta& b : list_backups(w.where))
          if (b.id != w.backup_id) (void)delete_backup(w.where, b.id);
        break;
    }
  }
}

bool is_staging(const std::string& name) {
  return name.starts_with('.') &&
         (name.ends_with(".incoming") || name.ends_with(".previous") ||
          name.ends_with(".deleted") || name.ends_with(".partial") || name.starts_with(".import-"));
}

std::vector<std::string> staging_in(const fs::path& folder) {
  std::vector<std::string> found;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
    if (is_staging(it->path().filename().string())) found.push_back(it->path().filename().string());
  return found;
}

struct Tally {
  int kills = 0, by_exchange = 0, by_renames = 0;
  std::map<std::string, int> found_after_kill;  // the slot's version right after the kill
  int slot_absent_previous_kept = 0;            // the two-rename window, old tree beside it
  int staging_after_kill = 0;                   // rounds with a staging folder left by the kill
  int backups_checked = 0;
  int failures = 0;
  int failed_rounds = 0;
};

void failure(Tally& t, const std::string& what) {
  ++t.failures;
  std::fprintf(stderr, "kill %d: %s\n", t.kills, what.c_str());
}

void check_round(const World& w, Tally& t, bool two_renames) {
  const int failures_before = t.failures;
  const fs::path slot = w.where.port / kSlot;
  const std::string now_is = w.which(slot);
  if (!now_is.empty()) {
    ++t.found_after_kill[now_is];
  } else if (!fs::exists(slot) && two_renames &&
             !w.which(previous_dir(w.where.port, kSlot)).empty()) {
    ++t.slot_absent_previous_kept;
  } else {
    failure(t, fs::exists(slot) ? "the slot is a mix of versions" : "the slot is gone");
  }
  if (!staging_in(w.where.port).empty() || !staging_in(w.where.backups).empty())
    ++t.staging_after_kill;

  // The next change: its guard recovers before it runs.
  AppState state;
  auto next = with_saves(
      state, [](const SavesCall&) -> Result<Value> { return Value(nullptr); }, [] { return false; },
      [&] {
        return SavesCall{w.where, now_secs()};
      });
  if (!next) failure(t, "the next change failed: " + next.error());
  if (w.which(slot).empty()) failure(t, "after recovery the slot is not whole");
  for (const auto& name : staging_in(w.where.port)) failure(t, "left in the save folder: " + name);
  for (const auto& name : staging_in(w.where.backups)) failure(t, "left in the backups: " + name);
  for (const BackupMeta& b : list_backups(w.where)) {
    ++t.backups_checked;
    if (w.which(w.where.backups / b.id / "savedata" / kSlot).empty())
      failure(t, "backup " + b.id + " is not whole");
  }
  if (t.failures > failures_before) ++t.failed_rounds;
}

}  // namespace

int main(int argc, char** argv) {
  const int max_kills = argc > 1 ? std::atoi(argv[1]) : 300;
  const int max_seconds = argc > 2 ? std::atoi(argv[2]) : 20;
  World w;
  Tally t;
  std::mt19937 rng(std::random_device{}());
  const auto start = std::chrono::steady_clock::now();
  const auto until = start + std::chrono::seconds(max_seconds);
  bool can_force_renames = false;
#ifdef EC_TEST_HOOKS
  can_force_renames = true;
#endif
  while (t.kills < max_kills && std::chrono::steady_clock::now() < until) {
    const bool two_renames = can_force_renames && t.kills % 2 == 1;
    const unsigned seed = static_cast<unsigned>(rng());
    const pid_t child = ::fork();
    if (child < 0) {
      std::perror("fork");
      return 2;
    }
    if (child == 0) churn(w, seed, two_renames);
    // A random moment: anywhere in the first few operations of the child.
    std::this_thread::sleep_for(std::chrono::microseconds(rng() % 40000));
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    ++t.kills;
    ++(two_renames ? t.by_renames : t.by_exchange);
    check_round(w, t, two_renames);
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

  std::printf("kills: %d in %.1f s (%d with the one-step exchange, %d with two renames%s)\n",
              t.kills, seconds, t.by_exchange, t.by_renames,
              can_force_renames ? "" : ": this build has no test hooks");
  std::printf("right after the kill, the slot was:\n");
  for (const auto& [tag, count] : t.found_after_kill)
    std::printf("  complete, version \"%s\": %d\n", tag.c_str(), count);
  std::printf("  absent with its old tree kept as .previous (two renames): %d\n",
              t.slot_absent_previous_kept);
  std::printf("rounds with staging folders left by the kill: %d\n", t.staging_after_kill);
  std::printf(
      "after the next change: slot whole and no staging left in %d of %d rounds; "
      "%d backups checked whole\n",
      t.kills - t.failed_rounds, t.kills, t.backups_checked);
  std::printf("failures: %d\n", t.failures);
  return t.failures == 0 && t.kills > 0 ? 0 : 1;
}
