// The prerequisites report, its probes, and the dependency install with the stand-in Homebrew.

#include <gtest/gtest.h>

#include <thread>

#include "setup/commands_setup.h"
#include "setup/prereqs.h"
#include "build_world.h"
#include "support/expect.h"
#include "support/iso_writer.h"
#include "support/standin_port.h"

namespace ec {
namespace {

namespace fs = std::filesystem;
using test::BuildWorld;
using test::EnvVar;
using test::TempDir;
using test::write_text;

const std::vector<std::string> kAllPackages = {
    "cmake", "ninja", "sdl2", "glslang", "spirv-cross", "spirv-tools", "ffmpeg", "python@3.12"};

// Returns null when the report has no such row, which is how tests prove that a row is absent. The
// pointer refers into r.checks, so r must outlive it.
const CheckItem* find_row(const Prereqs& r, const std::string& name) {
  for (const auto& item : r.checks)
    if (item.name == name) return &item;
  return nullptr;
}

std::vector<std::string> row_names(const Prereqs& r) {
  std::vector<std::string> names;
  for (const auto& item : r.checks) names.push_back(item.name);
  return names;
}

// Keeps `missing` and `ok` consistent with the two flags: builds_of(false, true, true) lists just
// the executable and is not ok. A missing rebuild.sh leaves `ok` alone, because finished builds
// can exist without the scripts that made them.
Builds builds_of(bool exe, bool elf, bool rebuild_sh) {
  Builds b;
  b.root = "/port";
  if (exe) b.exe = "/port/build/BLUS47001/EmberCrownRecomp";
  if (elf) b.ebootElf = "/port/game/EBOOT.elf";
  if (!exe) b.missing.push_back("build/BLUS47001/EmberCrownRecomp");
  if (!elf) b.missing.push_back("game/EBOOT.elf");
  b.ok = b.missing.empty();
  if (rebuild_sh) b.rebuildSh = "/port/tools/rebuild.sh";
  return b;
}

// A Mac with its tools in place but no disc, builds or known disk space; each test adds what it
// needs. `keys` and `toolkit` are just paths here: with them set, the partial-builds test still
// gets keysLater and toolkitLater.
PrereqFacts ready_mac() {
  PrereqFacts f;
  f.clt = true;
  f.brew = "/opt/homebrew/bin/brew";
  f.brew_prefix = "/opt/homebrew";
  f.data_root = "/data";
  f.keys = "/data/keys/self_keys.txt";
  f.toolkit = "/ps3port-ec";
  return f;
}

// Without Homebrew the brew row takes the place of the deps row, and without a port folder the
// toolkit, venv, keys and builds rows are left out.
TEST(PrereqRows, NothingYet) {
  PrereqFacts f;
  f.missing = kAllPackages;
  f.data_root = "/data";
  f.free_gb = 3;
  Prereqs r = prereqs_from(f);
  EXPECT_EQ(row_names(r),
            (std::vector<std::string>{"xcode-clt", "brew", "disc", "rebuild", "disk"}));
  EXPECT_FALSE(r.ok);
  EXPECT_FALSE(r.deps);
  EXPECT_EQ(r.brewMissing, kAllPackages);
  EXPECT_EQ(find_row(r, "deps"), nullptr);
  // Comparing the dumped text pins the order of the fields too, and that an unset path is written
  // as null instead of being dropped.
  EXPECT_EQ(
      check_item_json(*find_row(r, "brew")).dump(),
      R"({"level":"fail","name":"brew","message":"Homebrew is not installed (brew.sh): the )"
      R"(build tools come from it","key":"brewMissing","vars":{},"path":null,"optional":false})");
  const CheckItem* rebuild = find_row(r, "rebuild");
  EXPECT_EQ(rebuild->key, "noSources");
  EXPECT_EQ(rebuild->path, "/data/src");
  const CheckItem* disk = find_row(r, "disk");
  EXPECT_EQ(disk->level, "warn");
  EXPECT_EQ(disk->key, "diskLow");
  EXPECT_EQ(disk->message, "only 3 GB free; the install needs about 6 GB");
  EXPECT_EQ(check_item_json(*disk)["vars"].dump(), R"({"free":"3","need":"6"})");
  EXPECT_EQ(find_row(r, "disc")->message, "not mounted (needed to install and to play)");
}

TEST(PrereqRows, CompleteBuildsWithTheDiscMissing) {
  PrereqFacts f = ready_mac();
  f.builds = builds_of(true, true, true);
  f.free_gb = 3;
  f.venv = true;
  f.toolkit_git = true;
  Prereqs r = prereqs_from(f);
  EXPECT_TRUE(r.ok);  // the disc row only warns: it is needed to play
  EXPECT_EQ(row_names(r), (std::vector<std::string>{"xcode-clt", "deps", "disc", "toolkit", "venv",
                                                    "keys", "disk", "builds"}));
  EXPECT_EQ(find_row(r, "disc")->level, "warn");
  EXPECT_EQ(find_row(r, "disc")->key, "discForPlay");
  const CheckItem* keys = find_row(r, "keys");
  EXPECT_EQ(keys->level, "optional");
  EXPECT_EQ(keys->key, "keysNotNeeded");
  EXPECT_TRUE(keys->optional);
  // The same 3 GB that gave a warning in NothingYet is enough here: finished builds bring needGb
  // down from 6 to 0.
  const CheckItem* disk = find_row(r, "disk");
  EXPECT_EQ(disk->level, "ok");
  EXPECT_EQ(disk->key, "diskEnough");
  EXPECT_EQ(disk->message, "3 GB free: enough");
  EXPECT_EQ(r.needGb, 0u);
  const CheckItem* deps = find_row(r, "deps");
  EXPECT_EQ(deps->key, "depsBrew");
  EXPECT_EQ(deps->message, "Homebrew's");
  EXPECT_EQ(deps->path, "/opt/homebrew");
  EXPECT_EQ(find_row(r, "toolkit")->path, "/ps3port-ec");
  EXPECT_EQ(find_row(r, "venv")->message, "/port/.venv");
  EXPECT_EQ(find_row(r, "builds")->key, "");
  EXPECT_EQ(r.sources, "/port");
  Value json = prereqs_json(r);
  // The expected order is not alphabetical, so this holds only while Value keeps its keys in
  // insertion order.
  std::vector<std::string> keys_in_order;
  for (auto it = json.begin(); it != json.end(); ++it) keys_in_order.push_back(it.key());
  EXPECT_EQ(keys_in_order, (std::vector<std::string>{"supported", "clt", "checks", "ok", "deps",
                                                     "brew", "brewMissing", "sources", "elfs",
                                                     "disc", "buildsOk", "freeGb", "needGb"}));
}

TEST(PrereqRows, PartialBuildsAndMissingPackages) {
  PrereqFacts f = ready_mac();
  f.missing = {"sdl2", "ffmpeg"};
  f.builds = builds_of(false, false, true);
  f.disc = "/Volumes/EMBER";
  f.free_gb = 40;
  Prereqs r = prereqs_from(f);
  // Missing packages and unfinished builds leave the report ok, since the install can still supply
  // them; a missing Homebrew is what fails in NothingYet.
  EXPECT_TRUE(r.ok);
  const CheckItem* deps = find_row(r, "deps");
  EXPECT_EQ(deps->level, "warn");
  EXPECT_EQ(deps->message, "missing: sdl2 ffmpeg (Install the build tools)");
  EXPECT_EQ(deps->vars,
            (std::vector<std::pair<std::string, std::string>>{{"missing", "sdl2 ffmpeg"}}));
  EXPECT_EQ(find_row(r, "disc")->message, "/Volumes/EMBER");
  EXPECT_EQ(find_row(r, "toolkit")->key, "toolkitLater");
  EXPECT_EQ(find_row(r, "venv")->key, "venvLater");
  EXPECT_EQ(find_row(r, "keys")->key, "keysLater");
  EXPECT_EQ(find_row(r, "disk")->key, "diskNeed");
  EXPECT_EQ(find_row(r, "disk")->message, "40 GB free; the install needs about 6 GB");
  // Missing builds are joined with a comma and a space, missing packages with a space alone. The
  // variable repeats the list so that a message looked up by key can show it too.
  const CheckItem* builds = find_row(r, "builds");
  EXPECT_EQ(builds->message, "missing: build/BLUS47001/EmberCrownRecomp, game/EBOOT.elf");
  EXPECT_EQ(builds->vars.at(0).second, "build/BLUS47001/EmberCrownRecomp, game/EBOOT.elf");
}

// Complete builds without rebuild.sh do not count as sources: the rebuild row turns informational
// and `sources` stays empty, although b.root is set.
TEST(PrereqRows, BuildsElsewhereAndUnknownDiskSpace) {
  PrereqFacts f = ready_mac();
  f.builds = builds_of(true, true, false);
  Prereqs r = prereqs_from(f);
  EXPECT_EQ(find_row(r, "rebuild")->level, "info");
  EXPECT_EQ(find_row(r, "rebuild")->key, "rebuildElsewhere");
  // Unknown free space is not zero: the row is dropped and the JSON holds null, so nobody is
  // warned about a full disk that was never measured.
  EXPECT_EQ(find_row(r, "disk"), nullptr);
  EXPECT_EQ(r.sources, std::nullopt);
  EXPECT_TRUE(prereqs_json(r)["freeGb"].is_null());
}

// The fourth field of the line after the header is a count of 1024-byte blocks, and 1048576 of
// them make one GB, rounded down: 7340032 gives 7, and 1048575 gives 0. A leading plus sign is
// accepted; a negative or overflowing number gives no value instead of a wrong one.
TEST(Probes, DfOutput) {
  struct Case {
    std::string out;
    std::optional<uint64_t> gb;
  };
  const Case cases[] = {
      {"Filesystem 1024-blocks Used Available Capacity Mounted on\n"
       "/dev/disk3s5 971350180 600000000 7340032 99% /System/Volumes/Data\n",
       7},
      {"h\n/dev/x 1 2 +3145728 5%\n", 3},
      {"h\n/dev/x 1 2 1048575 5%\r\n", 0},
      {"h\n/dev/x 1 2\n", std::nullopt},  // fewer than four fields
      {"h\n/dev/x 1 2 -5 1%\n", std::nullopt},
      {"only a header\n", std::nullopt},
      {"h\n/dev/x 1 2 99999999999999999999999 1%\n", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.out);
    EXPECT_EQ(free_gb_from_df(c.out), c.gb);
  }
}

TEST(Probes, HomebrewPackagesAndLibraries) {
  // The files are empty, so a package counts as present by the existence of its file; nothing is
  // run.
  TempDir dir;
  write_text(dir / "bin/glslang", "");
  write_text(dir / "bin/cmake", "");
  EXPECT_EQ(packages_missing_under(dir.path()),
            (std::vector<std::string>{"ninja", "sdl2", "spirv-cross", "spirv-tools", "ffmpeg",
                                      "python@3.12"}));

  // With 60 and 61 side by side the later one is chosen, and a library without a number in its
  // name is accepted too.
  write_text(dir / "lib/libavcodec.60.dylib", "");
  write_text(dir / "lib/libavcodec.61.dylib", "");
  write_text(dir / "lib/libavutil.dylib", "");
  EXPECT_EQ(ffmpeg_libs("", dir / "lib", "libavcodec"), dir / "lib/libavcodec.61.dylib");
  EXPECT_EQ(ffmpeg_libs(" ", dir / "lib", "libavutil"), dir / "lib/libavutil.dylib");
  // An override is trimmed and wins over the library folder. The test does not create this file,
  // so the path comes back without proof that it exists; a blank override, as above, counts as
  // none.
  EXPECT_EQ(ffmpeg_libs("  /mine/libavcodec.dylib ", dir / "lib", "libavcodec"),
            fs::path("/mine/libavcodec.dylib"));
  EXPECT_EQ(ffmpeg_libs("", dir / "lib", "libswscale"), std::nullopt);
  // A folder that does not exist gives the same empty answer as a missing library, not an
  // exception.
  EXPECT_EQ(ffmpeg_libs("", dir / "none", "libavcodec"), std::nullopt);
}

TEST(Probes, DirUsageCountsFilesAndLinksNotTheirTargets) {
  TempDir dir;
  write_text(dir / "a", std::string(100, 'a'));
  write_text(dir / "sub/deeper/b", std::string(1000, 'b'));
  fs::create_directories(dir / "empty");
  fs::create_symlink(dir / "sub", dir / "link-to-sub");  // not followed: one entry
  DirUsage usage = dir_usage(dir.path());
  EXPECT_EQ(usage.files, 3u);
  // The three entries are a, b and the link; directories add nothing. The link's own size is the
  // length of the target path it stores, hence the last term. Following it would count b's 1000
  // bytes twice.
  EXPECT_EQ(usage.bytes, 1100u + (dir / "sub").string().size());
  EXPECT_EQ(dir_usage(dir / "missing"), DirUsage{});
}

// Each test gets a fresh world where brew has cmake and ninja, which leaves six packages to
// install. The commands must be bound in SetUp before `call` can find them by name.
struct PrereqWorld : ::testing::Test {
  BuildWorld w{
      test::StandinOptions{.clt = true, .brew = true, .brew_packages = {"cmake", "ninja"}}};
  void SetUp() override { bind_setup_commands(w.app.registry); }
  Result<Value> call(const std::string& name) {
    return w.app.registry.call(w.app, name, nlohmann::json::object());
  }
};

TEST_F(PrereqWorld, ReportOnTheStandinMac) {
  EXPECT_TRUE(clt_installed());
  EXPECT_EQ(find_brew(w.app.host), w.host.brew_prefix() / "bin/brew");
  EXPECT_EQ(brew_prefix(w.app.host), w.host.brew_prefix());
  auto report = call("check_prereqs");
  ASSERT_OK(report);
  EXPECT_EQ((*report)["clt"], true);
  EXPECT_EQ((*report)["brew"], true);
  EXPECT_EQ((*report)["brewMissing"],
            Value({"sdl2", "glslang", "spirv-cross", "spirv-tools", "ffmpeg", "python@3.12"}));
  EXPECT_EQ((*report)["disc"], false);
  EXPECT_EQ((*report)["needGb"], 6);
  // Checked by type alone, because the amount depends on the machine that runs the test.
  EXPECT_TRUE((*report)["freeGb"].is_number());  // the real df, through the stand-in's link
  EXPECT_EQ((*report)["checks"].back()["name"], "disk");

  // The probe has to notice the change at once, so its answer may not be cached. Homebrew is still
  // there with packages missing, so the tools are the one thing that stops this install.
  w.host.set_clt(false);
  EXPECT_FALSE(clt_installed());
  EXPECT_ERROR(call("install_deps"), "install the Xcode Command Line Tools first");
}

TEST_F(PrereqWorld, PortFolderRowsFollowTheCheckout) {
  fs::path port = w.tmp / "port";
  test::write_standin_scripts(port);
  test::write_standin_builds(port);
  // The toolkit is found as a neighbour of the port folder; no setting made here names it. Its
  // .git folder marks it as a checkout.
  fs::create_directories(w.tmp / "ps3port-ec/.git");
  test::write_disc_folder(w.tmp / "disc", {});
  w.edit_settings([&](Settings& s) {
    s.portDir = port.string();
    s.discPath = (w.tmp / "disc").string();
  });
  auto report = call("check_prereqs");
  ASSERT_OK(report);
  EXPECT_EQ((*report)["sources"], port.string());
  EXPECT_EQ((*report)["buildsOk"], true);
  EXPECT_EQ((*report)["elfs"], true);
  EXPECT_EQ((*report)["needGb"], 0);
  // Indexed by name, so these checks do not depend on row order. A missing row reads as null and
  // fails the comparison without crashing.
  std::map<std::string, Value> rows;
  for (const auto& row : (*report)["checks"]) rows[row["name"]] = row;
  // The toolkit path is reported with symlinks resolved, and the temporary folder may lie behind
  // one, so the expected path is resolved as well.
  EXPECT_EQ(rows["toolkit"]["path"], fs::canonical(w.tmp / "ps3port-ec").string());
  EXPECT_EQ(rows["venv"]["path"], (port / ".venv").string());
  EXPECT_EQ(rows["disc"]["path"], (w.tmp / "disc").string());
  EXPECT_EQ(rows["builds"]["level"], "ok");
  EXPECT_EQ(rows["disk"]["key"], "diskEnough");
}

TEST_F(PrereqWorld, InstallDepsStreamsBrewAndRefusesASecondRun) {
  // The delay keeps the first install alive while the second call is made. install_deps returns
  // before brew has finished, so the results below are read only after the exit event.
  w.host.set_brew_delay(1.5);
  ASSERT_OK(call("install_deps"));
  EXPECT_ERROR(call("install_deps"), "an install is already running");
  ASSERT_EQ(w.events.wait_exit("setup"), 0);
  EXPECT_EQ(w.events.lines("setup").front(),
            "$ brew install sdl2 glslang spirv-cross spirv-tools ffmpeg python@3.12");
  // Read right after the exit event, so the pid must be cleared before that event is sent;
  // otherwise this check would race with the cleanup.
  EXPECT_EQ(w.app.state.setup_pid.get(), std::nullopt);
  auto calls = w.host.calls("brew");
  // One call shows that the refused second run did not reach brew.
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0], (std::vector<std::string>{"install", "sdl2", "glslang", "spirv-cross",
                                                "spirv-tools", "ffmpeg", "python@3.12"}));
  EXPECT_TRUE(brew_missing(w.app.host).empty());
  EXPECT_ERROR(call("install_deps"), "Homebrew has every build tool already");
}

TEST_F(PrereqWorld, CancelSetupStopsTheInstall) {
  // Brew would run for 30 seconds but the wait below allows 10, so an exit in time proves that the
  // cancel ended it. The code is -1 because a signal stopped the child.
  w.host.set_brew_delay(30);
  ASSERT_OK(call("install_deps"));
  ASSERT_OK(call("cancel_setup"));
  EXPECT_EQ(w.events.wait_exit("setup", std::chrono::seconds(10)), -1);
  EXPECT_EQ(w.app.state.setup_pid.get(), std::nullopt);
  // Cancelling with nothing running is a success, so a late or repeated cancel does no harm.
  EXPECT_OK(call("cancel_setup"));
}

TEST(PrereqNoBrew, EveryPackageMissingAndInstallRefused) {
  BuildWorld w{test::StandinOptions{.clt = true, .brew = false, .brew_packages = {}}};
  bind_setup_commands(w.app.registry);
  EXPECT_EQ(brew_missing(w.app.host), kAllPackages);
  // The prefix is known even when no brew program is found there.
  EXPECT_EQ(brew_prefix(w.app.host), w.host.brew_prefix());
  EXPECT_ERROR(w.app.registry.call(w.app, "install_deps", nlohmann::json::object()), "homebrew");
  auto report = w.app.registry.call(w.app, "check_prereqs", nlohmann::json::object());
  ASSERT_OK(report);
  EXPECT_EQ((*report)["deps"], false);
  EXPECT_EQ((*report)["brewMissing"].size(), 8u);
  EXPECT_EQ((*report)["checks"][1]["name"], "brew");
}

// An empty prefix joined with "bin/cmake" would give a relative path, which resolves against the
// working folder. These files would then pass for installed packages.
TEST(PrereqNoBrew, TheWorkingFolderNeverCountsAsHomebrew) {
  BuildWorld w{test::StandinOptions{.clt = true, .brew = false, .brew_packages = {}}};
  TempDir cwd;
  for (const char* file : {"bin/cmake", "bin/ninja", "lib/libSDL2.dylib", "bin/glslang"})
    write_text(cwd / file, "");
  // Remembers the folder before the change below and goes back on any way out of the test. It is
  // declared after `cwd`, so it is destroyed first and the process has left the temporary folder
  // before that is removed.
  struct Cwd {
    fs::path old = fs::current_path();
    ~Cwd() { fs::current_path(old); }
  } restore;
  fs::current_path(cwd.path());
  EXPECT_EQ(brew_missing(w.app.host), kAllPackages);
}

}  // namespace
}  // namespace ec
