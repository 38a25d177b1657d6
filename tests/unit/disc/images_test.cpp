// Disc images: the property-list scan, the attached-image list, and mounting, remembering and
// ejecting through the stand-in Mac's hdiutil (which extracts images with xorriso).
#include <gtest/gtest.h>

#include "core/app.h"
#include "core/paths.h"
#include "disc/commands_disc.h"
#include "disc/images.h"
#include "support/expect.h"
#include "support/iso_writer.h"
#include "support/standin_host.h"
#include "support/temp_dir.h"
#include "support/xorriso.h"

namespace ec {
namespace {
namespace fs = std::filesystem;
using test::DiscFiles;
using Strings = std::vector<std::string>;

// One row of the table below. The name is streamed into the failure message, and an empty
// mount_points means the scan must find nothing.
struct PlistCase {
  const char* name;
  std::string plist;
  Strings mount_points;
};

// A string counts when nothing but white space stands between it and the closing key tag. With
// another element in between, the scan yields nothing instead of running on to the later string,
// and an unterminated string is dropped whole rather than returned in part.
TEST(PlistStrings, TakesTheStringsRightAfterTheKey) {
  const std::string key = "<key>mount-point</key>";
  // Entities are decoded in a single pass: an escaped ampersand followed by "lt;" gives the text
  // "&lt;" and must not turn into a less-than sign in a second step. Entities for quotes and
  // numeric ones come through unchanged.
  const std::vector<PlistCase> cases = {
      {"plain", key + "<string>/Volumes/A</string>", {"/Volumes/A"}},
      {"white space between", key + "\n\t\t <string>/Volumes/B</string>", {"/Volumes/B"}},
      {"in order",
       key + "<string>1</string><key>x</key><string>no</string>" + key + "<string>2</string>",
       {"1", "2"}},
      {"entities", key + "<string>&lt;a&gt; &amp; b</string>", {"<a> & b"}},
      {"decoded once", key + "<string>&amp;lt;x&amp;gt; &amp;amp;</string>", {"&lt;x&gt; &amp;"}},
      {"unknown entity kept", key + "<string>&quot;&#38;</string>", {"&quot;&#38;"}},
      {"empty value", key + "<string></string>", {""}},
      {"another element first", key + "<true/><string>no</string>", {}},
      {"another key", "<key>dev-entry</key><string>/dev/disk4</string>", {}},
      {"key name is exact", "<key>mount-points</key><string>no</string>", {}},
      {"unterminated", key + "<string>/Volumes/C", {}},
      {"not a property list", "hdiutil: attach failed", {}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(plist_strings(c.plist, "mount-point"), c.mount_points) << c.name;
}

// Takes the image path as a whole element, so a caller can pass a data element where a string is
// expected. Nothing is escaped here; an ampersand must already be written as an entity by the
// caller.
std::string image_dict(const std::string& image_path_value, const Strings& mounts) {
  std::string text =
      "<dict><key>image-path</key>" + image_path_value + "<key>system-entities</key><array>";
  for (const auto& m : mounts)
    text += "<dict><key>mount-point</key><string>" + m + "</string></dict>";
  return text + "</array></dict>";
}

TEST(AttachedImages, ParsesEachImageWithItsMountPoints) {
  const std::string head = "<plist><dict><key>images</key><array>";
  // A mount point before the first image-path belongs to no image.
  const std::string stray = "<key>mount-point</key><string>/Volumes/Stray</string>";
  // The middle image has a path that is not a string. It must still start an entry of its own,
  // with no path, or its mount point would be credited to /a/one.iso before it. The last image is
  // attached but mounted nowhere, and is kept with an empty list.
  const std::string info =
      head + stray + image_dict("<string>/a/one.iso</string>", {"/Volumes/One", "/Volumes/Two"}) +
      image_dict("<data>AAAA</data>", {"/Volumes/NoPath"}) +
      image_dict("<string>/b/a&amp;b.dmg</string>", {}) + "</array></dict></plist>";
  const std::vector<AttachedImage> expected = {
      {"/a/one.iso", {"/Volumes/One", "/Volumes/Two"}},
      {std::nullopt, {"/Volumes/NoPath"}},
      {"/b/a&b.dmg", {}},
  };
  EXPECT_EQ(parse_attached_images(info), expected);
  EXPECT_TRUE(parse_attached_images(head + stray + "</array></dict></plist>").empty());
  EXPECT_TRUE(parse_attached_images("").empty());
}

TEST(ImageOf, NeedsAnImagePathAndAnExactMountPoint) {
  const std::vector<AttachedImage> images = {
      {std::nullopt, {"/Volumes/Disc"}},
      {"/x/first.iso", {"/Volumes/Other", "/Volumes/Disc"}},
      {"/x/second.iso", {"/Volumes/Disc"}},
  };
  // All three images list this mount point. The first has no path to return and is passed over; of
  // the other two, the earlier one wins.
  EXPECT_EQ(image_of(images, "/Volumes/Disc"), "/x/first.iso");
  EXPECT_EQ(image_of(images, "/Volumes/Other"), "/x/first.iso");
  // Neither a shortened mount point nor a path below one counts as a match.
  EXPECT_EQ(image_of(images, "/Volumes/Dis"), std::nullopt);
  EXPECT_EQ(image_of(images, "/Volumes/Disc/PS3_GAME"), std::nullopt);
  EXPECT_EQ(image_of(std::vector<AttachedImage>{}, "/Volumes/Disc"), std::nullopt);
}

TEST(UnderVolumes, ComparesWholeComponents) {
  // With the root at /r the volumes folder is /r/Volumes. A plain text prefix test would also
  // accept /r/VolumesX, and the folder itself is not under itself.
  const Host host = Host::with_root("/r");
  EXPECT_TRUE(under_volumes(host, "/r/Volumes/Disc"));
  EXPECT_TRUE(under_volumes(host, "/r/Volumes/Disc/PS3_GAME"));
  EXPECT_FALSE(under_volumes(host, "/r/Volumes"));
  EXPECT_FALSE(under_volumes(host, "/r/VolumesX/Disc"));
  EXPECT_FALSE(under_volumes(host, "/Volumes/Disc"));
}

// A temporary HOME and stand-in Mac, and an App made with them.
class DiscImages : public ::testing::Test {
 protected:
  // A skip raised in SetUp keeps the test body from running, so the tests of this fixture may take
  // xorriso for granted.
  void SetUp() override {
    if (!test::have_xorriso()) GTEST_SKIP() << "xorriso is not installed";
    // call() finds commands by name in this registry, so they must be bound before a test body
    // starts.
    bind_disc_commands(app.registry);
  }

  // An image of a disc folder made by xorriso, the folder staged beside it.
  fs::path iso(const std::string& name, const DiscFiles& disc, const std::string& volume) {
    // Each name gets its own staging folder, so a test can make several images without mixing
    // their files. The volume name matters too: it becomes the folder under host.volumes() where
    // the image is mounted.
    const fs::path folder = dir / "staging" / name;
    test::write_disc_folder(folder, disc);
    const fs::path image = dir / (name + ".iso");
    test::make_iso_with_xorriso(folder, image, volume);
    return image;
  }

  Result<Value> call(const std::string& name,
                     const nlohmann::json& args = nlohmann::json::object()) {
    return app.registry.call(app, name, args);
  }

  // Counts recorded hdiutil runs whose first argument is "attach", leaving out the info and detach
  // runs. A run recorded without arguments would make at(0) throw.
  size_t attach_calls() const {
    size_t n = 0;
    for (const auto& c : host.calls("hdiutil")) n += c.at(0) == "attach";
    return n;
  }

  test::TempDir dir;
  test::TempDir home;
  test::EnvVar home_var{"HOME", home.path().string()};
  test::EnvVar root_var{"EC_HOST_ROOT", (dir / "mac").string()};
  test::StandinHost host{dir / "mac"};
  App app;
};

// The disc the app supports. Tests copy it and change the title id or leave out the eboot to get a
// disc that is refused or not listed. APP_VER and VERSION differ, so a reply that mixed them up
// would show.
DiscFiles us_disc() {
  DiscFiles us;
  us.sfo = {{"APP_VER", "01.02"},
            {"TITLE", "Ember Crown"},
            {"TITLE_ID", "BLUS47001"},
            {"VERSION", "01.00"}};
  return us;
}

TEST_F(DiscImages, MountsAGoodImageAndRemembersIt) {
  // The name needs XML escaping in hdiutil's output: the path must come back exact.
  const fs::path image = iso("Ember & <Crown>", us_disc(), "EMBER_CROWN");
  const fs::path root = host.volumes() / "EMBER_CROWN";

  // The added space and line feed must be stripped from the path: the reply, the attach arguments
  // and the stored setting below all hold the exact name.
  auto info = call("mount_image", {{"path", image.string() + " \n"}});
  ASSERT_OK(info);
  Value expected = {{"root", root.string()},     {"title", "Ember Crown"},
                    {"titleId", "BLUS47001"},    {"appVer", "01.02"},
                    {"image", image.string()},   {"ours", true},
                    {"mounted", {root.string()}}};
  EXPECT_EQ(info->dump(), expected.dump());
  // Asked first whether the image is attached already, then attached.
  EXPECT_EQ(host.calls("hdiutil").at(0), (Strings{"info", "-plist"}));
  EXPECT_EQ(host.calls("hdiutil").at(1),
            (Strings{"attach", "-readonly", "-plist", image.string()}));

  Settings settings = load_settings_file();
  // The two settings are stored apart: discPath is the mount point where the files are read,
  // discImage the image file behind it.
  EXPECT_EQ(settings.discPath, root.string());
  EXPECT_EQ(settings.discImage, image.string());

  // Mounting it again finds the attached image: no second attach.
  auto again = call("mount_image", {{"path", image.string()}});
  ASSERT_OK(again);
  EXPECT_EQ(again->dump(), expected.dump());
  // Counted over both calls, so the one attach is the one from the first mount.
  EXPECT_EQ(attach_calls(), 1u);
}

TEST_F(DiscImages, ADiscOfAnotherRegionMountsButIsNotOurs) {
  DiscFiles eu = us_disc();
  eu.sfo = {{"TITLE", "Ember Crown"}, {"TITLE_ID", "BLES47001"}};
  const fs::path image = iso("eu", eu, "EMBER_CROWN_EU");
  auto info = call("mount_image", {{"path", image.string()}});
  ASSERT_OK(info);
  // Mounting does not depend on the title: the root and title id are reported as usual, and the
  // difference shows in "ours" and in the empty "mounted" list.
  EXPECT_EQ((*info)["root"], (host.volumes() / "EMBER_CROWN_EU").string());
  EXPECT_EQ((*info)["titleId"], "BLES47001");
  EXPECT_EQ((*info)["ours"], false);
  EXPECT_EQ((*info)["mounted"], Value::array());  // only discs of the supported title count

  // Given with --game, the same image is refused by the copy check and not remembered.
  const Settings before = load_settings_file();
  // Clears what mount_image stored. Without this reset, discPath would still hold the mounted root
  // and the check below could not show that remember_game wrote nothing.
  write_settings(Settings{}).value();
  EXPECT_ERROR(remember_game(app.host, image.string()),
               "That disc is BLES47001, not Ember Crown's US disc BLUS47001 (other regions don't "
               "work yet).");
  EXPECT_EQ(load_settings_file().discPath, "");
  // Read before the reset, this shows that mount_image did remember the image of the other region,
  // unlike remember_game.
  EXPECT_EQ(before.discImage, image.string());
}

TEST_F(DiscImages, RefusalsLeaveTheSettingsAlone) {
  const fs::path text = dir / "notes.iso";
  test::write_text(text, "not a disc image\n");
  // The .iso ending does not help a text file: hdiutil is run, and its own message comes back with
  // the name of the subcommand in front.
  EXPECT_ERROR(call("mount_image", {{"path", text.string()}}),
               "hdiutil attach: hdiutil: attach failed - image not recognized");

  EXPECT_ERROR(call("mount_image", {{"path", (dir / "gone.iso").string()}}),
               (dir / "gone.iso").string() + ": no such file");

  // A valid image without a PS3_GAME folder gets past hdiutil and is refused after mounting, which
  // is why the message says "mounted" and the image is still in the list below.
  test::write_text(dir / "plain" / "README.TXT", "hello");
  test::make_iso_with_xorriso(dir / "plain", dir / "plain.iso", "PLAIN");
  EXPECT_ERROR(call("mount_image", {{"path", (dir / "plain.iso").string()}}),
               (dir / "plain.iso").string() +
                   ": mounted, but it holds no PS3_GAME folder (not a PS3 disc image?)");
  // That image stays attached.
  auto attached = attached_images(app.host);
  // Stops the test here if the list is empty, since the next line reads element 0.
  ASSERT_EQ(attached.size(), 1u);
  EXPECT_EQ(attached[0].image_path, (dir / "plain.iso").string());

  fs::create_directories(dir / "empty");
  EXPECT_ERROR(call("mount_image", {{"path", (dir / "empty").string()}}),
               (dir / "empty").string() + ": no PS3_GAME folder in it");

  // One check for all the refusals above: nothing before them wrote settings, so if any of them
  // had stored something the file would exist.
  EXPECT_FALSE(fs::exists(settings_path()));
}

TEST_F(DiscImages, AnImageNamedLikeAnOptionIsPassedAsAPath) {
  // Puts the working directory back when the test body ends, also when an assertion returns early.
  // It is destroyed before the fixture's members, so the process has left the temporary folder by
  // the time that folder's TempDir goes.
  struct Cwd {
    fs::path old = fs::current_path();
    ~Cwd() { fs::current_path(old); }
  } restore;
  fs::current_path(dir.path());
  test::write_text(dir / "-quiet.iso", "not a disc image");
  EXPECT_ERROR(call("mount_image", {{"path", "-quiet.iso"}}),
               "hdiutil attach: hdiutil: attach failed - image not recognized");
  // The relative name gets "./" in front, so hdiutil cannot read its leading dash as an option.
  EXPECT_EQ(host.calls("hdiutil").back(),
            (Strings{"attach", "-readonly", "-plist", "./-quiet.iso"}));
}

TEST_F(DiscImages, AFolderCopyReplacesTheImage) {
  // Stores a discImage first, so the empty value at the end shows that the folder cleared it and
  // not that it was never set.
  ASSERT_OK(call("mount_image", {{"path", iso("us", us_disc(), "EMBER_CROWN").string()}}));
  test::write_disc_folder(dir / "copy", us_disc());
  // The PS3_GAME folder itself stands for its parent.
  auto info = call("mount_image", {{"path", (dir / "copy" / "PS3_GAME").string()}});
  ASSERT_OK(info);
  EXPECT_EQ((*info)["root"], (dir / "copy").string());
  // With no image behind the folder, the reply holds null while the settings hold an empty string.
  // The earlier image is not detached and still counts as mounted.
  EXPECT_EQ((*info)["image"], nullptr);
  EXPECT_EQ((*info)["mounted"], Value::array({(host.volumes() / "EMBER_CROWN").string()}));
  const Settings settings = load_settings_file();
  EXPECT_EQ(settings.discPath, (dir / "copy").string());
  EXPECT_EQ(settings.discImage, "");
}

TEST_F(DiscImages, AnImageAttachedTwiceGivesTheMountPointWithTheDisc) {
  const fs::path image = dir / "twice.iso";
  // This text is no image, and attaching it would fail as in the tests above. Success therefore
  // means that the root came from the list of attached images.
  test::write_text(image, "attached already");
  fs::create_directories(host.volumes() / "Empty");
  test::write_disc_folder(host.volumes() / "Disc", us_disc());
  // The mount point without a disc is listed first, so taking the first one blindly would return
  // the wrong folder.
  host.add_attached(image.string(),
                    {(host.volumes() / "Empty").string(), (host.volumes() / "Disc").string()});
  auto root = attach_image(app.host, image);
  ASSERT_OK(root);
  EXPECT_EQ(*root, host.volumes() / "Disc");
  EXPECT_EQ(attach_calls(), 0u);
}

TEST_F(DiscImages, EjectsOnlyAnAttachedImage) {
  EXPECT_ERROR(call("eject_disc"), "no disc mounted");

  const fs::path image = iso("us", us_disc(), "EMBER_CROWN");
  ASSERT_OK(call("mount_image", {{"path", image.string()}}));
  const fs::path root = host.volumes() / "EMBER_CROWN";

  // Prepares the reply to exactly these arguments: no output, exit status 16 and a message on the
  // error stream. The expected error shows that its final line feed is dropped.
  host.answer("hdiutil", Strings{"detach", root.string()}, "", 16,
              "hdiutil: couldn't unmount \"disk4\" - Resource busy\n");
  EXPECT_ERROR(call("eject_disc"),
               "hdiutil detach: hdiutil: couldn't unmount \"disk4\" - Resource busy");
  // Takes the prepared reply away again; otherwise the next eject would get the same busy error.
  fs::remove(host.root() / "var" / "standin" / "answers.json");

  const Settings before = load_settings_file();
  auto info = call("eject_disc");
  ASSERT_OK(info);
  EXPECT_EQ((*info)["root"], nullptr);
  EXPECT_EQ((*info)["mounted"], Value::array());
  EXPECT_EQ(host.calls("hdiutil").back(), (Strings{"detach", root.string()}));
  EXPECT_FALSE(fs::exists(root));
  EXPECT_EQ(load_settings_file(), before);  // ejecting never changes the settings

  // A volume that no image backs is never ejected.
  test::write_disc_folder(host.volumes() / "Real Disc", us_disc());
  // The error names this volume, so it was found as the disc although the remembered root is gone.
  // The eject stops because no attached image lists it as a mount point.
  EXPECT_ERROR(call("eject_disc"),
               (host.volumes() / "Real Disc").string() + ": not a mounted disc image");

  // Nor is a folder copy.
  test::write_disc_folder(dir / "copy", us_disc());
  // Mounting the folder makes it the remembered disc, so the error now names the copy although the
  // volume from the previous step is still there.
  ASSERT_OK(call("mount_image", {{"path", (dir / "copy").string()}}));
  EXPECT_ERROR(call("eject_disc"), (dir / "copy").string() + ": not a mounted disc image");
}

TEST_F(DiscImages, MountedDiscsAreTheSupportedTitleWithAGame) {
  // B is written before A, while the result is expected in order of path.
  test::write_disc_folder(host.volumes() / "B", us_disc());
  test::write_disc_folder(host.volumes() / "A", us_disc());
  DiscFiles other = us_disc();
  other.sfo = {{"TITLE_ID", "BLUS47002"}};
  test::write_disc_folder(host.volumes() / "C other title", other);
  DiscFiles lower = us_disc();
  // The title id is compared with its case, so the same letters in lower case are another title.
  lower.sfo = {{"TITLE_ID", "blus47001"}};
  test::write_disc_folder(host.volumes() / "D lower case", lower);
  DiscFiles no_game = us_disc();
  no_game.eboot = false;
  test::write_disc_folder(host.volumes() / "E no eboot", no_game);
  // A plain file among the volumes must be passed over without an error.
  test::write_text(host.volumes() / "F file", "");
  EXPECT_EQ(mounted_discs(app.host),
            (std::vector<fs::path>{host.volumes() / "A", host.volumes() / "B"}));

  Settings settings;
  EXPECT_EQ(find_disc(app.host, settings), host.volumes() / "A");
  // Spaces around the stored path are trimmed, and a remembered disc goes before the first mounted
  // one. Below, a path that no longer exists falls back to the mounted discs.
  settings.discPath = " " + (host.volumes() / "B").string() + " ";
  EXPECT_EQ(find_disc(app.host, settings), host.volumes() / "B");
  settings.discPath = (dir / "gone").string();
  EXPECT_EQ(find_disc(app.host, settings), host.volumes() / "A");

  // Even a missing volumes folder gives an empty list rather than an exception, which leaves
  // find_disc nothing to fall back to.
  fs::remove_all(host.volumes());
  EXPECT_TRUE(mounted_discs(app.host).empty());
  EXPECT_EQ(find_disc(app.host, settings), std::nullopt);
}

TEST_F(DiscImages, HdiutilThatCannotAnswer) {
  const fs::path image = dir / "some.iso";
  test::write_text(image, "x");
  // A failed run, or output that is not UTF-8, lists nothing.
  host.answer("hdiutil", Strings{"info", "-plist"}, "<key>image-path</key><string>/x.iso</string>",
              1);
  // The prepared text names an image, so the empty list must come from the exit status of 1.
  EXPECT_TRUE(attached_images(app.host).empty());
  fs::remove(app.host.hdiutil);
  // The doubled backslash leaves an octal escape for the shell's printf, which writes the byte
  // 0xFF. That byte cannot occur in UTF-8.
  test::write_text(app.host.hdiutil,
                   "#!/bin/sh\nprintf '<key>image-path</key><string>\\377</string>'\n");
  // The script has to be executable, or the run would fail to start and the test would not reach
  // the bad output.
  fs::permissions(app.host.hdiutil, fs::perms::owner_all);
  EXPECT_TRUE(attached_images(app.host).empty());

  fs::remove(app.host.hdiutil);
  EXPECT_TRUE(attached_images(app.host).empty());
  // A missing program looks like "nothing attached" to the listing, so attach_image goes on to the
  // attach, and that is where the failure to start is reported.
  EXPECT_ERROR(attach_image(app.host, image), "hdiutil: No such file or directory");
  EXPECT_ERROR(detach_image(app.host, host.volumes() / "X"), "hdiutil: No such file or directory");
}

}  // namespace
}  // namespace ec
