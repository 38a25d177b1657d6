// The disc links in the game's virtual file system and the shader cache folder.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <vector>

#include "core/paths.h"
#include "play/game_folders.h"
#include "saves/locations.h"
#include "support/expect.h"
#include "support/temp_dir.h"

namespace ec {
namespace {

namespace fs = std::filesystem;
using test::EnvVar;
using test::read_text;
using test::TempDir;
using test::write_text;

class DiscLinks : public ::testing::Test {
 protected:
  DiscLinks() {
    for (const fs::path& disc : {disc_a, disc_b}) {
      write_text(disc / "PS3_GAME/USRDIR/EBOOT.BIN", "boot");
      write_text(disc / "PS3_DISC.SFB", "sfb");
    }
  }

  // Reads the inode of the link itself, since lstat() does not follow it, and gives 0 if nothing
  // is there. A link that was removed and made again would normally show another number.
  static ino_t inode(const fs::path& link) {
    struct stat st {};
    return ::lstat(link.c_str(), &st) == 0 ? st.st_ino : 0;
  }

  TempDir dir;
  fs::path root = vfs_for(dir / "play");
  fs::path disc_a = dir / "Volumes/EMBER A";
  fs::path disc_b = dir / "Volumes/EMBER B";
};

TEST_F(DiscLinks, LinksBothNamesAndLeavesRightLinksAlone) {
  ASSERT_OK(link_vfs(root, disc_a));
  EXPECT_EQ(fs::read_symlink(root / "PS3_GAME"), disc_a / "PS3_GAME");
  EXPECT_EQ(fs::read_symlink(root / "PS3_DISC.SFB"), disc_a / "PS3_DISC.SFB");
  // Reading a file through the link proves that it leads somewhere, not just that it holds the
  // right text.
  EXPECT_EQ(read_text(root / "PS3_GAME/USRDIR/EBOOT.BIN"), "boot");
  const ino_t game = inode(root / "PS3_GAME"), sfb = inode(root / "PS3_DISC.SFB");

  // The second call finds both links pointing where they should and must leave them alone; the
  // inodes noted above tell whether it did.
  ASSERT_OK(link_vfs(root, disc_a));
  EXPECT_EQ(inode(root / "PS3_GAME"), game) << "a right link is not made again";
  EXPECT_EQ(inode(root / "PS3_DISC.SFB"), sfb);
}

TEST_F(DiscLinks, AnotherDiscReplacesBothLinksAndStaleLinksGo) {
  ASSERT_OK(link_vfs(root, disc_a));
  ASSERT_OK(link_vfs(root, disc_b));
  EXPECT_EQ(fs::read_symlink(root / "PS3_GAME"), disc_b / "PS3_GAME");
  EXPECT_EQ(fs::read_symlink(root / "PS3_DISC.SFB"), disc_b / "PS3_DISC.SFB");
  EXPECT_TRUE(fs::exists(disc_a / "PS3_GAME/USRDIR/EBOOT.BIN")) << "the old disc is untouched";

  // Links left dangling by a disc that is gone; the new disc has no PS3_DISC.SFB.
  fs::remove_all(disc_a);
  // Without this file the new disc offers no target for the second link, so the stale one has to
  // be removed, not pointed elsewhere.
  fs::remove(disc_b / "PS3_DISC.SFB");
  for (const char* name : {"PS3_GAME", "PS3_DISC.SFB"}) {
    // remove() takes away the link and not its target, which makes room for one that points into
    // the deleted disc.
    fs::remove(root / name);
    fs::create_symlink(disc_a / name, root / name);
  }
  ASSERT_OK(link_vfs(root, disc_b));
  EXPECT_EQ(fs::read_symlink(root / "PS3_GAME"), disc_b / "PS3_GAME");
  // symlink_status() looks at the link itself. A plain exists() follows it and would report a
  // dangling link as missing, hiding one that was left behind.
  EXPECT_FALSE(fs::exists(fs::symlink_status(root / "PS3_DISC.SFB")));

  // A right link whose target went missing stays as it is.
  fs::create_symlink(disc_b / "PS3_DISC.SFB", root / "PS3_DISC.SFB");
  // The target is missing just as before, but this link already names the right path. What decides
  // is where a link points, not whether its target exists.
  ASSERT_OK(link_vfs(root, disc_b));
  EXPECT_EQ(fs::read_symlink(root / "PS3_DISC.SFB"), disc_b / "PS3_DISC.SFB");
}

TEST_F(DiscLinks, ARelativeDiscRootIsLinkedAbsolutely) {
  // The working folder belongs to the whole process, so it is put back before the result is
  // checked: a failed assertion returns at once and would leave later tests in the temporary
  // folder.
  const fs::path here = fs::current_path();
  fs::current_path(dir.path());
  auto linked = link_vfs(root, "Volumes/EMBER A");
  fs::current_path(here);
  ASSERT_OK(linked);
  EXPECT_EQ(fs::read_symlink(root / "PS3_GAME"), disc_a / "PS3_GAME");
}

TEST_F(DiscLinks, AnythingRealInTheWayIsRefusedAndKept) {
  // A real folder stands where the first link belongs. Replacing it would destroy the player's
  // file, so the call must fail and leave it there.
  write_text(root / "PS3_GAME/USRDIR/save.dat", "the player's");
  EXPECT_ERROR(link_vfs(root, disc_a), (root / "PS3_GAME").string() +
                                           ": in the way of the disc link (not a link; move it)");
  EXPECT_EQ(read_text(root / "PS3_GAME/USRDIR/save.dat"), "the player's");

  // With the first name free again, the obstacle moves to the second one, this time as a plain
  // file.
  fs::remove_all(root / "PS3_GAME");
  write_text(root / "PS3_DISC.SFB", "a file");
  EXPECT_ERROR(link_vfs(root, disc_a), (root / "PS3_DISC.SFB").string() +
                                           ": in the way of the disc link (not a link; move it)");
  EXPECT_EQ(read_text(root / "PS3_DISC.SFB"), "a file");
  // The links are made one after the other and a failure does not undo the earlier one, so a
  // refused call can leave the root half linked.
  EXPECT_EQ(fs::read_symlink(root / "PS3_GAME"), disc_a / "PS3_GAME") << "the first link is made";
}

TEST_F(DiscLinks, ARootThatCannotBeMadeNamesItself) {
  // A plain file in place of a parent folder keeps the root from being created.
  write_text(dir / "play/dev_hdd0", "a file where a folder belongs");
  auto linked = link_vfs(root, disc_a);
  ASSERT_FALSE(linked);
  // The message has to open with the root's path; the reason after it is left unchecked.
  EXPECT_TRUE(linked.error().starts_with(root.string() + ": ")) << linked.error();
}

// Gives the shader cache tests their own HOME and a search path that starts with a folder of fake
// tools. As dir is declared before the two variables, it exists when their values are built from
// it.
class ShaderCacheTest : public ::testing::Test {
 protected:
  ShaderCacheTest() {
    // No other game on this machine counts: the process search finds none.
    write_text(dir / "bin/pgrep", "#!/bin/sh\nexit 1\n");
    // The script needs the execute permission, or the search along PATH would pass over it and
    // reach the system's pgrep.
    fs::permissions(dir / "bin/pgrep", fs::perms::owner_all);
  }

  TempDir dir;
  EnvVar home{"HOME", (dir / "home").string()};
  EnvVar path{"PATH", (dir / "bin").string() + ":/usr/bin:/bin"};

  // Default settings apart from the extra environment lines, which are the part these tests vary.
  static Settings with_extra(std::string extra) {
    Settings st;
    st.extraEnv = std::move(extra);
    return st;
  }
};

TEST_F(ShaderCacheTest, FolderFromTheExtraLinesElseTheSetting) {
  // An empty folder stands for no cache at all.
  struct Case {
    Settings settings;
    std::optional<fs::path> folder;
  };
  Settings off;
  off.shaderCache = false;
  Settings moved_play = with_extra("PS3PORT_MSL_CACHE=msl");
  moved_play.playDir = "/games/ember";
  // The value 0 and an empty value both switch the cache off. A line that starts with "#" is
  // ignored, and of two lines for the same variable the last one counts, without its quotes. A
  // relative folder is taken from the play folder if one is set and from the data folder
  // otherwise: "msl" becomes /games/ember/msl in the last case.
  const Case cases[] = {
      {Settings{}, data_root() / "shader-cache"},
      {off, std::nullopt},
      {with_extra("PS3PORT_MSL_CACHE=0"), std::nullopt},
      {with_extra("PS3PORT_MSL_CACHE="), std::nullopt},
      {with_extra("PS3PORT_MSL_CACHE=/fast/msl\n# PS3PORT_MSL_CACHE=/other"),
       fs::path("/fast/msl")},
      {with_extra("PS3PORT_MSL_CACHE=/a\nPS3PORT_MSL_CACHE=\"/b\""), fs::path("/b")},
      {with_extra("PS3PORT_MSL_CACHE=msl"), data_root() / "msl"},
      {moved_play, fs::path("/games/ember/msl")},
  };
  for (const auto& c : cases)
    EXPECT_EQ(shader_cache_dir(c.settings), c.folder) << c.settings.extraEnv;
  off.extraEnv = "PS3PORT_MSL_CACHE=/fast/msl";
  EXPECT_EQ(shader_cache_dir(off), fs::path("/fast/msl")) << "the extra line wins over the switch";
}

TEST_F(ShaderCacheTest, InfoCountsFilesAndClearRemovesTheFolder) {
  const fs::path cache = data_root() / "shader-cache";
  // A cache folder that does not exist yet is no error: its path is reported with zero bytes and
  // files.
  EXPECT_EQ(shader_cache_json(shader_cache_info(Settings{})).dump(),
            R"({"path":")" + cache.string() + R"(","bytes":0,"files":0})");
  write_text(cache / "a.metallib", "12345");
  write_text(cache / "sub/b.metallib", "678");
  // Files in subfolders count too: 5 bytes and 3 bytes make 8 in 2 files.
  const ShaderCache info = shader_cache_info(Settings{});
  EXPECT_EQ(info.bytes, 8u);
  EXPECT_EQ(info.files, 2u);

  AppState state;
  // clear_shader_cache() takes no settings and goes by the saved ones. Nothing has been saved
  // here, so the default folder is cleared. What it returns describes the cache after the
  // clearing.
  auto cleared = clear_shader_cache(state);
  ASSERT_OK(cleared);
  EXPECT_FALSE(fs::exists(cache));
  EXPECT_EQ(cleared->files, 0u);
  EXPECT_EQ(cleared->path, cache);
  ASSERT_OK(clear_shader_cache(state));  // nothing there: fine

  Settings off;
  off.shaderCache = false;
  ASSERT_OK(write_settings(off));
  // With the cache switched off the path is null in the JSON, not an empty string.
  EXPECT_EQ(shader_cache_json(shader_cache_info(off)).dump(),
            R"({"path":null,"bytes":0,"files":0})");
}

TEST_F(ShaderCacheTest, ClearRemovesAMovedCacheAndNothingWhileTheGameRuns) {
  const fs::path moved = dir / "elsewhere/msl";
  write_text(moved / "x.metallib", "x");
  write_text(data_root() / "shader-cache/y.metallib", "y");
  // The moved folder has to be saved first, because the clearing works from the settings file.
  ASSERT_OK(write_settings(with_extra("PS3PORT_MSL_CACHE=" + moved.string())));

  AppState state;
  // The fake pgrep finds no process, so the stored process number alone must be enough to refuse.
  state.game_pid.set(12345);
  EXPECT_ERROR(clear_shader_cache(state),
               "the game is running: close it before clearing the shader cache");
  EXPECT_TRUE(fs::exists(moved / "x.metallib"));

  // Once the number is gone the same call succeeds, which shows that nothing else was holding it
  // back.
  state.game_pid.set(std::nullopt);
  auto cleared = clear_shader_cache(state);
  ASSERT_OK(cleared);
  EXPECT_FALSE(fs::exists(moved));
  // The cache folder goes, but its parent stays.
  EXPECT_TRUE(fs::exists(dir / "elsewhere"));
  EXPECT_TRUE(fs::exists(data_root() / "shader-cache/y.metallib")) << "only the cache in use goes";
}

// A machine with saves on both sides, backups, the launcher's own files, another application's
// files and another game's saves; the cache line of the extra variables names one folder.
class ShaderCacheClear : public ShaderCacheTest {
 protected:
  ShaderCacheClear() {
    // The folders are set before save_locations() is called, since it works out the places of the
    // saves from these settings.
    settings.playDir = play.string();
    settings.portDir = port.string();
    const Locations saves = save_locations(settings);
    kept = {
        saves.port / "BLUS47001-SLOT0/PARAM.SFO",
        saves.port / "BLUS47001-SLOT0/SAVE.DAT",
        rpcs3_savedata(saves, "00000001") / "BLUS47001-SLOT0/PARAM.SFO",
        rpcs3_savedata(saves, "00000001") / "BLUS30999-OTHER/PARAM.SFO",
        saves.backups / "20240309-070500/meta.json",
        saves.backups / "20240309-070500/port/BLUS47001-SLOT0/PARAM.SFO",
        play / "last.log",
        port / "build/BLUS47001/EmberCrownRecomp",
        support / "other-app/prefs.plist",
        other_game / "SLOT/PARAM.SFO",
    };
    for (const auto& file : kept) write_text(file, "kept");
    // These folders have to exist because some cases below step through them with "..", and the
    // links give other names for protected folders.
    fs::create_directories(data_root() / "shader-cache");
    fs::create_directories(play / "dev_hdd1/cache");
    fs::create_directories(dir / "links");
    fs::create_symlink(home_dir(), dir / "links/home");
    fs::create_symlink(support, dir / "links/support");
  }

  // Checks the content of the files and not just that they exist. The last line reads the settings
  // back, so the caller must have saved the current ones first; a lost launcher.json would show
  // there.
  void expect_all_kept(const std::string& why) const {
    for (const auto& file : kept) EXPECT_EQ(read_text(file), "kept") << file << " after " << why;
    EXPECT_EQ(load_settings_file().extraEnv, settings.extraEnv) << "launcher.json, after " << why;
  }

  // The base class is built first, so dir and HOME are ready when these paths are made from them.
  fs::path play = dir / "games/ember";
  fs::path port = dir / "port";
  fs::path support = home_dir() / "Library/Application Support";
  fs::path other_game = dir / "other game/saves";
  std::vector<fs::path> kept;
  Settings settings;
};

TEST_F(ShaderCacheClear, RefusesEveryFolderThatIsNotCacheBeforeRemovingAnything) {
  const Locations saves = save_locations(settings);
  const std::string home = home_dir().string();
  const std::string relative =
      ": not cleared: PS3PORT_MSL_CACHE names a relative folder; "
      "give it as a full path";
  // The folder is written as a user would type it, and the error must repeat it in that form even
  // where the check follows links or "..".
  struct Case {
    std::string folder;
    std::string error;
  };
  // A relative folder is refused whatever it leads to. For the others the message tells how the
  // folder relates to something protected: it is that place, holds it or lies inside it. The two
  // cases under links show that another name for a folder does not get past the check. The last
  // case is in no known place and is recognised by the PARAM.SFO found within it.
  const Case cases[] = {
      {".", "." + relative},
      {"..", ".." + relative},
      {"dev_hdd1/../..", "dev_hdd1/../.." + relative},
      {home, home + ": not cleared: it is your home folder"},
      {home + "/", home + "/: not cleared: it is your home folder"},
      {support.string(), support.string() + ": not cleared: it holds the launcher's data folder (" +
                             data_root().string() + ")"},
      {(data_root() / "shader-cache/..").string(),
       (data_root() / "shader-cache/..").string() +
           ": not cleared: it is the launcher's data folder"},
      {play.string(), play.string() + ": not cleared: it is the game data folder"},
      {(play / "dev_hdd1/../dev_hdd0").string(), (play / "dev_hdd1/../dev_hdd0").string() +
                                                     ": not cleared: it holds the game's saves (" +
                                                     saves.port.string() + ")"},
      {saves.port.string(), saves.port.string() + ": not cleared: it is the game's saves"},
      {(saves.port / "BLUS47001-SLOT0").string(),
       (saves.port / "BLUS47001-SLOT0").string() +
           ": not cleared: it lies inside the game's saves (" + saves.port.string() + ")"},
      {rpcs3_savedata(saves, "00000001").string(),
       rpcs3_savedata(saves, "00000001").string() +
           ": not cleared: it lies inside RPCS3's saves (" + saves.rpcs3.string() + ")"},
      {rpcs3_dir().string(), rpcs3_dir().string() + ": not cleared: it is RPCS3's folder"},
      {saves.backups.string(), saves.backups.string() + ": not cleared: it is the save backups"},
      {port.string(), port.string() + ": not cleared: it is the port folder"},
      {(dir / "links/home").string(),
       (dir / "links/home").string() + ": not cleared: it is your home folder"},
      {(dir / "links/support/ember-crown-recomp").string(),
       (dir / "links/support/ember-crown-recomp").string() +
           ": not cleared: it is the launcher's data folder"},
      {other_game.string(), other_game.string() + ": not cleared: it holds saves or game data (" +
                                (other_game / "SLOT/PARAM.SFO").string() + ")"},
  };
  AppState state;
  for (const auto& c : cases) {
    settings.extraEnv = "PS3PORT_MSL_CACHE=" + c.folder;
    // Saved anew in each round, as the clearing reads the folder from the file and not from this
    // object.
    ASSERT_OK(write_settings(settings));
    EXPECT_ERROR(clear_shader_cache(state), c.error);
    // Checking after each refusal ties a lost file to the folder that caused it.
    expect_all_kept(c.folder);
  }
  // Asked of the check alone: a clear that went wrong here would empty the machine.
  EXPECT_EQ(not_a_cache("/", settings), "/: not cleared: it is the root folder");
  EXPECT_EQ(not_a_cache("/tmp/..", settings), "/tmp/..: not cleared: it is the root folder");
}

TEST_F(ShaderCacheClear, ClearsACacheBesideTheSavesAndOnlyIt) {
  // The first two lie inside the data folder and the play folder, which is allowed: those may not
  // be cleared themselves, but a cache within them may. For the saves even a folder inside is
  // refused, as the cases above show.
  const fs::path cases[] = {data_root() / "shader-cache", play / "dev_hdd1/msl", dir / "fast/msl"};
  AppState state;
  for (const auto& cache : cases) {
    write_text(cache / "a/x.metallib", "x");
    settings.extraEnv = "PS3PORT_MSL_CACHE=" + cache.string();
    ASSERT_OK(write_settings(settings));
    auto cleared = clear_shader_cache(state);
    ASSERT_OK(cleared);
    EXPECT_FALSE(fs::exists(cache)) << cache;
    EXPECT_EQ(cleared->path, cache);
    // Clearing must take nothing beyond the cache, though two of these folders have protected
    // files close by.
    expect_all_kept(cache.string());
  }
}

}  // namespace
}  // namespace ec
