// The screens and audio outputs: the system tools' answers read, and an empty list whenever
// the tools fail.

#include <gtest/gtest.h>

#include "play/outputs.h"
#include "support/standin_host.h"
#include "support/temp_dir.h"

namespace ec {
namespace {

namespace fs = std::filesystem;
using Names = std::vector<std::string>;

// One element that is not a text empties the whole list: ["a", 1] gives nothing, not "a". White
// space around the array is accepted, other text after it is not, and blanks inside a name stay.
TEST(Screens, AJsonArrayOfTextsOrNothing) {
  struct Case {
    const char* output;
    Names names;
  };
  const Case cases[] = {
      {"[\"Built-in Retina Display\",\"LG UltraFine\"]\n",
       {"Built-in Retina Display", "LG UltraFine"}},
      {"  [ \" spaced \" ]  ", {" spaced "}},
      {"[]", {}},
      {"", {}},
      {"[\"a\", 1]", {}},
      {"{\"a\": 1}", {}},
      {"[\"a\"", {}},
      {"[\"a\"] trailing", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(screens_from_output(c.output), c.names) << c.output;
}

// HDMI comes twice and is listed once. Speakers stands last in its group but is a default, so it
// leads. A name with a line break, a name that is no text and an entry that is no object are
// skipped without losing the others. "Second group" counts as an output although its value is 0,
// and its "yes" does not make it a default.
TEST(AudioOutputs, OutputsOnlyEachNameOnceDefaultFirst) {
  const char* output = R"({"SPAudioDataType": [
    {"_items": [
      {"_name": "USB Mic", "coreaudio_device_input": 1},
      {"_name": "HDMI", "coreaudio_device_output": 2},
      {"_name": " Headphones ", "coreaudio_device_output": 2},
      {"_name": "HDMI", "coreaudio_device_output": 2,
       "coreaudio_default_audio_output_device": "spaudio_yes"},
      {"_name": "Line\nbreak", "coreaudio_device_output": 2},
      {"_name": 7, "coreaudio_device_output": 2},
      {"coreaudio_device_output": 2},
      "not an object",
      {"_name": "Speakers", "coreaudio_device_output": 2,
       "coreaudio_default_audio_output_device": "spaudio_yes"}
    ]},
    {"_items": "not a list"},
    {"_items": [{"_name": "Second group", "coreaudio_device_output": 0,
                 "coreaudio_default_audio_output_device": "yes"}]}
  ]})";
  EXPECT_EQ(audio_outputs_from_json(output),
            (Names{"Speakers", "HDMI", "Headphones", "Second group"}));
  // Each of these lacks a readable list under SPAudioDataType, whether the JSON is cut short or
  // has another shape.
  for (const char* broken :
       {"", "null", "[]", "{\"SPAudioDataType\": {}}", "{\"SPAudioDataType\": [", "{}"})
    EXPECT_EQ(audio_outputs_from_json(broken), Names{}) << broken;
}

TEST(StandinMac, TwoScreensAndTwoOutputsThenNothingWhenTheToolsFail) {
  test::TempDir dir;
  test::StandinHost mac(dir / "mac");
  const Host host = Host::with_root(mac.root().string());
  EXPECT_EQ(list_screens(host), (Names{"Built-in Retina Display", "LG UltraFine"}));
  EXPECT_EQ(list_audio_outputs(host),
            (Names{"MacBook Pro Speakers", "LG UltraFine Display Audio"}));
  // The script prints a JSON array of texts, the form screens_from_output reads.
  EXPECT_EQ(mac.calls("osascript").back(),
            (Names{"-l", "JavaScript", "-e",
                   "ObjC.import('AppKit'); JSON.stringify($.NSScreen.screens.js.map(s => "
                   "s.localizedName.js))"}));
  EXPECT_EQ(mac.calls("system_profiler").back(), (Names{"SPAudioDataType", "-json"}));

  // This text is a valid list, so only the exit status 1 can make the result empty.
  mac.answer("osascript", std::nullopt, "[\"Ignored\"]\n", 1);
  mac.answer("system_profiler", std::nullopt, "SPAudioDataType: not JSON\n");
  EXPECT_EQ(list_screens(host), Names{}) << "a failing tool";
  EXPECT_EQ(list_audio_outputs(host), Names{}) << "output that is not JSON";

  // With the programs gone there is no output or exit status to judge, and the lists must still
  // come back empty.
  fs::remove(mac.root() / "usr/bin/osascript");
  fs::remove(mac.root() / "usr/sbin/system_profiler");
  EXPECT_EQ(list_screens(host), Names{}) << "a missing tool";
  EXPECT_EQ(list_audio_outputs(host), Names{});
}

}  // namespace
}  // namespace ec
