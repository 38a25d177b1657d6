// The disc links in the game's virtual file system and the shader cache folder.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "core/paths.h"
#include "play/game_folders.h"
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
  EXPECT_EQ(read_text(root / "PS3_GAME/USRDIR/EBOOT.BIN"), "boot");
  const ino_t game = inode(root / "PS3_GAME"), sfb = inode(root / "PS3_DISC.SFB");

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
  fs::remove(disc_b / "PS3_DISC.SFB");
  for (const char* name : {"PS3_GAME", "PS3_DISC.SFB"}) {
    fs::remove(root / name);
    fs::create_symlink(disc_a / name, root / name);
  }
  ASSERT_OK(link_vfs(root, disc_b));
  EXPECT_EQ(fs::read_symlink(root / "PS3_GAME"), disc_b / "PS3_GAME");
  EXPECT_FALSE(fs::exists(fs::symlink_status(root / "PS3_DISC.SFB")));

  // A right link whose target went missing stays as it is.
  fs::create_symlink(disc_b / "PS3_DISC.SFB", root / "PS3_DISC.SFB");
  ASSERT_OK(link_vfs(root, disc_b));
  EXPECT_EQ(fs::read_symlink(root / "PS3_DISC.SFB"), disc_b / "PS3_DISC.SFB");
}

TEST_F(DiscLinks, ARelativeDiscRootIsLinkedAbsolutely) {
  const fs::path here = fs::current_path();
  fs::current_path(dir.path());
  auto linked = link_vfs(root, "Volumes/EMBER A");
  fs::current_path(here);
  ASSERT_OK(linked);
  EXPECT_EQ(fs::read_symlink(root / "PS3_GAME"), disc_a / "PS3_GAME");
}

TEST_F(DiscLinks, AnythingRealInTheWayIsRefusedAndKept) {
  write_text(root / "PS3_GAME/USRDIR/save.dat", "the player's");
  EXPECT_ERROR(link_vfs(root, disc_a), (root / "PS3_GAME").string() +
                                           ": in the way of the disc link (not a link; move it)");
  EXPECT_EQ(read_text(root / "PS3_GAME/USRDIR/save.dat"), "the player's");

  fs::remove_all(root / "PS3_GAME");
  write_text(root / "PS3_DISC.SFB", "a file");
  EXPECT_ERROR(link_vfs(root, disc_a), (root / "PS3_DISC.SFB").string() +
                                           ": in the way of the disc link (not a link; move it)");
  EXPECT_EQ(read_text(root / "PS3_DISC.SFB"), "a file");
  EXPECT_EQ(fs::read_symlink(root / "PS3_GAME"), disc_a / "PS3_GAME") << "the first link is made";
}

TEST_F(DiscLinks, ARootThatCannotBeMadeNamesItself) {
  write_text(dir / "play/dev_hdd0", "a file where a folder belongs");
  auto linked = link_vfs(root, disc_a);
  ASSERT_FALSE(linked);
  EXPECT_TRUE(linked.error().starts_with(root.string() + ": ")) << linked.error();
}

class ShaderCacheTest : public ::testing::Test {
 protected:
  ShaderCacheTest() {
    // No other game on this machine counts: the process search finds none.
    write_text(dir / "bin/pgrep", "#!/bin/sh\nexit 1\n");
    fs::permissions(dir / "bin/pgrep", fs::perms::owner_all);
  }

  TempDir dir;
  EnvVar home{"HOME", (dir / "home").string()};
  EnvVar path{"PATH", (dir / "bin").string() + ":/usr/bin:/bin"};

  static Settings with_extra(std::string extra) {
    Settings st;
    st.extraEnv = std::move(extra);
    return st;
  }
};

TEST_F(ShaderCacheTest, FolderFromTheExtraLinesElseTheSetting) {
  struct Case {
    Settings settings;
    std::optional<fs::path> folder;
  };
  Settings off;
  off.shaderCache = false;
  Settings moved_play = with_extra("PS3PORT_MSL_CACHE=msl");
  moved_play.playDir = "/games/ember";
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
  EXPECT_EQ(shader_cache_json(shader_cache_info(Settings{})).dump(),
            R"({"path":")" + cache.string() + R"(","bytes":0,"files":0})");
  write_text(cache / "a.metallib", "12345");
  write_text(cache / "sub/b.metallib", "678");
  const ShaderCache info = shader_cache_info(Settings{});
  EXPECT_EQ(info.bytes, 8u);
  EXPECT_EQ(info.files, 2u);

  AppState state;
  auto cleared = clear_shader_cache(state);
  ASSERT_OK(cleared);
  EXPECT_FALSE(fs::exists(cache));
  EXPECT_EQ(cleared->files, 0u);
  EXPECT_EQ(cleared->path, cache);
  ASSERT_OK(clear_shader_cache(state));  // nothing there: fine

  Settings off;
  off.shaderCache = false;
  ASSERT_OK(write_settings(off));
  EXPECT_EQ(shader_cache_json(shader_cache_info(off)).dump(),
            R"({"path":null,"bytes":0,"files":0})");
}

TEST_F(ShaderCacheTest, ClearRemovesAMovedCacheAndNothingWhileTheGameRuns) {
  const fs::path moved = dir / "elsewhere/msl";
  write_text(moved / "x.metallib", "x");
  write_text(data_root() / "shader-cache/y.metallib", "y");
  ASSERT_OK(write_settings(with_extra("PS3PORT_MSL_CACHE=" + moved.string())));

  AppState state;
  state.game_pid.set(12345);
  EXPECT_ERROR(clear_shader_cache(state),
               "the game is running: close it before clearing the shader cache");
  EXPECT_TRUE(fs::exists(moved / "x.metallib"));

  state.game_pid.set(std::nullopt);
  auto cleared = clear_shader_cache(state);
  ASSERT_OK(cleared);
  EXPECT_FALSE(fs::exists(moved));
  EXPECT_TRUE(fs::exists(dir / "elsewhere"));
  EXPECT_TRUE(fs::exists(data_root() / "shader-cache/y.metallib")) << "only the cache in use goes";
}

}  // namespace
}  // namespace ec
