// The one-line preview of the game's start: its exact form, that it touches nothing, and that
// the line run by zsh starts the very process that the game command starts.

#include <gtest/gtest.h>

#include <chrono>
#include <map>

#include "app_icon/app_icon.h"
#include "core/paths.h"
#include "icon/png.h"
#include "play/launch_env.h"
#include "play/launch_preview.h"
#include "support/expect.h"
#include "support/rgba.h"
#include "support/standin_port.h"
#include "support/temp_dir.h"
#include "util/child.h"
#include "util/text.h"

namespace ec {
namespace {

namespace fs = std::filesystem;
using test::EnvVar;
using test::read_text;
using test::TempDir;
using test::write_text;

TEST(PreviewLine, FolderVariablesArgumentsAndLog) {
  // Quotes appear only where a word needs them: the blanks in the folder and in "x y", and the
  // empty value, which becomes ''. A is written twice in list order and left to the shell, where
  // the later assignment wins. The log's path is quoted as one word.
  EXPECT_EQ(preview_line("/p q", {{"A", "1"}, {"B", "x y"}, {"A", ""}}, Argv{"/g/game", "-i"}),
            "cd '/p q' && A=1 B='x y' A='' /g/game -i > '/p q/last.log' 2>&1");
}

TEST(PreviewLine, MissingGameBecomesACommentThatStaysOnOneLine) {
  // The line break and the carriage return each have to become a blank. Left as it is, the break
  // would end the comment and the shell would run "rm -rf ~" as a command of its own.
  const Result<Argv> missing = fail(std::string("x is missing in /a\nrm -rf ~;\r(Advanced)"));
  EXPECT_EQ(preview_line("/p", {{"A", "1"}}, missing),
            "cd /p && A=1 # x is missing in /a rm -rf ~; (Advanced) > /p/last.log 2>&1");
}

TEST(PreviewLine, WordsZshWouldExpandAreQuoted) {
  struct Case {
    const char* in;
    const char* out;
  };
  // zsh replaces =ls with the path of the command ls, and in an assignment it can do so after a
  // colon too, so both forms need quotes while "a=b" does not. An empty word must be written as ''
  // or it would vanish. A single quote closes the quoted part, stands escaped and opens a new one.
  const Case cases[] = {
      {"=ls", "'=ls'"},     {"a:=ls", "'a:=ls'"}, {"a=b", "a=b"},
      {"/x/y:z", "/x/y:z"}, {"", "''"},           {"it's", "'it'\\''s'"},
      {"C8102E", "C8102E"}, {"1.50", "1.50"},     {"~/x", "'~/x'"},
  };
  for (const auto& c : cases) EXPECT_EQ(shell_quote(c.in), c.out) << c.in;
}

// A world with a built port whose game dumps its arguments and environment, NUL-separated.
class PreviewWorld : public ::testing::Test {
 protected:
  // The members are all built before this body runs, so port and game are ready although they are
  // declared further down.
  PreviewWorld() {
    test::write_standin_builds(port);
    write_text(
        game,
        "#!/bin/sh\nprintf '%s\\0' \"$0\" \"$@\" > \"$EC_DUMP.args\"\nenv -0 > \"$EC_DUMP.env\"\n");
    fs::permissions(game, fs::perms::owner_all);
  }

  // Everything under the folder: path, kind, size and time.
  std::map<std::string, std::string> snapshot() const {
    // Keyed by path, so two snapshots are equal whatever order the folder is read in, and a file
    // that was added, removed or resized makes them differ.
    std::map<std::string, std::string> out;
    for (auto& e : fs::recursive_directory_iterator(dir.path())) {
      auto st = e.symlink_status();
      out[e.path().string()] =
          std::to_string(static_cast<int>(st.type())) + " " +
          (e.is_regular_file() ? std::to_string(e.file_size()) : "") + " " +
          std::to_string(fs::last_write_time(e.path()).time_since_epoch().count());
    }
    return out;
  }

  TempDir dir;
  EnvVar home{"HOME", (dir / "home").string()};
  EnvVar root{"EC_ROOT", std::nullopt};
  // This variable and the two after it are cleared because zsh inherits the test's environment.
  // One set by the caller would match game_variable and show up as a difference in the comparison
  // of processes.
  EnvVar headless{"PS3PORT_METAL_HEADLESS", std::nullopt};
  EnvVar surfaces{"PS3PORT_HOST_SURFACES", std::nullopt};
  EnvVar window{"PS3PORT_WINDOW_STATE", std::nullopt};
  Host host = Host::with_root((dir / "mac").string());
  // The name holds blanks, both kinds of quotes, an accent and a command substitution, so a path
  // that is quoted wrongly anywhere in the line breaks a test.
  fs::path port = dir / "port d'Émile \"x\" $(id)";
  fs::path game = port / "build/BLUS47001/EmberCrownRecomp";
};

TEST_F(PreviewWorld, NoPortFolderIsTheOnlyError) {
  Settings st;
  // Blanks alone count as no folder.
  st.portDir = "  ";
  EXPECT_ERROR(launch_preview(host, st), "no port folder yet (Advanced > Install / rebuild)");
  // This folder is never created, and still there is a line: what is missing in it becomes the
  // comment at the end.
  st.portDir = (dir / "empty").string();
  auto line = launch_preview(host, st);
  ASSERT_OK(line);
  EXPECT_NE(line->find(" # build/BLUS47001/EmberCrownRecomp is missing in " + st.portDir +
                       " (Advanced > Install / rebuild) > "),
            std::string::npos)
      << *line;
}

TEST_F(PreviewWorld, TouchesNothing) {
  Settings st;
  st.portDir = port.string();
  const auto before = snapshot();
  auto line = launch_preview(host, st);
  ASSERT_OK(line);
  EXPECT_EQ(snapshot(), before);
  // The line changes into the data folder, yet making that folder is left to the real start.
  EXPECT_FALSE(fs::exists(data_root()));
  EXPECT_TRUE(line->starts_with("cd " + shell_quote(data_root().string()) + " && PS3_VFS_ROOT="))
      << *line;
}

TEST_F(PreviewWorld, TheUsersMapAndIconAreNamedWhenThere) {
  Settings st;
  st.portDir = port.string();
  write_text(input_map_path(), "[mouse]\n");
  // These bytes are no real image, so the icon is named for being there, without being read as a
  // picture.
  write_text(data_root() / "app-icon.png", "png");
  auto line = launch_preview(host, st);
  ASSERT_OK(line);
  EXPECT_TRUE(line->starts_with("cd " + shell_quote(data_root().string()) + " && PS3_APP_ICON=" +
                                shell_quote((data_root() / "app-icon.png").string()) + " "));
  EXPECT_NE(line->find(" PS3_INPUT_MAP=" + shell_quote(input_map_path().string()) +
                       " PS3_MOUSE=1 PS3_MOUSE_SENS=1.00 "),
            std::string::npos);
}

// A fresh HOME and a disc whose icon Play would draw: the preview names the drawn icon's file
// and leaves drawing it (the data folder, the icon and its key) to Play.
TEST_F(PreviewWorld, ADiscIconIsNamedWhereItWillBeDrawnAndNotDrawn) {
  const fs::path disc = dir / "disc";
  write_text(disc / "PS3_GAME/PARAM.SFO", "sfo");
  auto png = icon::encode_png(test::solid(64, 64, {200, 16, 46, 255}));
  ASSERT_OK(png);
  write_text(disc / "PS3_GAME/ICON0.PNG", *png);
  Settings st;
  st.portDir = port.string();
  st.discPath = disc.string();
  const fs::path icon = data_root() / "app-icon.png";
  const std::string named = "cd " + shell_quote(data_root().string()) +
                            " && PS3_APP_ICON=" + shell_quote(icon.string()) + " ";

  auto before = snapshot();
  auto line = launch_preview(host, st);
  ASSERT_OK(line);
  EXPECT_TRUE(line->starts_with(named)) << *line;
  EXPECT_EQ(snapshot(), before);
  EXPECT_FALSE(fs::exists(data_root()));

  // Drawn once, then out of date: the preview names it as it is and draws nothing again.
  ASSERT_EQ(refresh(icon, disc / "PS3_GAME/ICON0.PNG"), icon);
  // Makes the disc's icon an hour newer than the drawn one. Setting the time does not depend on
  // how finely the file system keeps it, as writing the file again would.
  fs::last_write_time(disc / "PS3_GAME/ICON0.PNG",
                      fs::last_write_time(disc / "PS3_GAME/ICON0.PNG") + std::chrono::hours(1));
  // Taken again because the drawing and the new time have both changed the tree since the first
  // snapshot.
  before = snapshot();
  line = launch_preview(host, st);
  ASSERT_OK(line);
  EXPECT_TRUE(line->starts_with(named)) << *line;
  EXPECT_EQ(snapshot(), before);
}

TEST_F(PreviewWorld, ARelativeShaderCacheIsNamedAsOneTheLauncherWillNotClear) {
  Settings st;
  st.portDir = port.string();
  st.extraEnv = "PS3PORT_MSL_CACHE=..";
  auto line = launch_preview(host, st);
  ASSERT_OK(line);
  // The note goes on a line of its own, after the redirection, and starts with '#', so the command
  // above it stays as it was.
  const std::string note =
      "\n# PS3PORT_MSL_CACHE=.. is a relative folder (the game resolves it "
      "from " +
      data_root().string() + "); the launcher clears the shader cache only from a full path";
  EXPECT_TRUE(line->ends_with(" 2>&1" + note)) << *line;

  // A full path, the value 0 and no line at all must each leave the preview without the note.
  for (const char* kept : {"PS3PORT_MSL_CACHE=/fast/msl", "PS3PORT_MSL_CACHE=0", ""}) {
    st.extraEnv = kept;
    line = launch_preview(host, st);
    ASSERT_OK(line);
    EXPECT_TRUE(line->ends_with(" 2>&1")) << *line;
  }
}

// Takes only parts that end in a NUL, so the one that closes the last entry adds no empty part,
// while an empty argument in the middle is kept.
std::vector<std::string> split_nul(const std::string& bytes) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (size_t end; (end = bytes.find('\0', start)) != std::string::npos; start = end + 1)
    parts.push_back(bytes.substr(start, end - start));
  return parts;
}

std::map<std::string, std::string> env_map(const std::string& bytes) {
  std::map<std::string, std::string> env;
  for (const auto& entry : split_nul(bytes)) {
    // The first '=' ends the name, so "PS3_EQ==ls" keeps "=ls" as its value.
    const size_t eq = entry.find('=');
    env[entry.substr(0, eq)] = entry.substr(eq + 1);
  }
  return env;
}

// Picks out the variables that the launch sets. PATH, HOME, EC_DUMP and the like differ between
// the two runs or come from the caller, so they stay out of the comparison.
bool game_variable(const std::string& name) {
  return name.starts_with("PS3") || name == "AUDIO_ELASTIC" || name.starts_with("SPURS_");
}

TEST_F(PreviewWorld, TheLineStartsTheSameProcessAsTheGameCommand) {
  const fs::path play = dir / "play 'dir' \"dq\" ünï $HOME `x`";
  fs::create_directories(play);
  write_text(host.caffeinate, "#!/bin/sh\nshift\nexec \"$@\"\n");  // -i, then the game
  fs::permissions(host.caffeinate, fs::perms::owner_all);
  Settings st;
  st.portDir = port.string();
  st.playDir = play.string();
  st.display = "Écran ☃ 'two'";
  st.lutPath = "/luts/a\nb.cube";
  // Each value fails in its own way if quoting is wrong: substitutions would create files, "=ls"
  // would be expanded, the repeated name checks the order, and the empty one must still be set.
  st.extraEnv =
      "PS3_NOTE=it's $(touch pwned) `touch pwned2` \"q\n"
      "export PS3_EQ==ls\nPS3_COLON=a:=ls\nPS3_AA=fxaa\nPS3_AA=smaa\nPS3_EMPTY=\n"
      "PS3PORT_WINDOW_STATE=from-extra";
  auto line = launch_preview(host, st);
  ASSERT_OK(line);

  // -f keeps the user's zsh startup files from changing the result. The shell starts in dir, so
  // reaching the play folder depends on the line's own cd.
  ChildCommand by_zsh{
      {"zsh", "-f", "-c", *line}, dir.path(), {{"EC_DUMP", (dir / "zsh").string()}}};
  auto ran = run_captured(by_zsh);
  ASSERT_OK(ran);
  ASSERT_EQ(ran->status, 0) << ran->err;

  // Built by hand to match what the preview finds in this world, which has neither an icon nor an
  // input map.
  const LaunchPaths paths{vfs_for(play), play, std::nullopt, std::nullopt};
  const EnvList env = launch_env(host, st, paths);
  const auto argv = launch_argv(st.keepAwake, resolve_builds(port), host);
  ASSERT_OK(argv);
  ChildCommand direct = game_command(*argv, env, play, host);
  // Added after game_command has made the environment, under another name than the zsh run so that
  // neither dump overwrites the other.
  direct.env["EC_DUMP"] = (dir / "direct").string();
  auto played = run_captured(direct);
  ASSERT_OK(played);
  ASSERT_EQ(played->status, 0) << played->err;

  const auto zsh_args = split_nul(read_text(dir / "zsh.args"));
  EXPECT_EQ(zsh_args, split_nul(read_text(dir / "direct.args")));
  EXPECT_EQ(zsh_args,
            (std::vector<std::string>{game.string(), (port / "game/EBOOT.elf").string()}));

  std::map<std::string, std::string> expected;
  // Assigning in list order leaves the last value of a repeated name, just as the shell and the
  // game command do.
  for (const auto& [name, value] : env) expected[name] = value;
  auto game_part = [](const std::map<std::string, std::string>& all) {
    std::map<std::string, std::string> out;
    for (const auto& [name, value] : all)
      if (game_variable(name)) out[name] = value;
    return out;
  };
  EXPECT_EQ(game_part(env_map(read_text(dir / "zsh.env"))), expected);
  EXPECT_EQ(game_part(env_map(read_text(dir / "direct.env"))), expected);
  EXPECT_EQ(expected.at("PS3_NOTE"), "it's $(touch pwned) `touch pwned2` \"q");
  EXPECT_EQ(expected.at("PS3_EQ"), "=ls");
  EXPECT_EQ(expected.at("PS3_COLON"), "a:=ls");
  EXPECT_EQ(expected.at("PS3_AA"), "smaa");
  EXPECT_EQ(expected.at("PS3_LUT"), "/luts/a\nb.cube");
  EXPECT_EQ(expected.at("PS3_GAMEDATA_ROOT"), play.string());
  // A substitution that ran would leave its file in the folder the shell was in, either where it
  // started or where the line took it, so both are searched.
  for (const fs::path& folder : {dir.path(), play})
    for (const char* stray : {"pwned", "pwned2"}) EXPECT_FALSE(fs::exists(folder / stray));
  EXPECT_TRUE(fs::exists(play / "last.log"));
}

}  // namespace
}  // namespace ec
