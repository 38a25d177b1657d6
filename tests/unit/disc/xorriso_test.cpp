// Cross-checks against images made by xorriso, an independent ISO 9660 writer and reader.
#include <gtest/gtest.h>

#include "disc/copy_check.h"
#include "support/expect.h"
#include "support/iso_writer.h"
#include "support/temp_dir.h"
#include "support/xorriso.h"
#include "util/process.h"

namespace ec {
namespace {
namespace fs = std::filesystem;
using test::DiscFiles;
using test::TempDir;

// `xorriso -as mkisofs` of the folder; extra options before the folder.
void mkisofs(const fs::path& folder, const fs::path& image, std::vector<std::string> options) {
  test::mkisofs(folder, image, "EMBER_CROWN", options);
}

class Xorriso : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!test::have_xorriso()) GTEST_SKIP() << "xorriso is not installed";
  }
  TempDir dir;
};

TEST_F(Xorriso, ImageOfTheSupportedDiscPassesAndItsTwinIsRefused) {
  DiscFiles us;
  us.sfo = {{"APP_VER", "01.00"},
            {"TITLE", "Ember Crown"},
            {"TITLE_ID", "BLUS47001"},
            {"VERSION", "01.01"}};
  test::write_disc_folder(dir / "us", us);
  test::write_text(dir / "us" / "PS3_GAME" / "ICON0.PNG", std::string(5000, 'i'));
  mkisofs(dir / "us", dir / "us.iso", {"-r", "-J"});
  auto copy = check_copy(dir / "us.iso");
  ASSERT_OK(copy);
  EXPECT_EQ(*copy, (GameCopy{CopyKind::Iso, dir / "us.iso", "01.01"}));
  // The same folder is a good copy too.
  auto folder = check_copy(dir / "us");
  ASSERT_OK(folder);
  EXPECT_EQ(*folder, (GameCopy{CopyKind::Folder, dir / "us", "01.01"}));

  DiscFiles eu = us;
  eu.sfo = {{"TITLE", "Ember Crown"}, {"TITLE_ID", "BLES47001"}};
  eu.sfb_title = "BLES47001";
  test::write_disc_folder(dir / "eu", eu);
  mkisofs(dir / "eu", dir / "eu.iso", {});
  const std::string refused =
      "That disc is BLES47001, not Ember Crown's US disc BLUS47001 (other regions don't work yet).";
  EXPECT_ERROR(check_copy(dir / "eu.iso"), refused);
  EXPECT_ERROR(check_copy(dir / "eu"), refused);
}

TEST_F(Xorriso, LowerCaseNamesAndManyFilesAreFound) {
  DiscFiles us;
  test::write_disc_folder(dir / "src", us);
  fs::rename(dir / "src" / "PS3_GAME" / "PARAM.SFO", dir / "src" / "PS3_GAME" / "param.sfo");
  fs::rename(dir / "src" / "PS3_GAME", dir / "src" / "ps3_game");
  // Enough files before and after PS3_GAME that the root spans several blocks.
  for (int i = 0; i < 200; ++i) {
    test::write_text(dir / "src" / ("a_file_" + std::to_string(i)), "");
    test::write_text(dir / "src" / ("z_file_" + std::to_string(i)), "");
  }
  mkisofs(dir / "src", dir / "lower.iso", {"-iso-level", "4", "-allow-lowercase"});
  auto copy = check_copy(dir / "lower.iso");
  EXPECT_OK(copy);
}

TEST_F(Xorriso, ReadsTheTestWritersImages) {
  // xorriso must read what our writer makes, so the writer's fixtures are real ISO 9660.
  DiscFiles disc;
  test::IsoNode root = test::ps3_tree(disc);
  root.children.back().new_block_before = true;
  test::make_iso(root).write(dir / "ours.iso");
  ASSERT_EQ(run_quiet({"xorriso", "-osirrox", "on", "-indev", (dir / "ours.iso").string(),
                       "-extract", "/PS3_GAME/PARAM.SFO", (dir / "PARAM.SFO").string()}),
            0);
  EXPECT_EQ(test::read_text(dir / "PARAM.SFO"), test::disc_sfo(disc.sfo));
}

}  // namespace
}  // namespace ec
