// The port folder: its builds, the candidate search, the tool PATH and the binary features.

#include <gtest/gtest.h>

#include <unistd.h>

#include "setup/port.h"
#include "core/paths.h"
#include "support/expect.h"
#include "support/standin_port.h"
#include "support/temp_dir.h"
#include "util/time.h"

namespace ec {
namespace {

namespace fs = std::filesystem;
using test::EnvVar;
using test::TempDir;
using test::write_text;

// The first occurrence of a folder wins. In the second case /opt/homebrew/bin stands twice in PATH
// but is already there from the front group, so only /home/me/bin is new between the two groups.
// An unset PATH and an empty one give the same result.
TEST(ToolPath, HomebrewFirstThenPathThenSystemEachOnce) {
  struct Case {
    std::string root;
    std::optional<std::string> path;
    std::string expected;
  };
  // A host root is put before the three Homebrew folders only; the entries from PATH and these
  // four stay as they are.
  const std::string tail = "/usr/bin:/bin:/usr/sbin:/sbin";
  const std::string brew = "/opt/homebrew/bin:/opt/homebrew/sbin:/usr/local/bin";
  const Case cases[] = {
      {"", std::nullopt, brew + ":" + tail},
      {"", "/opt/homebrew/bin:/home/me/bin:/opt/homebrew/bin:/usr/bin",
       brew + ":/home/me/bin:" + tail},
      {"", "/a::/b:", brew + ":/a:/b:" + tail},  // empty entries (the current folder) dropped
      {"", "", brew + ":" + tail},
      {"/stand/in", "/x",
       "/stand/in/opt/homebrew/bin:/stand/in/opt/homebrew/sbin:"
       "/stand/in/usr/local/bin:/x:" +
           tail},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path.value_or("(unset)"));
    auto current = c.path ? std::optional<std::string_view>(*c.path) : std::nullopt;
    EXPECT_EQ(tool_path_from(Host::with_root(c.root), current), c.expected);
  }
}

TEST(ToolPath, ReadsThisProcessPath) {
  EnvVar path("PATH", "/only/here");
  EXPECT_EQ(tool_path(Host::with_root("")),
            "/opt/homebrew/bin:/opt/homebrew/sbin:/usr/local/bin:/only/here:"
            "/usr/bin:/bin:/usr/sbin:/sbin");
}

// Both files the port needs are reported as missing, by relative path and in a fixed order. The
// rebuild script is null as well but is not counted as missing. Comparing the dumped text also
// pins the order of the keys.
TEST(Builds, EmptyFolderMissesBothAndSerialisesInOrder) {
  TempDir dir;
  Builds b = resolve_builds(dir.path());
  EXPECT_FALSE(b.ok);
  EXPECT_EQ(b.builtAt, 0u);
  std::string root = dir.path().string();
  EXPECT_EQ(
      builds_json(b).dump(),
      R"({"root":")" + root +
          R"(","exe":null,"ebootElf":null,"ok":false,"missing":)"
          R"(["build/BLUS47001/EmberCrownRecomp","game/EBOOT.elf"],"rebuildSh":null,"builtAt":0})");
}

TEST(Builds, CompleteFolder) {
  TempDir dir;
  test::write_standin_scripts(dir.path());
  test::write_standin_builds(dir.path());
  fs::path exe = dir / "build/BLUS47001/EmberCrownRecomp";
  // Moved five hours back so that builtAt must come from the game's own time stamp and can't match
  // the current time by chance.
  fs::last_write_time(exe, fs::file_time_type::clock::now() - std::chrono::hours(5));
  Builds b = resolve_builds(dir.path());
  EXPECT_TRUE(b.ok);
  EXPECT_TRUE(b.missing.empty());
  EXPECT_EQ(b.exe, exe);
  EXPECT_EQ(b.ebootElf, dir / "game/EBOOT.elf");
  EXPECT_EQ(b.rebuildSh, dir / "tools/rebuild.sh");
  EXPECT_EQ(b.builtAt, *mtime(exe));
  EXPECT_NE(b.builtAt, 0u);
}

// Only a regular file counts, so the folder is listed as missing just as if nothing were there.
TEST(Builds, AFolderNamedLikeTheGameIsNotTheGame) {
  TempDir dir;
  fs::create_directories(dir / "build/BLUS47001/EmberCrownRecomp");
  write_text(dir / "game/EBOOT.elf", "x");
  Builds b = resolve_builds(dir.path());
  EXPECT_EQ(b.exe, std::nullopt);
  EXPECT_EQ(b.missing, std::vector<std::string>{"build/BLUS47001/EmberCrownRecomp"});
}

struct PortSearch : ::testing::Test {
  TempDir tmp;
  EnvVar home{"HOME", (tmp / "home").string()};
  EnvVar ec_root{"EC_ROOT", std::nullopt};

  // Makes a candidate below the temporary HOME. Without "built" it has just the build folder, so
  // it can be found but is incomplete. The age in hours sets the game's time stamp, which decides
  // the order among complete ports.
  fs::path port(const std::string& rel, bool built, int hours_old = 0) {
    fs::path dir = tmp / "home" / rel;
    fs::create_directories(dir / "build/BLUS47001");
    if (built) {
      test::write_standin_builds(dir);
      fs::last_write_time(dir / "build/BLUS47001/EmberCrownRecomp",
                          fs::file_time_type::clock::now() - std::chrono::hours(hours_old));
    }
    return dir;
  }
  static std::vector<fs::path> roots(const std::vector<Builds>& list) {
    std::vector<fs::path> out;
    for (const auto& b : list) out.push_back(b.root);
    return out;
  }
};

// The build from 1 hour ago comes before the one from 48 hours ago, and both before the incomplete
// folders. The hidden folder is passed over although it is complete, and the link resolves to a
// port already listed.
TEST_F(PortSearch, CompleteFirstThenNewerAndEachFolderOnce) {
  fs::path half = port("Desktop/half", false);
  fs::path old_build = port("Projects/old", true, 48);
  fs::path new_build = port("code/new", true, 1);
  port("Documents/.hidden", true);
  fs::create_directories(tmp / "home/git");
  fs::create_symlink(new_build, tmp / "home/git/same-through-a-link");
  fs::create_directories(tmp / "home/src/no-build-folder");
  // The launcher's own checkout counts once it has the rebuild script.
  fs::path own = data_root() / "src";
  test::write_standin_scripts(own);

  EXPECT_EQ(roots(find_port_dirs_now()),
            (std::vector<fs::path>{new_build, old_build, fs::canonical(own), half}));
}

// "elsewhere" is found only while EC_ROOT names it, and then it comes before the port on the
// Desktop. An EC_ROOT that doesn't exist adds nothing and doesn't stop the search.
TEST_F(PortSearch, EcRootComesFirstAndMissingFoldersAreSkipped) {
  fs::path a = port("Desktop/a", false);
  fs::path b = port("elsewhere", false);
  {
    EnvVar root("EC_ROOT", b.string());
    EXPECT_EQ(roots(find_port_dirs_now()), (std::vector<fs::path>{b, a}));
  }
  EnvVar root("EC_ROOT", (tmp / "missing").string());
  EXPECT_EQ(roots(find_port_dirs_now()), std::vector<fs::path>{a});
}

// A configured folder is trimmed and returned even when it doesn't exist. Without one, the search
// result is used, but only if it is complete or has the rebuild script.
TEST_F(PortSearch, PortRootPrefersTheSettingUntested) {
  Settings settings;
  EXPECT_EQ(port_root(settings), std::nullopt);
  port("Desktop/unbuilt-without-script", false);
  EXPECT_EQ(port_root(settings), std::nullopt);  // neither complete nor rebuildable
  fs::path built = port("Projects/built", true);
  EXPECT_EQ(port_root(settings), built);
  settings.portDir = "  /no/such/port ";
  EXPECT_EQ(port_root(settings), fs::path("/no/such/port"));
}

TEST(Features, NamesEndedByAZeroByteAnywhereInTheBytes) {
  using namespace std::string_literals;
  struct Case {
    std::string bytes;
    std::vector<std::string> expected;
  };
  // The s suffix keeps the zero bytes; a plain literal would end at the first one. Results are
  // sorted and not in order of occurrence, and PS3PORT_ comes before PS3_ because 'P' is lower
  // than '_' in ASCII.
  const Case cases[] = {
      {"PS3_AA\0"s, {"PS3_AA"}},
      {"PS3_AA"s, {}},             // no zero byte after it
      {"PS3_AAX\0"s, {}},          // a longer name is another name
      {"XPS3_AA\0"s, {"PS3_AA"}},  // occurs inside a longer run
      {"\0PS3_QUIT_GRACE_MS\0PS3_AA\0SPURS_JC_JOBLIST_PAR\0PS3PORT_FULLSCREEN\0"s,
       {"PS3PORT_FULLSCREEN", "PS3_AA", "PS3_QUIT_GRACE_MS", "SPURS_JC_JOBLIST_PAR"}},
      {"ps3_aa\0PS3_GRAIN \0"s, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes);
    EXPECT_EQ(features_in(c.bytes), c.expected);
  }
}

TEST(Features, CachedUntilTheBinaryChanges) {
  using namespace std::string_literals;
  TempDir dir;
  fs::path bin = dir / "EmberCrownRecomp";
  // One name across the 1 MiB read boundary, one at the very end.
  std::string bytes(size_t{1} << 20, 'x');
  // The first block ends with "PS3_" and the rest of the name opens the next, so a search that
  // looked at each block alone would miss it.
  bytes.replace(bytes.size() - 4, 4, "PS3_");
  bytes += "AUDIO_VOLUME\0"s + std::string(100, '\0') + "PS3_GRAIN\0"s;
  write_text(bin, bytes);
  FeatureCache cache;
  EXPECT_EQ(build_features(bin, cache),
            (std::vector<std::string>{"PS3_AUDIO_VOLUME", "PS3_GRAIN"}));

  // Same time stamp: the cached answer stands.
  auto stamp = fs::last_write_time(bin);
  // The new content is far shorter as well, so the unchanged answer shows that the size plays no
  // part in the cache check.
  write_text(bin, "PS3_AA\0"s);
  fs::last_write_time(bin, stamp);
  EXPECT_EQ(build_features(bin, cache),
            (std::vector<std::string>{"PS3_AUDIO_VOLUME", "PS3_GRAIN"}));

  // Rebuilt in place: probed again, and the old entry is gone.
  fs::last_write_time(bin, stamp + std::chrono::seconds(10));
  EXPECT_EQ(build_features(bin, cache), std::vector<std::string>{"PS3_AA"});
  // One entry for the path, not one per time stamp, so repeated rebuilds don't make the cache
  // grow.
  EXPECT_EQ(cache.get().size(), 1u);

  // A binary that isn't there gives an empty list and no error.
  EXPECT_EQ(build_features(dir / "missing", cache), std::vector<std::string>{});
}

}  // namespace
}  // namespace ec
