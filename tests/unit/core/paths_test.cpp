/*
 * Pins the paths derived from HOME, EC_KEYS and the play folder setting, on made-up roots.
 */
#include <gtest/gtest.h>

#include "core/paths.h"
#include "core/settings.h"
#include "support/temp_dir.h"

namespace ec {
namespace {

TEST(Paths, FollowHomeAndTheKeysVariable) {
  {
    test::EnvVar home("HOME", "/h");
    // An empty EC_KEYS counts as unset, so the path under the data root is used.
    test::EnvVar keys("EC_KEYS", "");
    EXPECT_EQ(data_root(), "/h/Library/Application Support/ember-crown-recomp");
    EXPECT_EQ(keys_path(), "/h/Library/Application Support/ember-crown-recomp/keys/self_keys.txt");
    EXPECT_EQ(rpcs3_dir(), "/h/Library/Application Support/rpcs3");
    EXPECT_EQ(install_log_path().filename(), "install.log");
    EXPECT_EQ(reports_dir().filename(), "reports");
  }
  {
    // Without HOME the data root becomes relative to the current folder.
    test::EnvVar home("HOME", std::nullopt);
    test::EnvVar keys("EC_KEYS", "/k.txt");
    EXPECT_EQ(data_root(), "./Library/Application Support/ember-crown-recomp");
    EXPECT_EQ(keys_path(), "/k.txt");
  }
}

TEST(Paths, PlayFolderFromSettings) {
  test::EnvVar home("HOME", "/h");
  Settings s;
  EXPECT_EQ(play_dir(s), data_root());
  // Spaces around the folder are trimmed; the default above falls back to the data root.
  s.playDir = " /games ";
  EXPECT_EQ(play_dir(s), "/games");
  EXPECT_EQ(vfs_for("/games"), "/games/dev_hdd0/disc/BLUS47001");
  EXPECT_EQ(built_game("/p"), "/p/build/BLUS47001/EmberCrownRecomp");
}

}  // namespace
}  // namespace ec
