// Finding the launcher's bundle, and the places a bundle cannot be replaced from.

#include <gtest/gtest.h>
#include <unistd.h>

#include "read_only.h"
#include "support/temp_dir.h"
#include "update/bundle.h"

namespace ec {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

// Builds small .app trees in a temporary folder and checks which bundle an executable belongs to
// and what keeps that bundle from being replaced. make_bundle lays down the folders with a short
// script and hands the path back, so a case can create and name its bundle in one expression. The
// paths then go to bundle_of, or to blocker_for with a Host rooted in the temporary folder, which
// lets the cases imitate places such as /Volumes.
fs::path make_bundle(const fs::path& at) {
  fs::create_directories(at / "Contents/MacOS");
  test::write_text(at / "Contents/MacOS/launcher", "#!/bin/sh\n");
  return at;
}

TEST(Bundle, FirstAppAncestorHoldingContents) {
  TempDir t;
  make_bundle(t / "Outer.app/Contents/Helpers/Inner.app");
  // These two folders each miss one half of the rule: the first ends in .app but has no Contents,
  // the second has Contents but ends in .apps.
  fs::create_directories(t / "NoContents.app/MacOS");
  fs::create_directories(t / "x.apps/Contents/MacOS");
  struct Case {
    fs::path exe;
    std::optional<fs::path> bundle;
  };
  const Case cases[] = {
      {t / "Outer.app/Contents/MacOS/launcher", t / "Outer.app"},
      {t / "Outer.app/Contents/Helpers/Inner.app/Contents/MacOS/launcher",
       t / "Outer.app/Contents/Helpers/Inner.app"},
      {t / "NoContents.app/MacOS/launcher", std::nullopt},
      {t / "x.apps/Contents/MacOS/launcher", std::nullopt},
      {t / "build/dev/ember-crown-launcher", std::nullopt},
      {"", std::nullopt},
  };
  // Outer.app/Contents/MacOS/launcher is never created, so the answer rests on the ancestor
  // folders and not on the executable being there.
  for (const auto& c : cases) EXPECT_EQ(bundle_of(c.exe), c.bundle) << c.exe;
}

TEST(Bundle, ThisProcessIsADevelopmentBuild) {
  auto self = SelfImage::of_this_process();
  EXPECT_TRUE(self.exe.is_absolute());
  ASSERT_FALSE(self.args.empty());
  EXPECT_EQ(fs::path(self.args[0]).filename(), self.exe.filename());
  EXPECT_EQ(blocker(Host::with_root(""), self), "dev");
}

TEST(Blocker, EachReason) {
  TempDir root;
  Host host = Host::with_root(root.path().string());
  auto bundle = make_bundle(root / "Volumes/Ember Crown/Ember Crown Launcher.app");
  auto moved = make_bundle(root / "private/var/folders/xy/T/AppTranslocation/1A2B/d/E.app");
  auto home = make_bundle(root / "Users/me/Applications/Ember Crown Launcher.app");
  auto look_alike = make_bundle(root / "VolumesX/E.app");

  EXPECT_EQ(blocker_for(host, std::nullopt, 42), "dev");
  EXPECT_EQ(blocker_for(host, moved, 42), "translocated");
  EXPECT_EQ(blocker_for(host, home, 42), std::nullopt);
  // A writable folder under /Volumes (an external disk): nothing blocks, the probe is gone.
  EXPECT_EQ(blocker_for(host, bundle, ::getpid()), std::nullopt);
  EXPECT_FALSE(
      fs::exists(bundle.parent_path() / (".ember-crown-write-test-" + std::to_string(::getpid()))));

  // The folders lose their write permission only now, because the bundles had to be created and
  // the writable case checked first.
  test::ReadOnlyFolder image(bundle.parent_path());
  test::ReadOnlyFolder elsewhere(home.parent_path());
  test::ReadOnlyFolder also(look_alike.parent_path());
  if (!image.works()) GTEST_SKIP() << "cannot make a read-only folder here";
  EXPECT_EQ(blocker_for(host, bundle, ::getpid()), "dmg");
  // Read-only but not under /Volumes: the install itself will say why it cannot write.
  EXPECT_EQ(blocker_for(host, home, ::getpid()), std::nullopt);
  // VolumesX begins with the same letters as Volumes, so comparing the paths as plain text would
  // wrongly give "dmg" here.
  EXPECT_EQ(blocker_for(host, look_alike, ::getpid()), std::nullopt);
}

}  // namespace
}  // namespace ec
