// The Play shortcut bundle: its files byte for byte, read back by python3's plistlib and a
// real shell, and how an item of the same name is replaced or refused.
#include "shortcut/bundle.h"
#include "util/text.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>

#include "support/expect.h"
#include "support/temp_dir.h"
#include "util/child.h"

namespace ec::shortcut {
namespace {
namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::string_literals;

// The launcher's own identifier. A bundle gets it with .play or .steam added, while its script
// opens the launcher by the plain one.
constexpr std::string_view kId = "org.embercrown.launcher";

// Stops right before the identifier's value, the one line that differs between the two kinds.
const std::string kPlistHead =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
    "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
    "<plist version=\"1.0\">\n"
    "<dict>\n"
    "  <key>CFBundleExecutable</key>\n"
    "  <string>play</string>\n"
    "  <key>CFBundleIdentifier</key>\n";
// The same for both kinds, the name included, so a Play and a Steam bundle compete for one place
// in a folder.
const std::string kPlistMiddle =
    "  <key>CFBundleName</key>\n"
    "  <string>Play Ember Crown</string>\n"
    "  <key>CFBundlePackageType</key>\n"
    "  <string>APPL</string>\n"
    "  <key>CFBundleInfoDictionaryVersion</key>\n"
    "  <string>6.0</string>\n"
    "  <key>CFBundleShortVersionString</key>\n"
    "  <string>1.0</string>\n";
// Present only when there is an icon to copy. The name needs no extension; it stands for
// Resources/AppIcon.icns.
const std::string kPlistIcon =
    "  <key>CFBundleIconFile</key>\n"
    "  <string>AppIcon</string>\n";
// LSUIElement keeps the small script app out of the Dock while it runs.
const std::string kPlistTail =
    "  <key>LSUIElement</key>\n"
    "  <true/>\n"
    "</dict>\n"
    "</plist>\n";

// open -b finds the launcher by identifier and not by path, so the shortcut still works after the
// launcher is moved. What follows --args goes to the launcher.
const std::string kPlayScript =
    "#!/bin/sh\n"
    "# Made by the Ember Crown recomp launcher (Home > Status > Play shortcut).\n"
    "# Opens the launcher, which starts the game with your saved settings.\n"
    "# If the launcher is already open it only comes to the front.\n"
    "exec /usr/bin/open -b 'org.embercrown.launcher' --args --play\n";
const std::string kSteamScript =
    "#!/bin/sh\n"
    "# Made by the Ember Crown recomp launcher (Home > Status > Add to Steam).\n"
    "# Steam runs this: it opens the launcher, which starts the game with your\n"
    "# saved settings and closes when the game ends; this waits for that, so\n"
    "# Steam sees the game running as long as it is.\n"
    "exec /usr/bin/open -W -b 'org.embercrown.launcher' --args --play --exit-with-game\n";

// Runs a program directly, without a shell, and returns its standard output. A failure is recorded
// but does not stop the test: a program that could not run gives an empty text, one that failed
// gives what it had printed.
std::string run_stdout(const Argv& argv) {
  ChildCommand command;
  command.argv = argv;
  auto ran = run_captured(command);
  EXPECT_TRUE(ran && ran->status == 0) << argv[0] << ": " << (ran ? ran->err : ran.error());
  return ran ? ran->out : "";
}

// Everything at the path, links not followed: relative path -> file bytes, "(folder)" or
// "(link to ...)".
std::map<std::string, std::string> snapshot(const fs::path& path) {
  std::map<std::string, std::string> out;
  auto note = [&](const fs::path& p, const std::string& name) {
    // symlink_status looks at the link itself, so a dangling link is noted too. A path with
    // nothing there adds no entry.
    const auto type = fs::symlink_status(p).type();
    if (type == fs::file_type::symlink)
      out[name] = "(link to " + fs::read_symlink(p).string() + ")";
    else if (type == fs::file_type::directory)
      out[name] = "(folder)";
    else if (type == fs::file_type::regular)
      out[name] = test::read_text(p);
  };
  note(path, ".");
  // A link to a folder is noted as a link and not entered; only a real folder at the path is
  // walked.
  if (fs::symlink_status(path).type() == fs::file_type::directory)
    for (const auto& e : fs::recursive_directory_iterator(path))
      note(e.path(), fs::relative(e.path(), path).string());
  return out;
}

// The property list as python3's plistlib reads it.
json plist_as_json(const fs::path& file) {
  // The path is passed as an argument and read from sys.argv, so no character in it can upset the
  // Python text.
  return json::parse(run_stdout(
      {"python3", "-c",
       "import json, plistlib, sys; print(json.dumps(plistlib.load(open(sys.argv[1], 'rb'))))",
       file.string()}));
}

// The words a POSIX shell makes of the script's last line after "exec /usr/bin/open ".
std::vector<std::string> open_arguments(const std::string& script) {
  // Searches from the end, to take the command and not a comment above it. A script without the
  // command makes substr throw, which fails the test.
  std::string line = script.substr(script.rfind("exec /usr/bin/open "));
  if (line.ends_with('\n')) line.pop_back();
  const std::string words = line.substr(std::string("exec /usr/bin/open ").size());
  // The words go in exactly as the script has them, for the shell to take the quotes off. set --
  // turns them into arguments and printf writes one per line, so an argument holding a newline
  // would come back as two.
  std::string out = run_stdout({"sh", "-c", "set -- " + words + "; printf '%s\\n' \"$@\""});
  std::vector<std::string> args;
  // Every argument ends in a newline, so the search ends after the last one: "-b\nx\n" gives "-b"
  // and "x".
  for (size_t start = 0, end; (end = out.find('\n', start)) != std::string::npos; start = end + 1)
    args.push_back(out.substr(start, end - start));
  return args;
}

TEST(BundleText, PropertyListAndScriptsByteForByte) {
  const std::string id_line = "  <string>org.embercrown.launcher.play</string>\n";
  EXPECT_EQ(info_plist(kId, Kind::play, false), kPlistHead + id_line + kPlistMiddle + kPlistTail);
  EXPECT_EQ(info_plist(kId, Kind::steam, true),
            kPlistHead + "  <string>org.embercrown.launcher.steam</string>\n" + kPlistMiddle +
                kPlistIcon + kPlistTail);
  EXPECT_EQ(play_script(kId, Kind::play), kPlayScript);
  EXPECT_EQ(play_script(kId, Kind::steam), kSteamScript);
}

TEST(BundleText, QuotingForXmlAndTheShell) {
  EXPECT_EQ(single_quote(""), "''");
  EXPECT_EQ(single_quote("a b"), "'a b'");
  // Nothing can be escaped inside single quotes, so the quoting is closed, an escaped quote is
  // added and the quoting is opened again.
  EXPECT_EQ(single_quote("it's"), "'it'\\''s'");
  // Quote marks stay as they are, since the text goes between tags and not into an attribute.
  EXPECT_EQ(xml_escape("a&b<c>d\"e'"), "a&amp;b&lt;c&gt;d\"e'");
  // The ampersand is escaped even where it already begins an entity, so reading the XML gives back
  // exactly the text that went in.
  EXPECT_EQ(xml_escape("&lt;"), "&amp;lt;");

  // Outside single quotes the shell would expand $HOME and run the part in backquotes; & and <
  // would break the XML.
  const std::string odd = "com.example.a&b'c $HOME `x` <d>";
  const std::string plist = info_plist(odd, Kind::play, false);
  EXPECT_NE(plist.find("<string>com.example.a&amp;b'c $HOME `x` &lt;d&gt;.play</string>"),
            std::string::npos);
  // The shell gets the identifier back exactly, as one argument.
  EXPECT_EQ(open_arguments(play_script(odd, Kind::play)),
            (std::vector<std::string>{"-b", odd, "--args", "--play"}));
  EXPECT_EQ(open_arguments(play_script(odd, Kind::steam)),
            (std::vector<std::string>{"-W", "-b", odd, "--args", "--play", "--exit-with-game"}));
}

// The Desktop folder is only named here, not made, so write_kind has to create it where a test
// does not.
class Bundle : public ::testing::Test {
 protected:
  test::TempDir dir;
  fs::path desktop = dir / "Desktop";
  fs::path bundle = desktop / "Play Ember Crown.app";
  fs::path launcher = dir / "Ember Crown Launcher.app";
};

TEST_F(Bundle, WritesTheBundleThatPlistlibAndTheShellRead) {
  // The s suffix builds the string with its full length. As a plain literal it would end at the
  // zero byte and the copy would not be tested beyond it.
  test::write_text(launcher / "Contents/Resources/icon.icns", "icns bytes\0\x01"s);
  auto written = write_kind(desktop, kId, bundle_icns(launcher), Kind::play);
  ASSERT_OK(written);
  EXPECT_EQ(*written, bundle);
  EXPECT_EQ(test::read_text(bundle / "Contents/Info.plist"),
            info_plist(kId, Kind::play, /*with_icon=*/true));
  EXPECT_EQ(test::read_text(bundle / "Contents/MacOS/play"), kPlayScript);
  // The icon is copied byte for byte, under the fixed name AppIcon whatever it was called in the
  // launcher.
  EXPECT_EQ(test::read_text(bundle / "Contents/Resources/AppIcon.icns"), "icns bytes\0\x01"s);
  struct stat info {};
  ASSERT_EQ(::stat((bundle / "Contents/MacOS/play").c_str(), &info), 0);
  // The mask keeps all permission bits, the special ones included, so the mode must be exactly
  // 0755. Without the execute bits the bundle could not start.
  EXPECT_EQ(info.st_mode & 07777, 0755u);

  EXPECT_EQ(plist_as_json(bundle / "Contents/Info.plist"),
            (json{{"CFBundleExecutable", "play"},
                  {"CFBundleIdentifier", "org.embercrown.launcher.play"},
                  {"CFBundleName", "Play Ember Crown"},
                  {"CFBundlePackageType", "APPL"},
                  {"CFBundleInfoDictionaryVersion", "6.0"},
                  {"CFBundleShortVersionString", "1.0"},
                  {"CFBundleIconFile", "AppIcon"},
                  {"LSUIElement", true}}));
  // -n only parses the script, so its syntax is checked without opening the launcher.
  EXPECT_EQ(run_stdout({"sh", "-n", (bundle / "Contents/MacOS/play").string()}), "");
  EXPECT_TRUE(is_ours(bundle, kId, Kind::play));
  EXPECT_FALSE(is_ours(bundle, kId, Kind::steam));
  // A shorter identifier that kId begins with must not match, and neither does the other kind: the
  // whole identifier has to be the same.
  EXPECT_FALSE(is_ours(bundle, "org.embercrown", Kind::play));
}

TEST_F(Bundle, ReplacesItsOwnBundle) {
  ASSERT_OK(write_kind(desktop, kId, std::nullopt, Kind::play));
  // A file that write_kind does not make. It is gone afterwards only if the old bundle is removed
  // as a whole and not written over.
  test::write_text(bundle / "Contents/Leftover", "from the first bundle");
  test::write_text(launcher / "Contents/Resources/icon.icns", "icon");
  ASSERT_OK(write_kind(desktop, kId, bundle_icns(launcher), Kind::play));
  EXPECT_FALSE(fs::exists(bundle / "Contents/Leftover"));
  EXPECT_EQ(test::read_text(bundle / "Contents/Info.plist"), info_plist(kId, Kind::play, true));
}

TEST_F(Bundle, RefusesAnythingElseOfThatNameAndLeavesItAlone) {
  const std::string refusal = bundle.string() + ": something else already has that name";
  struct Case {
    const char* name;
    std::function<void()> make;
  } cases[] = {
      {"a folder of the user's",
       [&] { test::write_text(bundle / "Contents/Info.plist", "<string>com.other.app</string>"); }},
      {"the other kind's bundle", [&] { ASSERT_OK(write_kind(desktop, kId, {}, Kind::steam)); }},
      {"a file", [&] { test::write_text(bundle, "notes"); }},
      {"a dangling link", [&] { fs::create_symlink(dir / "nowhere", bundle); }},
      {"a link to a folder of the user's",
       [&] {
         // The user's folder lies outside the Desktop, with only the link inside it: following the
         // link would put the bundle's files into that folder.
         test::write_text(dir / "mine/Contents/Info.plist", "mine");
         fs::create_symlink(dir / "mine", bundle);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(desktop);
    // Cleared separately because remove_all on the Desktop deletes a link but not what it points
    // to.
    fs::remove_all(dir / "mine");
    fs::create_directories(desktop);
    c.make();
    const auto before = snapshot(bundle);
    EXPECT_ERROR(write_kind(desktop, kId, std::nullopt, Kind::play), refusal);
    // An error alone is not enough: what was there must be the same, down to the file contents and
    // where a link points.
    EXPECT_EQ(snapshot(bundle), before);
  }
}

TEST_F(Bundle, FindsTheLauncherIcon) {
  const fs::path resources = launcher / "Contents/Resources";
  EXPECT_EQ(bundle_icns(launcher), std::nullopt) << "no Resources folder";
  // None of these four may be taken: a folder with the right ending, an ending in capitals, a file
  // called icns without a dot, and a text file.
  fs::create_directories(resources / "folder.icns");
  test::write_text(resources / "C.ICNS", "upper case");
  test::write_text(resources / "icns", "no extension");
  test::write_text(resources / "readme.txt", "text");
  EXPECT_EQ(bundle_icns(launcher), std::nullopt);

  // b is written before a, so the answer a.icns comes from the order of names and not from the
  // order of creation. icon.icns then wins although a.icns sorts before it.
  test::write_text(resources / "b.icns", "b");
  test::write_text(resources / "a.icns", "a");
  EXPECT_EQ(bundle_icns(launcher), resources / "a.icns");
  test::write_text(resources / "icon.icns", "icon");
  EXPECT_EQ(bundle_icns(launcher), resources / "icon.icns");

  // Without an icon file: no Resources folder and no icon in the property list.
  fs::remove_all(resources);
  ASSERT_OK(write_kind(desktop, kId, bundle_icns(launcher), Kind::play));
  EXPECT_FALSE(fs::exists(bundle / "Contents/Resources"));
  EXPECT_EQ(test::read_text(bundle / "Contents/Info.plist").find("CFBundleIconFile"),
            std::string::npos);
}

TEST_F(Bundle, ReportsWhatCouldNotBeMade) {
  // With a file in the folder's place, the error names the folder and gives the system's own
  // reason.
  test::write_text(desktop, "a file where the folder should be");
  EXPECT_ERROR(write_kind(desktop, kId, std::nullopt, Kind::play),
               desktop.string() + ": Not a directory");
  fs::remove(desktop);
  // The Desktop is free again here, so the only thing wrong is the icon, and the error names the
  // source file and not the bundle.
  EXPECT_ERROR(write_kind(desktop, kId, dir / "missing.icns", Kind::play),
               (dir / "missing.icns").string() + ": No such file or directory");
}

}  // namespace
}  // namespace ec::shortcut
