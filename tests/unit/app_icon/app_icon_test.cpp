// The icon cache, the Dock and Finder icons, on real files under a temporary HOME.
#include "app_icon/app_icon.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <mutex>
#include <thread>

#include "core/app.h"
#include "icon/png.h"
#include "support/expect.h"
#include "support/rgba.h"
#include "support/temp_dir.h"
#include "util/time.h"

namespace ec {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string png_of(uint32_t w, uint32_t h, test::Rgba colour = {200, 40, 40, 255}) {
  return icon::encode_png(test::solid(w, h, colour)).value();
}

// Nanoseconds, so that two writes within one second can be told apart; -1 when the file cannot be
// read.
long long mtime_ns(const fs::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return -1;
  return info.st_mtim.tv_sec * 1'000'000'000LL + info.st_mtim.tv_nsec;
}

class AppIcon : public ::testing::Test {
 protected:
  // Declared before home and disc, whose initialisers use it. Destruction runs the other way
  // round, so HOME is restored before the folder goes.
  test::TempDir dir;
  test::EnvVar home{"HOME", (dir / "home").string()};
  fs::path disc = dir / "disc";
  fs::path icon_file = disc / "PS3_GAME/ICON0.PNG";

  void SetUp() override {
    test::write_text(icon_file, png_of(320, 176));
    test::write_text(disc / "PS3_GAME/PARAM.SFO", "");  // a disc folder is known by its PARAM.SFO
  }

  // Only builds the value; a test that needs it on disk passes it to write_settings.
  Settings settings(bool game_icon) {
    Settings s;
    s.discPath = disc.string();
    s.gameIcon = game_icon;
    return s;
  }
};

TEST_F(AppIcon, FindsTheBundleAboveTheExecutable) {
  fs::create_directories(dir / "Ember Crown Launcher.app/Contents/MacOS");
  // Two near misses: this one has no Contents level, and the next has the extension .apps instead
  // of .app.
  fs::create_directories(dir / "Plain.app/MacOS");
  fs::create_directories(dir / "Other.apps/Contents/MacOS");
  EXPECT_EQ(bundle_holding(dir / "Ember Crown Launcher.app/Contents/MacOS/launcher"),
            dir / "Ember Crown Launcher.app");
  EXPECT_EQ(bundle_holding(dir / "Plain.app/MacOS/launcher"), std::nullopt);
  EXPECT_EQ(bundle_holding(dir / "Other.apps/Contents/MacOS/launcher"), std::nullopt);
  EXPECT_EQ(bundle_holding("/usr/bin/launcher"), std::nullopt);
  EXPECT_EQ(app_bundle(), std::nullopt) << "the test runs from no bundle";
}

TEST_F(AppIcon, DrawsOncePerChangeOfTheSource) {
  const fs::path cache = icon_cache_path();
  auto first = refresh(cache, icon_file);
  ASSERT_EQ(first, cache);
  auto drawn = icon::decode_png(test::read_text(cache));
  ASSERT_OK(drawn);
  EXPECT_EQ(drawn->width, 1024u);
  // The .src file beside the cache records the path, size and modification time of the source it
  // was drawn from.
  EXPECT_EQ(
      test::read_text(dir / "home/Library/Application Support/ember-crown-recomp/app-icon.png.src"),
      source_key(icon_file, fs::file_size(icon_file), *mtime(icon_file)));
  // The temporary name, app-icon.png.tmp, must be gone once the cache is complete.
  EXPECT_FALSE(fs::exists(fs::path(cache).replace_extension("png.tmp")));

  const long long written = mtime_ns(cache);
  // Without the pause, a wrong second drawing could land on the same timestamp and go unnoticed.
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(refresh(cache, icon_file), cache);
  EXPECT_EQ(mtime_ns(cache), written) << "an unchanged source was drawn again";

  // A new modification time draws again.
  fs::last_write_time(icon_file, fs::last_write_time(icon_file) + 5s);
  // The bytes are the same as before, so the time alone must cause the new drawing.
  EXPECT_EQ(refresh(cache, icon_file), cache);
  EXPECT_NE(mtime_ns(cache), written);
}

TEST_F(AppIcon, ABadSourceIsReportedAndKeepsTheOldCache) {
  const fs::path cache = icon_cache_path();
  ASSERT_EQ(refresh(cache, icon_file), cache);
  const std::string before = test::read_text(cache);

  const fs::path wide = dir / "wide.png";
  // A valid PNG, so it is the width of 9000 that gets it refused and not a decoding error.
  test::write_text(wide, png_of(9000, 10));
  testing::internal::CaptureStderr();
  EXPECT_EQ(refresh(cache, wide), cache);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[launcher] app icon from " + wide.string() + ": 9000x10: not an icon size\n");
  EXPECT_EQ(test::read_text(cache), before);

  // A source that cannot be read leaves the cache; no source only answers it.
  EXPECT_EQ(refresh(cache, dir / "missing.png"), cache);
  EXPECT_EQ(refresh(cache, std::nullopt), cache);
  // With neither a source nor an earlier cache file there is nothing to answer.
  EXPECT_EQ(refresh(dir / "never/app-icon.png", std::nullopt), std::nullopt);
}

TEST_F(AppIcon, ComposesOnlyWithTheSettingOn) {
  // The disc has an icon in both calls, so the setting alone decides the result.
  EXPECT_EQ(composed_icon(Host::with_root(""), settings(false)), std::nullopt);
  EXPECT_EQ(composed_icon(Host::with_root(""), settings(true)), icon_cache_path());
}

TEST_F(AppIcon, TheDockKeyFollowsTheFile) {
  EXPECT_EQ(dock_key(std::nullopt), "");
  test::write_text(dir / "i.png", "x");
  const std::string key = dock_key(dir / "i.png");
  EXPECT_EQ(key, (dir / "i.png").string() + "@" + std::to_string(mtime_ns(dir / "i.png")));
  // A missing file counts as time 0 in the key. The mtime_ns helper gives -1 for it, so the
  // expected text is spelled out here.
  EXPECT_EQ(dock_key(dir / "missing.png"), (dir / "missing.png").string() + "@0");
}

TEST_F(AppIcon, SyncAppliesTheDockIconOnlyWhenItChanges) {
  App app;
  std::mutex mutex;
  std::vector<std::optional<std::string>> shown;
  app.services.set_dock_icon = [&](const std::optional<std::string>& png) {
    // The callback may run on a background thread while the test's own thread owns the vector.
    std::lock_guard lock(mutex);
    shown.push_back(png);
    return true;
  };
  // Waits for the background work to finish, which is why the checks below read shown without the
  // lock. A failed ASSERT inside leaves only this lambda, not the test.
  auto sync = [&] {
    sync_app_icon(app);
    ASSERT_TRUE(app.background.wait_idle(10s));
  };
  // sync_app_icon is handed only the app, so the settings reach it through the file under the
  // temporary HOME.
  ASSERT_OK(write_settings(settings(true)));
  sync();
  sync();
  ASSERT_EQ(shown.size(), 1u) << "an unchanged icon was applied twice";
  ASSERT_TRUE(shown[0]);
  EXPECT_EQ(*shown[0], test::read_text(icon_cache_path()));

  ASSERT_OK(write_settings(settings(false)));
  sync();
  // Exactly one more call than before: the change of setting is applied once.
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[1], std::nullopt) << "turning the setting off gives the launcher's own icon";
}

TEST_F(AppIcon, FinderIconIsTheIconFileInTheBundle) {
  const fs::path bundle = dir / "Ember Crown Launcher.app";
  fs::create_directories(bundle / "Contents");
  EXPECT_FALSE(has_finder_icon(bundle));
  EXPECT_OK(set_finder_icon(bundle, std::nullopt));  // removing an icon that is not there
  EXPECT_FALSE(has_finder_icon(bundle));

  ASSERT_OK(set_finder_icon(bundle, icon_file));
  EXPECT_TRUE(has_finder_icon(bundle));
  // The file name ends in a real carriage return, as Finder's custom icon files do.
  EXPECT_EQ(test::read_text(bundle / "Icon\r"), test::read_text(icon_file));
  // Inside the desktop entry the carriage return is written as a backslash and the letter r,
  // because a raw one would not survive in a line of text.
  EXPECT_EQ(test::read_text(bundle / ".directory"),
            "[Desktop Entry]\nIcon=" + bundle.string() + "/Icon\\r\n");
  ASSERT_OK(set_finder_icon(bundle, std::nullopt));
  EXPECT_FALSE(has_finder_icon(bundle));
  EXPECT_FALSE(fs::exists(bundle / ".directory"));

  // A folder's own entry is neither replaced nor removed.
  test::write_text(bundle / ".directory", "[Desktop Entry]\nIcon=folder-red\n");
  ASSERT_OK(set_finder_icon(bundle, icon_file));
  // Setting and then removing are both run before the check, so either one touching the foreign
  // entry would show.
  ASSERT_OK(set_finder_icon(bundle, std::nullopt));
  EXPECT_EQ(test::read_text(bundle / ".directory"), "[Desktop Entry]\nIcon=folder-red\n");

  test::write_text(dir / "not-an-image.png", "text");
  // A file that exists but is no image gives the general message naming the bundle; a missing
  // file, checked next, is named itself with the system's reason.
  EXPECT_ERROR(set_finder_icon(bundle, dir / "not-an-image.png"),
               bundle.string() +
                   ": macOS did not change the icon (is the app in a folder you can write to?)");
  EXPECT_ERROR(set_finder_icon(bundle, dir / "missing.png"),
               (dir / "missing.png").string() + ": No such file or directory");
}

TEST_F(AppIcon, FinderIconCommandNeedsABundle) {
  App app;
  // Registers the command that the next line calls by name. The test program runs outside any
  // bundle, so the call must end in an error.
  bind_app_icon(app);
  auto answer = app.registry.call(app, "finder_icon", {{"set", true}});
  EXPECT_ERROR(answer, "the launcher is not running from an .app (development build)");
}

}  // namespace
}  // namespace ec
