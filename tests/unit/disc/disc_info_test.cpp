// The disc in use as the window shows it (DiscInfo), its artwork, the game's icon, the
// "disc_status" command and the check of a copy given with --game.
#include <gtest/gtest.h>

#include "core/app.h"
#include "core/paths.h"
#include "disc/commands_disc.h"
#include "disc/disc_info.h"
#include "support/expect.h"
#include "support/iso_writer.h"
#include "support/standin_host.h"
#include "support/temp_dir.h"
#include "support/xorriso.h"

namespace ec {
namespace {
namespace fs = std::filesystem;
using test::DiscFiles;

class DiscInfoTest : public ::testing::Test {
 protected:
  // The registry has no disc commands until they are bound, and the tests call "disc_status"
  // through it.
  void SetUp() override { bind_disc_commands(app.registry); }

  Settings with_disc(const fs::path& path) {
    Settings settings;
    settings.discPath = path.string();
    return settings;
  }

  // Declaration order matters. The temp folders come first because the variables below take their
  // paths, and both variables are set before the host and the App are built. Destruction runs the
  // other way, so the folders outlive everything that uses them. GoogleTest builds a new fixture
  // for each test, so no settings carry over.
  test::TempDir dir;
  test::TempDir home;
  test::EnvVar home_var{"HOME", home.path().string()};
  test::EnvVar root_var{"EC_HOST_ROOT", (dir / "mac").string()};
  test::StandinHost host{dir / "mac"};
  App app;
};

// Comparing the dumped text fixes the order of the keys as well as their values. A plain
// nlohmann::json sorts its keys, which would put "appVer" first, so the record needs a type that
// keeps insertion order.
TEST_F(DiscInfoTest, NoDiscGivesTheEmptyRecordInKeyOrder) {
  EXPECT_EQ(disc_info_json(disc_info(app.host, Settings{})).dump(),
            R"({"root":null,"title":"","titleId":"","appVer":"","image":null,"ours":false,)"
            R"("mounted":[]})");
  auto status = app.registry.call(app, "disc_status", nlohmann::json::object());
  ASSERT_OK(status);
  EXPECT_EQ((*status)["root"], nullptr);
}

TEST_F(DiscInfoTest, DescribesTheRememberedFolder) {
  DiscFiles disc;
  disc.sfo = {{"TITLE", "Ember Crown"}, {"TITLE_ID", "blus47001"}, {"VERSION", "01.00"}};
  test::write_disc_folder(dir / "copy", disc);
  test::write_disc_folder(host.volumes() / "Mounted", DiscFiles{});

  // Lower case passes the copy check but is not "ours" here; with only VERSION, appVer uses it.
  DiscInfo info = disc_info(app.host, with_disc(dir / "copy" / "PS3_GAME"));
  // The root is the parent of the PS3_GAME folder that was remembered, and the ID keeps its stored
  // case. The mounted disc is listed although it is not the one in use.
  EXPECT_EQ(info, (DiscInfo{(dir / "copy").string(),
                            "Ember Crown",
                            "blus47001",
                            "01.00",
                            std::nullopt,
                            false,
                            {(host.volumes() / "Mounted").string()}}));

  // A remembered path that no longer holds a disc falls back to the first mounted disc.
  info = disc_info(app.host, with_disc(dir / "gone"));
  EXPECT_EQ(info.root, (host.volumes() / "Mounted").string());
  EXPECT_TRUE(info.ours);
  EXPECT_EQ(info.image, std::nullopt);  // no image backs it

  // disc_status reads the settings file.
  ASSERT_OK(write_settings(with_disc("  " + (dir / "copy").string() + "\t")));
  auto status = app.registry.call(app, "disc_status", nlohmann::json::object());
  ASSERT_OK(status);
  // The path was saved with two spaces before it and a tab after it; the root shows that they are
  // trimmed before the folder is looked up.
  EXPECT_EQ((*status)["root"], (dir / "copy").string());
  EXPECT_EQ((*status)["titleId"], "blus47001");
}

TEST_F(DiscInfoTest, NamesTheImageOnlyForRootsUnderVolumes) {
  test::write_disc_folder(host.volumes() / "Disc", DiscFiles{});
  test::write_disc_folder(dir / "copy", DiscFiles{});
  // One attached image claims both folders as mount points, so only their location can explain the
  // different answers below.
  host.add_attached("/images/ember.iso",
                    {(host.volumes() / "Disc").string(), (dir / "copy").string()});
  EXPECT_EQ(disc_info(app.host, Settings{}).image, "/images/ember.iso");
  EXPECT_EQ(disc_info(app.host, with_disc(dir / "copy")).image, std::nullopt);
}

TEST_F(DiscInfoTest, ArtIsTheDiscsIconAndBackgroundWhenTheyAreFiles) {
  test::write_disc_folder(dir / "copy", DiscFiles{});
  const Settings settings = with_disc(dir / "copy");
  DiscArt art = disc_art(app.host, settings);
  EXPECT_EQ(art.icon, std::nullopt);
  EXPECT_EQ(art.background, std::nullopt);

  test::write_text(dir / "copy" / "PS3_GAME" / "ICON0.PNG", "png");
  // Creates a directory with the picture's name, so a test for mere existence would wrongly accept
  // it.
  fs::create_directories(dir / "copy" / "PS3_GAME" / "PIC1.PNG");  // a folder is not a picture
  art = disc_art(app.host, settings);
  EXPECT_EQ(art.icon, dir / "copy" / "PS3_GAME" / "ICON0.PNG");
  EXPECT_EQ(art.background, std::nullopt);

  // With no remembered path and nothing mounted there is no disc to take a picture from.
  art = disc_art(app.host, Settings{});
  EXPECT_EQ(art.icon, std::nullopt);
}

TEST_F(DiscInfoTest, GameIconPrefersTheComposedIconThenTheBundles) {
  test::write_disc_folder(dir / "copy", DiscFiles{});
  test::write_text(dir / "copy" / "PS3_GAME" / "ICON0.PNG", "png");
  const Settings settings = with_disc(dir / "copy");
  const fs::path bundle = dir / "Ember Crown.app";

  // Records the arguments of each call, to show that the composer is asked once and is given the
  // disc's own ICON0.PNG as its source.
  std::vector<std::pair<fs::path, std::optional<fs::path>>> asked;
  auto composed = [&](const fs::path& cache, const std::optional<fs::path>& source) {
    asked.emplace_back(cache, source);
    return std::optional<fs::path>(cache);
  };
  EXPECT_EQ(game_icon(app.host, settings, composed, bundle), data_root() / "app-icon.png");
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].second, dir / "copy" / "PS3_GAME" / "ICON0.PNG");

  auto nothing = [](const fs::path&, const std::optional<fs::path>&) {
    return std::optional<fs::path>();
  };
  // The bundle path is given but its icon file does not exist yet, so the fallback must look for
  // the file and not just build its path.
  EXPECT_EQ(game_icon(app.host, settings, nothing, bundle), std::nullopt);
  test::write_text(bundle / "Contents" / "Resources" / "icon.icns", "icns");
  EXPECT_EQ(game_icon(app.host, settings, nothing, bundle),
            bundle / "Contents" / "Resources" / "icon.icns");
  EXPECT_EQ(game_icon(app.host, settings, nothing, std::nullopt), std::nullopt);
}

TEST_F(DiscInfoTest, RememberGameChecksTheCopyFirst) {
  test::write_disc_folder(dir / "copy", DiscFiles{});
  auto root = remember_game(app.host, (dir / "copy" / "PS3_GAME").string());
  ASSERT_OK(root);
  // The folder given was PS3_GAME, but its parent is what gets returned and saved.
  EXPECT_EQ(*root, (dir / "copy").string());
  EXPECT_EQ(load_settings_file().discPath, (dir / "copy").string());

  const fs::path text = dir / "notes.iso";
  test::write_text(text, "not a disc image");
  EXPECT_ERROR(remember_game(app.host, text.string()),
               text.string() +
                   " isn't a disc image (.iso): pick your Ember Crown disc image or "
                   "its folder.");
  DiscFiles eu;
  eu.sfo = {{"TITLE_ID", "BLES47001"}};
  test::write_disc_folder(dir / "eu", eu);
  EXPECT_ERROR(remember_game(app.host, (dir / "eu").string()),
               "That disc is BLES47001, not Ember Crown's US disc BLUS47001 (other regions don't "
               "work yet).");
  // Both refusals leave the earlier choice in the settings file, so a bad path does not cost the
  // user a working disc.
  EXPECT_EQ(load_settings_file().discPath, (dir / "copy").string());
  EXPECT_TRUE(host.calls("hdiutil").empty());  // refused copies are never attached
}

TEST_F(DiscInfoTest, RememberGameAttachesAGoodImage) {
  if (!test::have_xorriso()) GTEST_SKIP() << "xorriso is not installed";
  test::write_disc_folder(dir / "us", DiscFiles{});
  // The volume label decides the mount folder's name, which is why the root below ends in
  // BLUS47001.
  test::make_iso_with_xorriso(dir / "us", dir / "us.iso", "BLUS47001");
  auto root = remember_game(app.host, (dir / "us.iso").string());
  ASSERT_OK(root);
  EXPECT_EQ(*root, (host.volumes() / "BLUS47001").string());
  const Settings settings = load_settings_file();
  // An attached image is remembered twice: discPath holds the mount point that is read from, and
  // discImage the .iso behind it.
  EXPECT_EQ(settings.discPath, *root);
  EXPECT_EQ(settings.discImage, (dir / "us.iso").string());
  EXPECT_EQ(disc_info(app.host, settings).image, (dir / "us.iso").string());
}

}  // namespace
}  // namespace ec
