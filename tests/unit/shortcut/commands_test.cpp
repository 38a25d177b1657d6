// `create_play_shortcut` on a temporary HOME: the bundle on the Desktop and its Finder icon.
#include "shortcut/commands_shortcut.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "app_icon/app_icon.h"
#include "core/app.h"
#include "core/settings.h"
#include "icon/png.h"
#include "shortcut/bundle.h"
#include "support/expect.h"
#include "support/rgba.h"
#include "support/temp_dir.h"

namespace ec {
namespace {
namespace fs = std::filesystem;

// Member order matters here: `dir` comes first because the paths and HOME below are built from it,
// and `app` comes last, so it is constructed with HOME already pointing into the temporary
// directory.
class PlayShortcut : public ::testing::Test {
 protected:
  test::TempDir dir;
  test::EnvVar home{"HOME", (dir / "home").string()};
  fs::path launcher = dir / "Ember Crown Launcher.app";
  fs::path bundle = dir / "home/Desktop/Play Ember Crown.app";
  App app;

  void SetUp() override {
    fs::create_directories(launcher / "Contents/MacOS");
    test::write_text(launcher / "Contents/Resources/icon.icns", "the launcher's icon");
  }

  // A disc with an icon, and the game icon setting as given.
  void use_disc(bool game_icon) {
    const fs::path disc = dir / "disc";
    test::write_text(disc / "PS3_GAME/PARAM.SFO", "");
    test::write_text(disc / "PS3_GAME/ICON0.PNG",
                     icon::encode_png(test::solid(32, 32, {200, 40, 40, 255})).value());
    Settings settings;
    settings.discPath = disc.string();
    settings.gameIcon = game_icon;
    ASSERT_OK(write_settings(settings));
  }
};

TEST_F(PlayShortcut, NeedsTheLauncherBundle) {
  EXPECT_ERROR(create_play_shortcut(app, std::nullopt),
               "the launcher is not running from an .app (development build)");
  // The Desktop folder does not exist beforehand, so its absence shows that the refusal comes
  // before anything is created.
  EXPECT_FALSE(fs::exists(dir / "home/Desktop"));
}

TEST_F(PlayShortcut, WritesTheBundleOnTheDesktopTwice) {
  // The second run meets the bundle left by the first and must accept it as its own rather than
  // report the name as taken.
  for (int run = 0; run < 2; ++run) {
    auto made = create_play_shortcut(app, launcher);
    ASSERT_OK(made);
    EXPECT_EQ(*made, bundle);
  }
  EXPECT_EQ(test::read_text(bundle / "Contents/MacOS/play"),
            shortcut::play_script("org.embercrown.launcher", shortcut::Kind::play));
  EXPECT_EQ(test::read_text(bundle / "Contents/Resources/AppIcon.icns"), "the launcher's icon");
  EXPECT_FALSE(has_finder_icon(bundle)) << "no game icon without the setting";
}

TEST_F(PlayShortcut, GetsTheDiscIconAsItsFinderIconWhenTheSettingIsOn) {
  use_disc(/*game_icon=*/true);
  ASSERT_OK(create_play_shortcut(app, launcher));
  EXPECT_TRUE(has_finder_icon(bundle));
  // Finder keeps a folder's custom icon in a file whose name ends in a carriage return, so the
  // `\r` belongs to the name.
  EXPECT_EQ(test::read_text(bundle / "Icon\r"), test::read_text(icon_cache_path()));

  // The bundle still carries the icon from the first half, so this checks that an existing icon is
  // removed, not merely that none is added.
  use_disc(/*game_icon=*/false);
  ASSERT_OK(create_play_shortcut(app, launcher));
  EXPECT_FALSE(has_finder_icon(bundle));
}

TEST_F(PlayShortcut, LeavesAnotherItemOfThatNameAlone) {
  // A plain file takes the bundle's path; the content check below proves it was not overwritten
  // before the error was returned.
  test::write_text(bundle, "my notes");
  EXPECT_ERROR(create_play_shortcut(app, launcher),
               bundle.string() + ": something else already has that name");
  EXPECT_EQ(test::read_text(bundle), "my notes");
}

}  // namespace
}  // namespace ec
