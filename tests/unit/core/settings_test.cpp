/*
 * Pins how settings travel between a Settings value and launcher.json under the data root, with
 * HOME pointing at a temporary folder. Loading gives the defaults for a file it cannot accept and
 * leaves that file as it is. Saving goes through launcher.json.tmp, refuses values that would not
 * load back, and first keeps a copy of an existing file that does not load. The save_settings
 * command takes the same path after the registry's check, where a bad value is an error instead of
 * a reason for defaults.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

#include "core/app.h"
#include "core/paths.h"
#include "core/settings.h"
#include "support/expect.h"
#include "support/temp_dir.h"

namespace ec {
namespace {
namespace fs = std::filesystem;

class SettingsFile : public ::testing::Test {
 protected:
  test::TempDir home;
  // Members are initialised in the order they are declared, so home has to stay above this line,
  // which reads its path.
  test::EnvVar home_var{"HOME", home.path().string()};
  fs::path file() const { return data_root() / "launcher.json"; }
};

// A wrong type in one known key discards the whole file, not just that key. That is why many rows
// add "uiLang": "en" and still expect the defaults: {"aniso": -1, "uiLang": "en"} must not come
// back with uiLang "en". Unknown keys and legacy keys of another type do no such harm, and a
// current key wins over its legacy one. The u32 row over the range uses 4294967296, one more than
// the largest value 4294967295.
TEST_F(SettingsFile, LoadingTable) {
  Settings fullscreen;
  fullscreen.windowMode = "fullscreen";
  Settings controller;
  controller.inputMode = "controller";
  Settings custom;
  custom.sharpen = 0.35f;
  custom.aniso = 16;
  custom.rebuildSteps = {"lift", "build"};
  custom.uiLang = "en";
  struct Case {
    const char* name;
    std::string text;
    Settings expected;
  } cases[] = {
      {"legacy fullscreen", R"({"fullscreen": true})", fullscreen},
      {"legacy fullscreen false", R"({"fullscreen": false})", {}},
      {"windowMode wins over legacy", R"({"fullscreen": true, "windowMode": "borderless"})",
       [] {
         Settings s;
         s.windowMode = "borderless";
         return s;
       }()},
      {"legacy keyboard false", R"({"keyboard": false})", controller},
      {"legacy keyboard true", R"({"keyboard": true})", {}},
      {"inputMode wins over legacy", R"({"keyboard": false, "inputMode": "both"})", {}},
      {"legacy key of another type is only unknown", R"({"fullscreen": "yes", "aniso": 16})",
       [] {
         Settings s;
         s.aniso = 16;
         return s;
       }()},
      {"text where a u32 belongs", R"({"mouseDeadzone": "30", "uiLang": "en"})", {}},
      {"negative u32", R"({"aniso": -1, "uiLang": "en"})", {}},
      {"u32 over range", R"({"aniso": 4294967296, "uiLang": "en"})", {}},
      {"float where a u32 belongs", R"({"aniso": 2.0, "uiLang": "en"})", {}},
      {"null value", R"({"uiLang": null})", {}},
      {"list with a number", R"({"rebuildSteps": ["a", 1], "uiLang": "en"})", {}},
      {"unknown keys ignored",
       R"({"uiLang": "en", "sharpen": 0.35, "aniso": 16, "rebuildSteps": ["lift", "build"], "x": 1})",
       custom},
      {"integer accepted for a float", R"({"gamma": 1})", {}},
      {"top level not an object", R"([1, 2])", {}},
      {"not JSON", R"({"uiLang": )", {}},
      {"empty file", "", {}},
      {"not UTF-8", "{\"uiLang\": \"\xff\"}", {}},
      // Numbers an f32 cannot hold are of the wrong type: loading them as infinity would make
      // the next save write a file that is not JSON.
      {"f32 over range", R"({"gamma": 1e39, "uiLang": "en"})", {}},
      {"f32 under range", R"({"gamma": -1e39, "uiLang": "en"})", {}},
      {"f32 just over range", R"({"sharpen": 3.5e38, "uiLang": "en"})", {}},
      {"double over range", R"({"gamma": 1e400, "uiLang": "en"})", {}},
      {"largest f32", R"({"mouseSens": 3.4028234e38})",
       [] {
         // The largest f32 still loads, while the 3.5e38 row just above it is refused.
         Settings s;
         s.mouseSens = 3.4028234e38f;
         return s;
       }()},
  };
  for (const auto& c : cases) {
    test::write_text(file(), c.text);
    EXPECT_EQ(load_settings_file(), c.expected) << c.name;
  }
}

TEST_F(SettingsFile, MissingFileGivesDefaultsAndIsNotCreated) {
  EXPECT_EQ(load_settings_file(), Settings{});
  EXPECT_FALSE(fs::exists(file()));
}

TEST_F(SettingsFile, DefaultFileBytes) {
  ASSERT_OK(write_settings(Settings{}));
  const std::string text = test::read_text(file());
  EXPECT_TRUE(text.starts_with("{\n  \"uiLang\": \"pt-BR\",\n  \"portDir\": \"\",\n")) << text;
  // The file ends with the closing brace, without a final line end.
  EXPECT_TRUE(text.ends_with("\n  \"saveBackupsKeep\": 10,\n  \"autoUpdateCheck\": true\n}"))
      << text;
  // A whole f32 keeps its ".0" while a u32 has none, so the two kinds stay apart in the text.
  EXPECT_NE(text.find("\n  \"sharpen\": 0.0,\n  \"aniso\": 0,\n"), std::string::npos);
  EXPECT_NE(text.find("\n  \"gamma\": 1.0,\n"), std::string::npos);
  EXPECT_NE(text.find("\n  \"rebuildSteps\": [],\n"), std::string::npos);
  // The opening brace line and the 63 key lines end with a line end each, which makes 64; the
  // closing brace adds none. The empty rebuildSteps stays on one line. A new setting changes this
  // number.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 64);  // 63 keys and the braces
  EXPECT_FALSE(fs::exists(data_root() / "launcher.json.tmp"));
}

TEST_F(SettingsFile, RoundTripKeepsEveryValueAndTheShortestFloat) {
  Settings s;
  // As a double, 0.35f is about 0.34999999404. The file must hold the shortest text that reads
  // back as the same f32, "0.35", not those digits.
  s.sharpen = 0.35f;
  s.gamma = 1.1f;
  s.vibrance = -0.7f;
  s.mouseSens = 2.5f;
  s.rebuildSteps = {"lift", "a \"quoted\" step"};
  s.portDir = "/Users/ana/S\xC3\xA3o Paulo/port";
  s.extraEnv = "A=1\nB=2";
  // The largest u32 has to come back unchanged.
  s.jobs = 4294967295u;
  ASSERT_OK(write_settings(s));
  const std::string text = test::read_text(file());
  EXPECT_NE(text.find("\"sharpen\": 0.35,"), std::string::npos) << text;
  EXPECT_NE(text.find("\"gamma\": 1.1,"), std::string::npos);
  EXPECT_NE(text.find("\"vibrance\": -0.7,"), std::string::npos);
  EXPECT_NE(text.find("\"rebuildSteps\": [\n    \"lift\",\n    \"a \\\"quoted\\\" step\"\n  ],"),
            std::string::npos);
  EXPECT_NE(text.find("\"extraEnv\": \"A=1\\nB=2\","), std::string::npos);
  EXPECT_EQ(load_settings_file(), s);
  // Saving what was just loaded must give the same bytes, so repeated saves do not let the file
  // drift.
  ASSERT_OK(write_settings(load_settings_file()));
  EXPECT_EQ(test::read_text(file()), text);
}

TEST_F(SettingsFile, FloatTexts) {
  struct Case {
    float value;
    const char* text;
  } cases[] = {{0.35f, "0.35"}, {1.0f, "1.0"},   {0.0f, "0.0"}, {-1.0f, "-1.0"},
               {1e-7f, "1e-7"}, {1e20f, "1e20"}, {0.1f, "0.1"}, {1.5f, "1.5"}};
  // Whole numbers keep ".0", but the exponent form has neither that, a plus sign nor a padding
  // zero: "1e20" and "1e-7".
  for (const auto& c : cases) EXPECT_EQ(f32_text(c.value), c.text);
}

TEST_F(SettingsFile, FailedSaveKeepsTheOldFile) {
  ASSERT_OK(write_settings(Settings{}));
  const std::string before = test::read_text(file());
  // A folder where the temporary file should go makes the write fail, whoever runs the test.
  fs::create_directories(data_root() / "launcher.json.tmp/x");
  Settings changed;
  changed.uiLang = "en";
  auto saved = write_settings(changed);
  ASSERT_FALSE(saved.has_value());
  // The error names the temporary file because that is the step that failed; launcher.json had not
  // been touched by then.
  EXPECT_EQ(saved.error(), (data_root() / "launcher.json.tmp").string() + ": Is a directory");
  EXPECT_EQ(test::read_text(file()), before);
}

TEST_F(SettingsFile, DataRootThatIsAFileFailsWithItsPath) {
  test::write_text(home / "Library/Application Support/ember-crown-recomp", "not a folder");
  auto saved = write_settings(Settings{});
  ASSERT_FALSE(saved.has_value());
  // Only the folder's name and the colon after it are compared, which leaves the wording of the
  // reason open.
  EXPECT_NE(saved.error().find("ember-crown-recomp: "), std::string::npos) << saved.error();
}

TEST_F(SettingsFile, BrokenFileIsNotRewrittenByLoading) {
  test::write_text(file(), "{broken");
  EXPECT_EQ(load_settings_file(), Settings{});
  // Loading must not put defaults over the file, or a typo made by hand would cost the user all
  // the other values in it.
  EXPECT_EQ(test::read_text(file()), "{broken");
}

}  // namespace
}  // namespace ec

namespace ec {
namespace {

// The command as the page calls it: checked by the registry, then run.
class SaveSettingsCommand : public SettingsFile {
 protected:
  // Without this binding the registry would answer that save_settings is not available.
  SaveSettingsCommand() { bind_core_commands(app.registry); }
  Result<Value> save(const nlohmann::json& settings) {
    // The values sit under the "settings" argument, which is why refusals name them as
    // settings.gamma.
    return app.registry.call(app, "save_settings", {{"settings", settings}});
  }
  // The base fixture is built first, so HOME already points at the temporary folder when this App
  // is created.
  App app;
};

TEST_F(SaveSettingsCommand, NumbersBeyondTheF32RangeAreRefusedAndNothingIsWritten) {
  ASSERT_OK(write_settings(Settings{}));
  const std::string before = test::read_text(file());
  struct Case {
    const char* field;
    // A double carries 1e39 into the JSON unchanged; a float would already have turned it into
    // infinity before the check could see the number.
    double value;
  } cases[] = {{"gamma", 1e39}, {"gamma", -1e39}, {"sharpen", 3.5e38}, {"mouseSens", 1e300}};
  for (const auto& c : cases) {
    EXPECT_ERROR(save({{c.field, c.value}, {"uiLang", "en"}}),
                 fmt::format("save_settings: settings.{}: not a number in range", c.field));
    EXPECT_EQ(test::read_text(file()), before) << c.field;
  }
  ASSERT_OK(save({{"gamma", 1.2}}));
  EXPECT_FLOAT_EQ(load_settings_file().gamma, 1.2f);
}

// In a file these two keys would load as fullscreen and controller. As a command argument they are
// merely unknown keys, so the defaults are what gets saved.
TEST_F(SaveSettingsCommand, TheArgumentIsNotMigratedLikeAnOldFile) {
  ASSERT_OK(save({{"fullscreen", true}, {"keyboard", false}}));
  const Settings saved = load_settings_file();
  EXPECT_EQ(saved.windowMode, "windowed");
  EXPECT_EQ(saved.inputMode, "both");
  EXPECT_EQ(saved, Settings{});
}

TEST_F(SettingsFile, TextThatWouldNotLoadBackIsNeverWritten) {
  ASSERT_OK(write_settings(Settings{}));
  const std::string before = test::read_text(file());
  // JSON has no number for infinity or NaN, so such a value could not be read back. The refusal
  // has to come before the old file is replaced, and it leaves no temporary file behind.
  for (float bad : {INFINITY, -INFINITY, NAN}) {
    Settings s;
    s.gamma = bad;
    EXPECT_ERROR(write_settings(s),
                 file().string() + ": the settings would not load back; nothing was written");
    EXPECT_EQ(test::read_text(file()), before);
  }
  EXPECT_FALSE(fs::exists(data_root() / "launcher.json.tmp"));
}

TEST_F(SettingsFile, AFileThatDoesNotLoadIsKeptBesideBeforeTheFirstSave) {
  const fs::path broken = data_root() / "launcher.json.broken";
  Settings changed;
  changed.uiLang = "en";

  test::write_text(file(), "{\"uiLang\": \"en\",, typo");
  ASSERT_EQ(load_settings_file(), Settings{});
  // Saving, not loading, makes the copy: the old bytes go to launcher.json.broken before the new
  // settings take the file's place.
  ASSERT_OK(write_settings(changed));
  EXPECT_EQ(test::read_text(broken), "{\"uiLang\": \"en\",, typo");
  EXPECT_EQ(load_settings_file(), changed);

  // A later broken file replaces the older one; a file beyond the f32 range counts as broken.
  test::write_text(file(), R"({"gamma": 1e39})");
  ASSERT_OK(write_settings(changed));
  EXPECT_EQ(test::read_text(broken), R"({"gamma": 1e39})");

  // A good file (an old one with legacy keys included) is simply replaced.
  test::write_text(file(), R"({"fullscreen": true})");
  ASSERT_OK(write_settings(changed));
  // The copy still holds the text from the step before, which shows that replacing the legacy file
  // did not make a new one.
  EXPECT_EQ(test::read_text(broken), R"({"gamma": 1e39})");
}

TEST_F(SettingsFile, NoBrokenCopyForAGoodOrMissingFile) {
  const fs::path broken = data_root() / "launcher.json.broken";
  ASSERT_OK(write_settings(Settings{}));  // no file yet
  EXPECT_FALSE(fs::exists(broken));
  ASSERT_OK(write_settings(Settings{}));  // a good file
  EXPECT_FALSE(fs::exists(broken));
}

}  // namespace
}  // namespace ec
