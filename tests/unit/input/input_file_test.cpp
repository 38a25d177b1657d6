// The controls file on disk: writes, the mouse sync after every settings save, the reset with
// its backup, the choice of the file the game reads, and the three commands.

#include <gtest/gtest.h>

#include "core/app.h"
#include "core/paths.h"
#include "input/commands_input.h"
#include "input/input_file.h"
#include "support/expect.h"
#include "support/temp_dir.h"

namespace ec {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test::read_text;
using test::TempDir;
using test::write_text;

// Each test gets its own fixture and so its own temporary folder, in which data/ does not exist at
// first. The folder member has to stay first, because the paths after it are initialised from it.
// The .bak and .tmp names must match those the code under test puts beside the controls file.
class InputFileTest : public ::testing::Test {
 protected:
  TempDir dir;
  fs::path path = dir / "data/input.toml";
  fs::path bak = dir / "data/input.toml.bak";
  fs::path tmp = dir / "data/input.toml.tmp";

  // Settings that differ from the defaults in the sensitivity alone. Any value other than the
  // default 1.0 gives sync_input_map something to write.
  static Settings mouse_sens(float sens) {
    Settings st;
    st.mouseSens = sens;
    return st;
  }
};

TEST_F(InputFileTest, SyncWithDefaultMouseSettingsAndNoFileWritesNothing) {
  ASSERT_OK(sync_input_map(path, Settings{}));
  EXPECT_FALSE(fs::exists(path));
  // Not even the data folder may appear, so the decision that nothing is needed has to come before
  // any folder is made.
  EXPECT_FALSE(fs::exists(path.parent_path()));
}

TEST_F(InputFileTest, SyncWithOtherMouseSettingsWritesTheDefaultsAndTheMouseSection) {
  ASSERT_OK(sync_input_map(path, mouse_sens(1.5f)));
  const std::string text = read_text(path);
  EXPECT_NE(text.find("sensitivity = 1.50\n"), std::string::npos);
  const InputFile file = parse_input_map(text);
  // With no earlier file there are no maps to keep, so the complete default maps go in beside the
  // mouse section.
  EXPECT_EQ(file.maps, port_defaults());
  // The temporary file must be gone once the write has succeeded.
  EXPECT_FALSE(fs::exists(tmp));
}

TEST_F(InputFileTest, SyncLeavesAFileInStepAloneAndOtherwiseKeepsItsOwnMaps) {
  // A hand-written file with a mouse section already like the settings: not touched.
  const std::string in_step =
      "[keys]\ncross = K # mine\n\n[mouse]\ncamera = yes\nsensitivity = '1.0'\ndeadzone = 30\n";
  // The mouse section is compared by meaning, not by spelling: yes, '1.0' and 30 equal the default
  // settings. A rewrite would lose the user's comment and quoting.
  write_text(path, in_step);
  ASSERT_OK(sync_input_map(path, Settings{}));
  EXPECT_EQ(read_text(path), in_step);

  // Other settings: the file's own maps (not filled in) and its foreign sections stay.
  write_text(path, "[keys]\ncross = K\n[debug]\n; hand notes\nverbose = 1\n");
  Settings st;
  st.mouseInvertY = true;
  st.mouseDeadzone = 500;
  ASSERT_OK(sync_input_map(path, st));
  const InputFile file = parse_input_map(read_text(path));
  // The [keys] heading is read as the keyboard map. Only cross is present afterwards, since a sync
  // does not add defaults to a file that has maps of its own.
  EXPECT_EQ(file.maps.keyboard, (ControlMap{{"cross", {"K"}}}));
  EXPECT_TRUE(file.maps.controller.empty());
  EXPECT_EQ(file.extra, "[debug]\n; hand notes\nverbose = 1\n");
  EXPECT_EQ(file.mouse, mouse_section_of(st));
  // The deadzone of 500 is limited to 120. The line above uses the same conversion for its
  // expected value, so the number is pinned here.
  EXPECT_EQ(file.mouse->deadzone, 120u);

  // A file without a mouse section gets one, even for the default settings.
  write_text(path, "[keyboard]\ncross = K\n");
  // A missing section does not count as being in step, although its values would be the defaults.
  // This differs from a missing file, which stays missing.
  ASSERT_OK(sync_input_map(path, Settings{}));
  EXPECT_EQ(parse_input_map(read_text(path)).mouse, MouseSection{});
}

TEST_F(InputFileTest, WriteReplacesTheMapsAndKeepsForeignSectionsByteForByte) {
  const std::string foreign = "[debug]\n# a comment, kept\nlevel = \"3\" ; trailing\n";
  write_text(path, "[keyboard]\n# lost comment\ncircle = O\n[pad]\ncross = b\n\n" + foreign);
  Bindings given;
  given.keyboard = {{"cross", {"X"}}};
  // Unlike a sync, a write takes its maps from the caller alone and fills the gaps from the
  // defaults. The file bound circle to O and the caller left it out, so circle ends up as the
  // default L.
  ASSERT_OK(write_input_map(path, given, mouse_sens(2.0f)));
  const std::string first = read_text(path);
  EXPECT_TRUE(first.ends_with("\n\n" + foreign)) << first;
  EXPECT_EQ(first.find("lost comment"), std::string::npos);
  const InputFile file = parse_input_map(first);
  EXPECT_EQ(file.maps, full(given)) << "the file's earlier bindings are not merged";
  EXPECT_EQ(file.maps.keyboard.at("circle"), std::vector<std::string>{"L"});

  // Writing the same bindings again must give the same text, so the kept sections may not gather
  // blank lines from one save to the next.
  ASSERT_OK(write_input_map(path, given, mouse_sens(2.0f)));
  EXPECT_EQ(read_text(path), first);
}

TEST_F(InputFileTest, InvalidBindingsLeaveTheFileAlone) {
  write_text(path, "[keyboard]\ncross = K\n");
  Bindings bad;
  bad.keyboard = {{"cross!", {"K"}}};
  EXPECT_ERROR(write_input_map(path, bad, Settings{}), "\"cross!\": not a control name");
  EXPECT_EQ(read_text(path), "[keyboard]\ncross = K\n");
  // The names are checked before anything is written, so not even a temporary file is left over.
  EXPECT_FALSE(fs::exists(tmp));
}

TEST_F(InputFileTest, AFailedWriteKeepsThePreviousFileAndNamesOnlyTheError) {
  write_text(path, "[keyboard]\ncross = K\n");
  // A folder in the place of the temporary file makes the write fail before the real file is
  // touched. The message is the bare system error, without a path.
  write_text(tmp / "in-the-way", "");  // the temporary name is a folder
  EXPECT_ERROR(write_input_map(path, Bindings{}, Settings{}), "Is a directory");
  EXPECT_EQ(read_text(path), "[keyboard]\ncross = K\n");

  // A plain file used as the parent folder makes the sync fail in another way, and its error must
  // reach the caller too.
  write_text(dir / "file", "");
  EXPECT_ERROR(sync_input_map(dir / "file/input.toml", mouse_sens(3.0f)), "Not a directory");
}

TEST_F(InputFileTest, AFileThatIsNotTextIsKeptAsBackupBeforeItIsReplaced) {
  std::string blob = "[keyboard]\ncross = \xff\xfe\n";
  // The length is given because a string built from the literal alone would end at the leading
  // zero byte.
  blob += std::string("\0\x01\x02", 3);
  write_text(path, blob);
  EXPECT_FALSE(read_input_text(path).has_value());
  // The view treats a file it cannot read as text as if there were none.
  EXPECT_EQ(input_map_view(path)["exists"], false);

  ASSERT_OK(sync_input_map(path, Settings{}));  // nothing to sync: the blob stays
  EXPECT_EQ(read_text(path), blob);
  EXPECT_FALSE(fs::exists(bak));

  // Now there is something to write, and the old content cannot be parsed and carried over. It
  // goes to the backup byte for byte, and the new file starts from the default maps.
  ASSERT_OK(sync_input_map(path, mouse_sens(4.0f)));
  EXPECT_EQ(read_text(bak), blob);
  EXPECT_EQ(parse_input_map(read_text(path)).maps, port_defaults());
}

TEST_F(InputFileTest, ResetKeepsOneBackupAndAnswersTheView) {
  write_text(bak, "older backup");
  write_text(path, "[keyboard]\ncross = X\n");
  auto view = reset_input_map(path, Settings{});
  // The old file becomes the backup, replacing the older one, and default settings call for no new
  // file.
  ASSERT_OK(view);
  EXPECT_EQ(read_text(bak), "[keyboard]\ncross = X\n");
  EXPECT_FALSE(fs::exists(path));
  EXPECT_EQ((*view)["exists"], false);
  EXPECT_EQ((*view)["bindings"], bindings_json(port_defaults()));

  // With mouse settings of its own, a fresh default file exists afterwards.
  write_text(path, "[keyboard]\ncross = Y\n");
  // The sensitivity of 0.5 has to reach the game through a file, so the reset writes one after the
  // backup is made.
  view = reset_input_map(path, mouse_sens(0.5f));
  ASSERT_OK(view);
  EXPECT_EQ(read_text(bak), "[keyboard]\ncross = Y\n");
  EXPECT_EQ((*view)["exists"], true);
  EXPECT_EQ(parse_input_map(read_text(path)).maps, port_defaults());

  // A backup that cannot be replaced stops the reset; the file stays.
  fs::remove(bak);
  // A folder with something in it cannot be replaced by a file. The backup therefore fails first,
  // and the user's bindings are still in place.
  write_text(bak / "in-the-way", "");
  EXPECT_ERROR(reset_input_map(path, Settings{}), "Is a directory");
  EXPECT_TRUE(fs::exists(path));
}

TEST_F(InputFileTest, ViewShowsTheFileOverTheDefaults) {
  Value view = input_map_view(path);
  // The text is compared because it shows the order of the keys, path and exists before bindings,
  // which a lookup by name would not. The path goes through json so that it is quoted the same
  // way.
  EXPECT_EQ(view.dump().substr(0, view.dump().find(",\"bindings\"")),
            "{\"path\":" + json(path.string()).dump() + ",\"exists\":false");
  EXPECT_EQ(view["bindings"], view["defaults"]);

  write_text(path, "[keyboard]\ncross = X\nsomething = Y\n");
  view = input_map_view(path);
  EXPECT_EQ(view["exists"], true);
  // A binding in the file replaces the default list for that control as a whole: cross has K and
  // Space by default and only X here. Controls the defaults do not know are shown too, and those
  // the file leaves out keep their default.
  EXPECT_EQ(view["bindings"]["keyboard"]["cross"], json::array({"X"}));
  EXPECT_EQ(view["bindings"]["keyboard"]["something"], json::array({"Y"}));
  EXPECT_EQ(view["bindings"]["keyboard"]["circle"], json::array({"L"}));
  EXPECT_EQ(view["defaults"]["keyboard"]["cross"], json::array({"K", "Space"}));
}

// The steps build on one another, from no file at all to both being present. The player's file
// wins whenever it can be read as text; otherwise the one inside the port's folder is taken, and
// with neither there is no choice.
TEST_F(InputFileTest, PickTakesTheFirstReadableFileThenThePortsOwn) {
  const fs::path port = dir / "port";
  EXPECT_EQ(pick_input_map(path, port), std::nullopt);
  write_text(port / "port/input.toml", "[keyboard]\ncross = K\n");
  EXPECT_EQ(pick_input_map(path, port),
            (InputMapChoice{(port / "port/input.toml").string(), false}));
  write_text(path, "\xff not text");
  EXPECT_EQ(pick_input_map(path, port)->path, (port / "port/input.toml").string());
  write_text(path, "[mouse]\n");
  // The flag tells whether the chosen file has a mouse section. A heading that is commented out,
  // as in the next step, does not count.
  EXPECT_EQ(pick_input_map(path, port), (InputMapChoice{path.string(), true}));
  write_text(path, "# [mouse]\n[keys]\n");
  EXPECT_EQ(pick_input_map(path, port), (InputMapChoice{path.string(), false}));
}

// Runs the commands by name through the registry. The order of the members matters: HOME must
// point to the temporary folder before the App is built, and the folder has to outlive both.
class InputCommands : public ::testing::Test {
 protected:
  InputCommands() { bind_input_commands(app.registry); }
  Result<Value> call(const std::string& name, const json& args = json::object()) {
    return app.registry.call(app, name, args);
  }
  TempDir home;
  test::EnvVar home_var{"HOME", home.path().string()};
  App app;
};

TEST_F(InputCommands, SaveThenGetThenReset) {
  Settings st;
  st.mouseDeadzone = 10;
  ASSERT_OK(write_settings(st));
  json bindings = bindings_json(port_defaults());
  bindings["keyboard"]["cross"] = json::array({"Enter"});
  auto saved = call("save_input_map", {{"bindings", bindings}});
  ASSERT_OK(saved);
  EXPECT_EQ(*saved, input_map_path().string());
  // The mouse values come from the saved settings, as the command was given bindings only.
  EXPECT_EQ(parse_input_map(read_text(input_map_path())).mouse->deadzone, 10u);

  auto got = call("get_input_map");
  ASSERT_OK(got);
  EXPECT_EQ((*got)["exists"], true);
  EXPECT_EQ((*got)["bindings"]["keyboard"]["cross"], json::array({"Enter"}));

  // An empty key list does not excuse a bad name; the whole save is refused.
  bindings["controller"]["bad name"] = json::array();
  EXPECT_ERROR(call("save_input_map", {{"bindings", bindings}}),
               "\"bad name\": not a control name");

  auto reset = call("reset_input_map");
  ASSERT_OK(reset);
  EXPECT_EQ((*reset)["exists"], true);  // the deadzone differs from the default
  // The reset drops the saved Enter and returns to the default keys, while the replaced file
  // remains as the backup.
  EXPECT_EQ((*reset)["bindings"]["keyboard"]["cross"], json::array({"K", "Space"}));
  EXPECT_TRUE(fs::exists(input_map_path().string() + ".bak"));
}

}  // namespace
}  // namespace ec
