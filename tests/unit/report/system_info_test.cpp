/*
 * Checks the plain-text system report that system_info builds from three sources: files under a
 * Host root, tools found on PATH, and a SystemInputs value. The fixture supplies one complete set
 * of all three, and each test changes a part of it and compares the text, whole or by fragments.
 * PATH and HOME are process-wide, so tests override them with scoped EnvVar objects that have to
 * exist before system_info is called. The last tests cover write_system_info, which puts the same
 * text in a session folder, and command_line, which runs a tool and returns its trimmed output.
 */
#include "report/system_info.h"

#include <gtest/gtest.h>

#include "fixtures.h"
#include "report/sessions.h"
#include "support/psf_builder.h"
#include "support/standin_host.h"
#include "support/temp_dir.h"
#include "util/text.h"

namespace ec::report {
namespace {
namespace fs = std::filesystem;
using ec::test::EnvVar;
using ec::test::read_text;
using ec::test::TempDir;
using ec::test::write_text;

#if defined(__linux__) && defined(__x86_64__)
constexpr const char* kPlatform = "linux x86_64";
#elif defined(__linux__) && defined(__aarch64__)
constexpr const char* kPlatform = "linux aarch64";
#elif defined(__APPLE__)
constexpr const char* kPlatform = "macos aarch64";
#endif

// A stand-in Mac on PATH, a home folder holding the port and the disc.
class SystemInfo : public ::testing::Test {
 protected:
  // Members are initialised in the order they are declared, not in the order of this list. tmp,
  // mac and home are declared above path_ and home_, so both values exist when the variables are
  // set; moving the EnvVar members up would read unconstructed objects.
  SystemInfo() : path_("PATH", mac.path_env()), home_("HOME", home.string()) {
    write_text(disc / "PS3_GAME/PARAM.SFO", ec::test::PsfBuilder()
                                                .text("APP_VER", "01.00")
                                                .text("TITLE", "Ember Crown")
                                                .text("TITLE_ID", "BLUS47001")
                                                .bytes());
    // The folder exists but is no git repository, which is why the full-text test expects no
    // commit line.
    fs::create_directories(port);
    in.builds.root = port;
    // Zero is a valid build time, not a missing one: it prints as 1970-01-01 00:00:00.
    in.builds.builtAt = 0;
    in.disc_folder = disc;
    // The last argument holds a blank so that the quoting of the command line shows in the text.
    in.argv = {(port / "build/BLUS47001/EmberCrownRecomp").string(), "--fullscreen", "a b"};
    in.env = {{"PS3PORT_METAL_FRAME_DUMP", (home / "r/s/frame.ppm").string()},
              {"PS3_LANG", "pt-BR"},
              {"EXTRA", "two words"},
              {"EMPTY", ""}};
    // 19792 whole days after the epoch plus 25500 seconds, which is 2024-03-10 07:05:00 in UTC,
    // the time the report has to print.
    in.start = 1710054300;
  }

  TempDir tmp;
  ec::test::StandinHost mac{tmp / "mac"};
  fs::path home = tmp / "Users/ann";
  fs::path port = home / "src/port";
  fs::path disc = home / "discs/EmberCrown";
  SystemInputs in;

 private:
  EnvVar path_;
  EnvVar home_;
};

// The whole text is compared, so line order, blank lines and quoting are all fixed here. The
// environment keeps the order of the vector instead of being sorted, and an empty value is written
// as ''.
TEST_F(SystemInfo, DescribesTheMacTheDiscThePortAndTheCommandWithTheHomeHidden) {
  const std::string text = system_info(Host::with_root(mac.root().string()), in);
  EXPECT_EQ(text, std::string("report: 2024-03-10 07:05:00\n"
                              "launcher: 0.1.1\n"
                              "os: ") +
                      kPlatform +
                      "\n"
                      "macos: 14.5 (23F79)\n"
                      "model: Mac14,2\n"
                      "cpu: Apple M2\n"
                      "memory: 16 GB\n"
                      "gpu: Apple M2\n"
                      "disc: BLUS47001 Ember Crown 01.00\n"
                      "port folder: ~/src/port\n"
                      "built: 1970-01-01 00:00:00\n"
                      "\n"
                      "command:\n"
                      "  ~/src/port/build/BLUS47001/EmberCrownRecomp --fullscreen 'a b'\n"
                      "\n"
                      "environment:\n"
                      "  PS3PORT_METAL_FRAME_DUMP=~/r/s/frame.ppm\n"
                      "  PS3_LANG=pt-BR\n"
                      "  EXTRA='two words'\n"
                      "  EMPTY=''\n");
  // Each probe is asked exactly as a Mac is asked.
  EXPECT_EQ(mac.calls("sw_vers"),
            (std::vector<std::vector<std::string>>{{"-productVersion"}, {"-buildVersion"}}));
  // The lists are compared whole: one call for each value in this order, so a joined, repeated or
  // additional query fails the test.
  EXPECT_EQ(mac.calls("sysctl"),
            (std::vector<std::vector<std::string>>{
                {"-n", "hw.model"}, {"-n", "machdep.cpu.brand_string"}, {"-n", "hw.memsize"}}));
  EXPECT_EQ(mac.calls("system_profiler"),
            (std::vector<std::vector<std::string>>{{"SPDisplaysDataType", "-json"}}));
}

// The commit line follows the built line directly and comes before the blank line that opens the
// command section.
TEST_F(SystemInfo, ACheckoutGivesTheCommitLine) {
  ASSERT_EQ(fixtures::run({"git", "init", "-q", port.string()}).status, 0);
  write_text(port / "README", "port");
  ASSERT_EQ(fixtures::run({"git", "-C", port.string(), "add", "README"}).status, 0);
  // HOME points into the temporary folder, where no git identity is configured, so the commit gets
  // its name and mail through -c.
  ASSERT_EQ(fixtures::run({"git", "-C", port.string(), "-c", "user.name=t", "-c", "user.email=t@t",
                           "commit", "-q", "-m", "one"})
                .status,
            0);
  const std::string hash = std::string(
      trim(fixtures::run({"git", "-C", port.string(), "rev-parse", "--short", "HEAD"}).out));
  const std::string text = system_info(Host::with_root(mac.root().string()), in);
  EXPECT_NE(text.find("built: 1970-01-01 00:00:00\ncommit: " + hash + "\n\ncommand:"),
            std::string::npos)
      << text;
}

TEST_F(SystemInfo, ProbesThatGiveNothingLeaveTheirLinesOut) {
  struct Case {
    const char* what;
    std::string memsize;
    std::string gpu_json;
    std::optional<std::string> memory_line;
    std::optional<std::string> gpu_line;
  };
  // Sizes are whole gigabytes of 2^30 bytes, rounded down: 17179869184 / 1073741824 = 16, while
  // 1073741823 is one byte short and gives 0. Only string models count, so the adapter without one
  // and the one with the number 7 are passed over, leaving "A, B".
  const Case cases[] = {
      {"two adapters, one without a model", "+17179869184\n",
       R"({"SPDisplaysDataType": [{"sppci_model": "A"}, {"x": 1}, {"sppci_model": 7}, {"sppci_model": "B"}]})",
       "memory: 16 GB\n", "gpu: A, B\n"},
      {"text is no memory size", "lots\n", "not json", std::nullopt, std::nullopt},
      {"zero is no memory size", "0\n", R"({"SPDisplaysDataType": {}})", std::nullopt,
       std::nullopt},
      {"an overflowing size", "99999999999999999999999\n", R"([1])", std::nullopt, std::nullopt},
      {"less than a gigabyte", "1073741823\n", R"({"SPDisplaysDataType": []})", "memory: 0 GB\n",
       std::nullopt},
  };
  int n = 0;
  for (const auto& c : cases) {
    ec::test::StandinHost other(tmp / ("mac" + std::to_string(++n)));  // answers of its own
    EnvVar path("PATH", other.path_env());
    other.answer("sysctl", std::vector<std::string>{"-n", "hw.memsize"}, c.memsize);
    other.answer("system_profiler", std::nullopt, c.gpu_json);
    const std::string text = system_info(Host::with_root(other.root().string()), in);
    // First the label's presence must match the expectation, then its full line; the second check
    // alone would let an unwanted line through.
    EXPECT_EQ(text.find("memory: ") != std::string::npos, c.memory_line.has_value()) << c.what;
    if (c.memory_line) {
      EXPECT_NE(text.find(*c.memory_line), std::string::npos) << c.what;
    }
    EXPECT_EQ(text.find("gpu: ") != std::string::npos, c.gpu_line.has_value()) << c.what;
    if (c.gpu_line) {
      EXPECT_NE(text.find(*c.gpu_line), std::string::npos) << c.what;
    }
  }
}

// Lines such as macos and disc stay even when their values are empty. The disc line joins three
// empty values with two blanks, hence three blanks after the colon, and an empty command still has
// its two-space indent.
TEST_F(SystemInfo, WithoutToolsOrDiscOnlyTheAlwaysLinesRemain) {
  // This folder is not created, so no tool can be found through PATH.
  EnvVar no_tools("PATH", (tmp / "empty").string());
  in.disc_folder = tmp / "no-disc";
  in.builds.root.clear();
  in.builds.builtAt = 1710054300;
  in.argv.clear();
  in.env.clear();
  const std::string text = system_info(Host::with_root((tmp / "no-mac").string()), in);
  EXPECT_EQ(text, std::string("report: 2024-03-10 07:05:00\nlauncher: 0.1.1\nos: ") + kPlatform +
                      "\nmacos:  ()\ndisc:   \nbuilt: 2024-03-10 07:05:00\n\ncommand:\n  "
                      "\n\nenvironment:\n");
}

TEST_F(SystemInfo, TheHomeGoesFromURLsAndQuotedWords) {
  // The home sits in the middle of the value here, so replacing it only at the start of a word
  // would not be enough.
  in.env.push_back({"PAGE", "file://" + home.string() + "/r/index.html"});
  std::string text = system_info(Host::with_root(mac.root().string()), in);
  EXPECT_NE(text.find("  PAGE=file://~/r/index.html\n"), std::string::npos) << text;

  // shell_quote writes the apostrophe of this home as '\''.
  const fs::path odd = tmp / "Users/o'brien";
  EnvVar h("HOME", odd.string());
  // Quoting turns o'brien into o'\''brien, so a search for the plain home path misses it in the
  // command. The expected text keeps the outer quotes around the shortened path.
  in.argv = {(odd / "src/port/EmberCrownRecomp").string(), "--log", (odd / "a b.log").string()};
  text = system_info(Host::with_root(mac.root().string()), in);
  EXPECT_NE(text.find("command:\n  '~/src/port/EmberCrownRecomp' --log '~/a b.log'\n"),
            std::string::npos)
      << text;
  EXPECT_EQ(text.find("brien"), std::string::npos) << text;
}

// With HOME set to "/", a plain replacement would hit the slashes of every path, so that value has
// to be treated like no HOME at all.
TEST_F(SystemInfo, NoHomeOrARootHomeHidesNothing) {
  for (const std::optional<std::string>& value :
       {std::optional<std::string>(), std::optional<std::string>("/")}) {
    EnvVar h("HOME", value);
    const std::string text = system_info(Host::with_root(mac.root().string()), in);
    EXPECT_NE(text.find("port folder: " + port.string() + "\n"), std::string::npos) << text;
  }
}

TEST_F(SystemInfo, WriteReplacesSystemTxtAndIgnoresFailures) {
  ASSERT_TRUE(create(tmp.path(), "s"));
  write_text(tmp / "s/system.txt", "old");
  write_system_info(tmp / "s", Host::with_root(mac.root().string()), in);
  EXPECT_TRUE(read_text(tmp / "s/system.txt").starts_with("report: 2024-03-10 07:05:00\n"));
  // The session folder does not exist: the call neither throws nor creates it.
  write_system_info(tmp / "gone", Host::with_root(mac.root().string()), in);  // no throw
  EXPECT_FALSE(fs::exists(tmp / "gone"));
}

TEST(CommandLine, TrimmedOutputOfASuccessfulRunOnly) {
  // printf receives the two characters \n and expands them itself, so the trimmed line feeds come
  // from the tool's output.
  EXPECT_EQ(command_line("printf", {"  hello\\n\\n"}), "hello");
  // The no-break space U+00A0 is trimmed at the end. The literals are split because a hex escape
  // would otherwise take the following digit 1 as its own.
  EXPECT_EQ(command_line("printf", {"\xEF\xBB\xBF"
                                    "1\xC2\xA0"}),
            "\xEF\xBB\xBF"
            "1");  // U+FEFF stays
  EXPECT_EQ(command_line("sh", {"-c", "echo out; exit 3"}), "");
  EXPECT_EQ(command_line("printf", {"\\377"}), "");  // not UTF-8
  EXPECT_EQ(command_line("/no/such/tool", {}), "");
}

}  // namespace
}  // namespace ec::report
