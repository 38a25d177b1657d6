// The Steam commands on a temporary HOME with Steam's folders, a stand-in Mac for osascript and
// a stand-in Steam process.
#include "steam/commands_steam.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "icon/png.h"
#include "shortcut/bundle.h"
#include "steam/library_art.h"
#include "steam/shortcuts.h"
#include "steam/steam_process.h"
#include "support/expect.h"
#include "support/rgba.h"
#include "support/standin_host.h"
#include "support/temp_dir.h"
#include "support/vdf_builder.h"
#include "util/child.h"

namespace ec::steam {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr std::string_view kId = "org.embercrown.launcher";

// Polls every 20 ms for up to 10 seconds, for states that another process changes in its own time.
bool eventually(const std::function<bool()>& done) {
  for (auto until = std::chrono::steady_clock::now() + 10s;
       std::chrono::steady_clock::now() < until; std::this_thread::sleep_for(20ms))
    if (done()) return true;
  // One last look after the deadline, so a condition that came true during the final sleep still
  // counts.
  return done();
}

std::string png(uint32_t w, uint32_t h, test::Rgba colour) {
  return icon::encode_png(test::solid(w, h, colour)).value();
}

class SteamCommands : public ::testing::Test {
 protected:
  test::TempDir dir;
  test::EnvVar home{"HOME", (dir / "home").string()};
  test::StandinHost mac{dir / "mac"};
  Host host = Host::with_root((dir / "mac").string());
  fs::path steam = dir / "home/Library/Application Support/Steam";
  fs::path data = dir / "home/Library/Application Support/ember-crown-recomp";
  fs::path launcher = dir / "Ember Crown Launcher.app";
  fs::path disc = dir / "disc";

  void SetUp() override {
    fs::create_directories(launcher / "Contents/MacOS");
    test::write_text(launcher / "Contents/Resources/icon.icns", "the launcher's icon");
  }

  // Returns what `users` finds rather than the ids passed in, so tests can also create folders
  // that must not count as users.
  std::vector<User> make_users(std::initializer_list<const char*> ids) {
    for (const char* id : ids) fs::create_directories(steam / "userdata" / id / "config");
    return users(steam);
  }

  // The disc in use, with these art files (none: absent).
  void use_disc(std::optional<std::string> icon0, std::optional<std::string> pic1 = {}) {
    // Tests call this several times; clearing the folder keeps art from an earlier call from
    // surviving where this call wants it absent.
    fs::remove_all(disc);
    test::write_text(disc / "PS3_GAME/PARAM.SFO", "");
    if (icon0) test::write_text(disc / "PS3_GAME/ICON0.PNG", *icon0);
    if (pic1) test::write_text(disc / "PS3_GAME/PIC1.PNG", *pic1);
    Settings settings;
    settings.discPath = disc.string();
    ASSERT_OK(write_settings(settings));
  }

  std::string shortcuts_of(const User& user) {
    return test::read_text(user.config / "shortcuts.vdf");
  }
};

TEST_F(SteamCommands, Status) {
  EXPECT_EQ(status_json(steam_status(std::nullopt)).dump(),
            R"({"available":false,"installed":false,"running":false,"users":0,"added":0})");
  // Only 100 and 99 are expected to count: "0" and "abc" are not users even with a config folder.
  make_users({"100", "99", "0", "abc"});
  fs::create_directories(steam / "userdata/55");  // no config folder
  EXPECT_EQ(steam_status(launcher), (SteamStatus{true, true, false, 2, 0}));
  // No disc is set here, so this also shows that adding works without art and that both users then
  // count as added.
  ASSERT_OK(add_game(host, launcher, kId));
  EXPECT_EQ(steam_status(launcher), (SteamStatus{true, true, false, 2, 2}));
}

TEST_F(SteamCommands, AddingNeedsTheBundleAndAUser) {
  EXPECT_ERROR(add_game(host, std::nullopt, kId), "Add to Steam needs the packaged app on macOS");
  EXPECT_ERROR(add_game(host, launcher, kId),
               "Steam is not installed here, or nobody has signed in to it yet");
  // Folder 0 alone must give the same answer as no Steam at all.
  fs::create_directories(steam / "userdata/0/config");
  EXPECT_ERROR(add_game(host, launcher, kId),
               "Steam is not installed here, or nobody has signed in to it yet");
  EXPECT_FALSE(fs::exists(data / "steam"));
}

TEST_F(SteamCommands, NothingIsWrittenWhileSteamRuns) {
  const auto found = make_users({"100"});
  ASSERT_FALSE(running());
  mac.start_steam();
  ASSERT_TRUE(eventually([] { return running(); }));
  EXPECT_TRUE(steam_status(launcher).running);
  EXPECT_ERROR(add_game(host, launcher, kId), "steam-running");
  EXPECT_ERROR(remove_game(kId), "steam-running");
  // Neither the bundle folder nor the shortcuts file exists, so the refusal comes before the first
  // write rather than partway through.
  EXPECT_FALSE(fs::exists(data / "steam"));
  EXPECT_FALSE(fs::exists(found[0].config / "shortcuts.vdf"));

  ASSERT_OK(quit(host));
  // Exactly one call is expected: Steam is asked to quit through AppleScript.
  EXPECT_EQ(mac.calls("osascript"),
            (std::vector<std::vector<std::string>>{{"-e", "tell application \"Steam\" to quit"}}));
  // A successful `quit` is not taken as proof that the process has ended, so wait for it before
  // the command that would refuse.
  ASSERT_TRUE(eventually([] { return !running(); }));
  // The same call as before now succeeds, so the running process was the only thing in its way.
  ASSERT_OK(add_game(host, launcher, kId));
}

TEST_F(SteamCommands, QuitFailures) {
  // osascript runs but exits with status 1; the caller gets a fixed message instead of the
  // script's own error text.
  mac.answer("osascript", std::nullopt, "", 1, "execution error: Steam got an error (-128)");
  EXPECT_ERROR(quit(host), "Steam did not answer");
  // Under this root there is no osascript to start, so the system's error for a missing file comes
  // through instead.
  EXPECT_ERROR(quit(Host::with_root((dir / "no-mac").string())), "No such file or directory");
}

TEST_F(SteamCommands, AddsTheEntryTheArtAndTheBundleForEveryUser) {
  const auto found = make_users({"100", "99"});
  use_disc(png(320, 176, {200, 40, 90, 255}), png(400, 225, {20, 90, 200, 255}));
  auto added = add_game(host, launcher, kId);
  ASSERT_OK(added);
  EXPECT_EQ(added_json(*added).dump(), R"({"users":2,"art":true})");

  const Target target = steam_target();
  // The art file names derive from the app id, and the id from the target, so entry and art match
  // only while both come from the same target.
  const auto names = art_names(app_id(target));
  // In the order of `names`: portrait, wide, hero, icon. The entry's icon path below relies on the
  // icon being index 3.
  const std::pair<uint32_t, uint32_t> sizes[] = {{600, 900}, {920, 430}, {1920, 620}, {256, 256}};
  for (const User& user : found) {
    SCOPED_TRACE(user.id);
    const fs::path grid = user.config / "grid";
    // Compares the whole file byte for byte. The id is unsigned here but written as a signed
    // 32-bit value; the cast keeps its bits, so an id with the top bit set appears as a negative
    // number.
    EXPECT_EQ(
        shortcuts_of(user),
        test::steam_shortcuts_vdf({{static_cast<int32_t>(app_id(target)), "Ember Crown", target.exe,
                                    target.start_dir, (grid / names[3]).string()}}));
    for (size_t i = 0; i < 4; ++i) {
      auto image = icon::decode_png(test::read_text(grid / names[i]));
      ASSERT_OK(image);
      EXPECT_EQ(std::pair(image->width, image->height), sizes[i]) << names[i];
      // A second opinion from an outside tool, since our own decoder could share a mistake with
      // our encoder. `pngcheck` must be installed where the tests run.
      ChildCommand pngcheck;
      pngcheck.argv = {"pngcheck", "-q", (grid / names[i]).string()};
      auto checked = run_captured(pngcheck);
      ASSERT_OK(checked);
      EXPECT_EQ(checked->status, 0) << names[i] << ": " << checked->out;
    }
  }

  const fs::path bundle = data / "steam/Play Ember Crown.app";
  // The quotes are part of the stored value; the path contains spaces.
  EXPECT_EQ(target.exe, "\"" + (bundle / "Contents/MacOS/play").string() + "\"");
  EXPECT_EQ(test::read_text(bundle / "Contents/MacOS/play"),
            shortcut::play_script(kId, shortcut::Kind::steam));
  EXPECT_EQ(test::read_text(bundle / "Contents/Info.plist"),
            shortcut::info_plist(kId, shortcut::Kind::steam, /*with_icon=*/true));
  EXPECT_EQ(test::read_text(bundle / "Contents/Resources/AppIcon.icns"), "the launcher's icon");
}

TEST_F(SteamCommands, WithoutDiscArtTheIconIsEmpty) {
  const auto found = make_users({"100"});
  // A first add with art leaves an entry that has an icon path, so the second add must clear that
  // path and not just leave a new one empty.
  use_disc(png(32, 32, {200, 40, 90, 255}));
  ASSERT_OK(add_game(host, launcher, kId));
  // Removed so that any grid folder found at the end must come from the second add.
  fs::remove_all(found[0].config / "grid");
  use_disc(std::nullopt);
  auto added = add_game(host, launcher, kId);
  ASSERT_OK(added);
  EXPECT_EQ(*added, (SteamAdded{1, false}));
  const Target target = steam_target();
  EXPECT_EQ(shortcuts_of(found[0]),
            test::steam_shortcuts_vdf({{static_cast<int32_t>(app_id(target)), "Ember Crown",
                                        target.exe, target.start_dir, ""}}));
  EXPECT_FALSE(fs::exists(found[0].config / "grid"));
}

TEST_F(SteamCommands, TheArtFromTheDisc) {
  const std::string icon = png(64, 40, {200, 40, 90, 255});
  const std::string picture = png(300, 160, {20, 90, 200, 255});
  EXPECT_EQ(steam_art(host, load_settings_file()), std::nullopt) << "no disc";
  use_disc(std::nullopt, picture);
  EXPECT_EQ(steam_art(host, load_settings_file()), std::nullopt) << "no icon";
  // An icon that cannot be read counts as no icon: the good picture alone yields no art.
  use_disc("not a PNG", picture);
  EXPECT_EQ(steam_art(host, load_settings_file()), std::nullopt) << "an icon that does not decode";

  use_disc(icon);
  const auto alone = steam_art(host, load_settings_file());
  ASSERT_TRUE(alone.has_value());
  use_disc(icon, "not a PNG");
  // Comparing with the art made without a picture shows that a broken one is ignored entirely; it
  // also needs drawing and encoding to give the same bytes each time.
  EXPECT_EQ(steam_art(host, load_settings_file()), alone) << "a bad picture is left out";
  use_disc(icon, picture);
  const auto with_picture = steam_art(host, load_settings_file());
  ASSERT_TRUE(with_picture.has_value());
  EXPECT_NE((*with_picture)[2], (*alone)[2]) << "the hero is drawn from the picture";
  EXPECT_EQ((*with_picture)[3], (*alone)[3]) << "the icon is the disc's icon either way";
}

TEST_F(SteamCommands, RemovesTheEntryTheArtAndTheBundle) {
  const auto found = make_users({"100", "200", "300"});
  use_disc(png(32, 32, {200, 40, 90, 255}));
  ASSERT_OK(add_game(host, launcher, kId));
  // User 300's entry is gone already; its art is still there.
  test::write_text(found[2].config / "shortcuts.vdf", test::steam_shortcuts_vdf({}));
  const auto names = art_names(app_id(steam_target()));

  auto removed = remove_game(kId);
  ASSERT_OK(removed);
  // The result counts users whose entry was removed. User 300 had none, so it is 2, although the
  // loop below expects the art to be gone for all three.
  EXPECT_EQ(*removed, 2u);
  for (const User& user : found) {
    EXPECT_EQ(shortcuts_of(user), test::steam_shortcuts_vdf({})) << user.id;
    for (const auto& name : names) EXPECT_FALSE(fs::exists(user.config / "grid" / name)) << name;
  }
  EXPECT_FALSE(fs::exists(data / "steam/Play Ember Crown.app"));

  // Nothing left: 0, and a bundle of that name that is not ours stays.
  test::write_text(data / "steam/Play Ember Crown.app/Contents/Info.plist", "someone else's");
  // Having nothing to remove is a success with 0, not an error. The foreign Info.plist is what
  // marks the bundle as not ours.
  removed = remove_game(kId);
  ASSERT_OK(removed);
  EXPECT_EQ(*removed, 0u);
  EXPECT_EQ(test::read_text(data / "steam/Play Ember Crown.app/Contents/Info.plist"),
            "someone else's");
  // Adding respects the same foreign bundle: it stops with an error instead of replacing it.
  EXPECT_ERROR(add_game(host, launcher, kId), (data / "steam/Play Ember Crown.app").string() +
                                                  ": something else already has that name");
}

}  // namespace
}  // namespace ec::steam
