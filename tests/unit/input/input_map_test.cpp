// The controls file's text: the reader's tolerance, the writer's exact layout, round trips,
// defaults and validation.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <regex>

#include "input/input_map.h"
#include "input/number_text.h"
#include "support/expect.h"
#include "support/temp_dir.h"

namespace ec {
namespace {

// The file the launcher writes for the port defaults and the default mouse settings.
constexpr const char* kDefaultFile =
    R"(# Ember Crown recomp: controls, read by the game through PS3_INPUT_MAP.
# Written by the launcher (Controls) in full: every control is listed ("" =
# unbound), and [mouse] follows the launcher's mouse settings. Hand edits are
# fine, but comments in these sections are not kept, and a control left out
# gets the port's default back at the next save. Names: the launcher's README.md, "The controls file".

[keyboard]
cross    = "K, Space"
circle   = "L"
square   = "J"
triangle = "I"
l1       = "Q"
r1       = "E"
l2       = "Z"
r2       = "C"
l3       = "F"
r3       = "R"
start    = "Return"
select   = "Tab"
up       = "1"
down     = "2"
left     = "3"
right    = "4"
ls_up    = "W"
ls_down  = "S"
ls_left  = "A"
ls_right = "D"
rs_up    = "Up"
rs_down  = "Down"
rs_left  = "Left"
rs_right = "Right"

[mouse_buttons]
cross    = ""
circle   = ""
square   = "Left"
triangle = "Right"
l1       = ""
r1       = ""
l2       = ""
r2       = ""
l3       = ""
r3       = ""
start    = ""
select   = ""
up       = ""
down     = ""
left     = ""
right    = ""
ls_up    = ""
ls_down  = ""
ls_left  = ""
ls_right = ""
rs_up    = ""
rs_down  = ""
rs_left  = ""
rs_right = ""

[controller]
cross    = "a"
circle   = "b"
square   = "x"
triangle = "y"
l1       = "leftshoulder"
r1       = "rightshoulder"
l2       = "lefttrigger"
r2       = "righttrigger"
l3       = "leftstick"
r3       = "rightstick"
start    = "start"
select   = "back"
up       = "dpup"
down     = "dpdown"
left     = "dpleft"
right    = "dpright"
ls_up    = ""
ls_down  = ""
ls_left  = ""
ls_right = ""
rs_up    = ""
rs_down  = ""
rs_left  = ""
rs_right = ""

[mouse]
camera      = true
sensitivity = 1.00
invert_x    = false
invert_y    = false
deadzone    = 30
capture     = true
)";

using List = std::vector<std::string>;

// Two routes must give the same bytes: the defaults taken directly, and those derived by full()
// from empty bindings and by mouse_section_of() from default Settings. A change to the port
// defaults, the launcher's mouse defaults or the layout has to be made in kDefaultFile as well.
TEST(InputMapWriter, DefaultFileIsExact) {
  InputFile file{"", port_defaults(), MouseSection{}};
  EXPECT_EQ(render_input_map(file), kDefaultFile);
  EXPECT_EQ(render_input_map({"", full({}), mouse_section_of(Settings{})}), kDefaultFile);
}

// The header sends players to a section of a document of this project: the document and the
// section are there, and the section names every control.
TEST(InputMapWriter, TheHeaderNamesASectionThatExists) {
  // An InputFile with no maps, no mouse section and no extra text still gets the comment header,
  // which is what the pattern searches. Its first group is the document's name, its second the
  // section title between the quotes.
  const std::string header = render_input_map(InputFile{});
  std::smatch named;
  ASSERT_TRUE(std::regex_search(header, named,
                                std::regex(R"re(Names: the launcher's (\S+), "([^"]+)"\.\n)re")))
      << header;
  // The test run has to supply EC_SOURCE_DIR. The assertion stops the test before a null pointer
  // is turned into a path.
  const char* source = std::getenv("EC_SOURCE_DIR");
  ASSERT_NE(source, nullptr);
  const std::filesystem::path document = std::filesystem::path(source) / named[1].str();
  ASSERT_TRUE(std::filesystem::is_regular_file(document)) << document;
  const std::string text = test::read_text(document);
  // The newlines on both sides tie the match to a whole heading line of level two, so a mention of
  // the title in running text does not count.
  const size_t start = text.find("\n## " + named[2].str() + "\n");
  ASSERT_NE(start, std::string::npos) << named[2];
  // The section runs up to the next level-two heading. The search starts at start + 1 so that it
  // does not find the same heading again. For the last section find() gives npos, and npos - start
  // is still more than what is left, so substr() takes everything to the end.
  const std::string section = text.substr(start, text.find("\n## ", start + 1) - start);
  for (auto control : kControls)
    EXPECT_NE(section.find(std::string(control)), std::string::npos) << control;
}

TEST(InputMapWriter, KnownControlsInOrderThenOthersByNameAndEmptyMapsLeftOut) {
  InputFile file;
  // The entries are given out of order, mixing known controls with unknown ones. "cross" has an
  // empty list and must still be written, as an unbound control.
  file.maps.controller = {
      {"zeta", {"a"}}, {"start", {"start"}}, {"cross", {}}, {"alpha", {"b", "c"}}};
  const std::string text = render_input_map(file);
  // Cutting at the first line that opens with a bracket skips the header, and the comparison runs
  // to the end of the text. It therefore also proves that the empty keyboard and mouse button maps
  // and the unset mouse section write no headers of their own.
  EXPECT_EQ(text.substr(text.find("\n[")),
            "\n[controller]\n"
            "cross    = \"\"\n"
            "start    = \"start\"\n"
            "alpha    = \"b, c\"\n"
            "zeta     = \"a\"\n");
  // A name longer than the column is not cut; padding counts characters, not bytes.
  file.maps.controller = {{"a_very_long_control", {"x"}}, {"\xC3\xA9t\xC3\xA9", {"y"}}};
  const std::string long_text = render_input_map(file);
  EXPECT_NE(long_text.find("a_very_long_control = \"x\"\n"), std::string::npos);
  // This name is 3 characters but 5 bytes in UTF-8. Padding it to the 8 character column takes 5
  // spaces, plus the one before the equals sign, which makes 6. Counting bytes would give 4.
  EXPECT_NE(long_text.find("\xC3\xA9t\xC3\xA9      = \"y\"\n"), std::string::npos);
}

TEST(InputMapWriter, ExtraTextAfterEverythingWithoutTrailingBlanks) {
  InputFile file;
  // The blanks after "level = 3" and the empty line at the end are dropped on writing, and a
  // single newline ends the file.
  file.extra = "[debug]\n# keep me\nlevel = 3   \n\n";
  file.mouse = MouseSection{};
  const std::string text = render_input_map(file);
  EXPECT_TRUE(text.ends_with("capture     = true\n\n[debug]\n# keep me\nlevel = 3\n")) << text;
  // Extra text made of blanks alone counts as none: not even the separating empty line is written
  // after the mouse section.
  file.extra = " \n\t\n";
  EXPECT_TRUE(render_input_map(file).ends_with("capture     = true\n"));
}

TEST(InputMapReader, SectionsAliasesQuotesAndComments) {
  // Each case gives the expected content of all three maps, so a binding that lands in the wrong
  // section fails as surely as one that is lost.
  struct Case {
    const char* name;
    std::string text;
    ControlMap keyboard, mouse_buttons, controller;
  };
  // Control names and section headers are matched without regard to case, while input names keep
  // theirs. An unbound control stays in the map with an empty list, which is not the same as being
  // absent: full() gives an absent control its default back. Inside a list "none" just drops out,
  // so "NONE, Q" leaves Q. Commas split the value even within quotes, which is why the broken
  // quote case yields two inputs.
  const Case cases[] = {
      {"keys alias, single and double quotes",
       "[keys]\nCross = 'K', \"Space\"\n",
       {{"cross", {"K", "Space"}}},
       {},
       {}},
      {"none and empty quotes are unbound, brackets dropped",
       "[keyboard]\ncircle = none\nsquare = \"\"\ntriangle = [L]\nl1 = NONE, Q\n",
       {{"circle", {}}, {"square", {}}, {"triangle", {"L"}}, {"l1", {"Q"}}},
       {},
       {}},
      {"comments outside quotes only",
       "[keyboard]\ncross = \"K#1\" # a comment\ncircle = L ; another\n# square = J\n",
       {{"cross", {"K#1"}}, {"circle", {"L"}}},
       {},
       {}},
      {"aliases and header case and blanks",
       "[ Mouse.Buttons ]\nsquare = Left\n[PAD]\ncross = a\n[gamepad]\ncircle = b\n"
       "[mouse_buttons]\ntriangle = Right\n[Controller]\nl1 = leftshoulder\n",
       {},
       {{"square", {"Left"}}, {"triangle", {"Right"}}},
       {{"cross", {"a"}}, {"circle", {"b"}}, {"l1", {"leftshoulder"}}}},
      {"lines before the first header and lines without '=' are ignored",
       "cross = K\n[keyboard]\njust words\ncircle = L\n",
       {{"circle", {"L"}}},
       {},
       {}},
      {"a later line for the same control replaces the earlier one",
       "[keyboard]\ncross = K\n[keys]\nCROSS = Space, Return\n",
       {{"cross", {"Space", "Return"}}},
       {},
       {}},
      {"CR LF line ends, blanks around parts, empty parts",
       "[keyboard]\r\ncross =  K ,, Space ,\r\n",
       {{"cross", {"K", "Space"}}},
       {},
       {}},
      {"broken quoting: the rest of the line is one quoted value",
       "[keyboard]\ncross = \"K, Space # not a comment\ncircle = 'L\n",
       {{"cross", {"K", "Space # not a comment"}}, {"circle", {"L"}}},
       {},
       {}},
      {"a header without its ']' still names the section",
       "[controller\ncross = a\n",
       {},
       {},
       {{"cross", {"a"}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const InputFile file = parse_input_map(c.text);
    EXPECT_EQ(file.maps.keyboard, c.keyboard);
    EXPECT_EQ(file.maps.mouse_buttons, c.mouse_buttons);
    EXPECT_EQ(file.maps.controller, c.controller);
    // Stray lines, comments and known sections must not end up in the extra text, or the next save
    // would write them out a second time or bring them back.
    EXPECT_EQ(file.extra, "");
    // The mouse section is set by its own header alone; the similar "[mouse_buttons]" must not
    // switch it on.
    EXPECT_FALSE(file.mouse.has_value());
  }
}

TEST(InputMapReader, MouseSectionKeepsThePreviousValueOnBadInput) {
  struct Case {
    const char* lines;
    MouseSection expected;
  };
  MouseSection defaults;
  // Builds an expected section from the defaults with a few fields changed, so that a case names
  // just what its lines should alter.
  auto with = [](auto edit) {
    MouseSection m;
    edit(m);
    return m;
  };
  // A rejected value leaves what an earlier line set, not the default: 1.5 followed by -1 stays
  // 1.5. Zero is no valid sensitivity. 4294967296 is one more than 32 bits hold and must be
  // refused, not wrapped to 0. Unknown keys such as "wheel" are ignored.
  const Case cases[] = {
      {"", defaults},
      {"sensitivity = 0\n", defaults},
      {"sensitivity = 1.5\nsensitivity = -1\n", with([](auto& m) { m.sensitivity = 1.5f; })},
      {"sensitivity = \"2.25\"\n", with([](auto& m) { m.sensitivity = 2.25f; })},
      {"sensitivity = abc\n", defaults},
      {"capture = maybe\n", defaults},
      {"capture = off\ncamera = NO\ninvert_x = yes\ninvert_y = 1\n", with([](auto& m) {
         m.capture = false;
         m.camera = false;
         m.invert_x = true;
         m.invert_y = true;
       })},
      {"capture = 0\ncapture = maybe\n", with([](auto& m) { m.capture = false; })},
      {"deadzone = 45\n", with([](auto& m) { m.deadzone = 45; })},
      {"deadzone = -1\n", defaults},
      {"deadzone = 4294967296\n", defaults},
      {"deadzone = 12.5\n", defaults},
      {"wheel = 3\n", defaults},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.lines);
    const InputFile file = parse_input_map(std::string("[mouse]\n") + c.lines);
    // The header alone is enough to set the section, as the case with no lines shows. The
    // assertion also guards the dereference below.
    ASSERT_TRUE(file.mouse.has_value());
    EXPECT_EQ(*file.mouse, c.expected);
  }
  // A second [mouse] header does not reset what the first one set.
  EXPECT_EQ(parse_input_map("[mouse]\ndeadzone = 5\n[debug]\n[mouse]\n").mouse->deadzone, 5u);
}

TEST(InputMapReader, ForeignSectionsKeptVerbatimWithOneBlankLineBetween) {
  const std::string text =
      "[keyboard]\n"
      "cross = K\n"
      "[Debug]   # hand notes  \n"
      "# a comment line\n"
      "level = 'x' ; y\n"
      "[other.thing]\n"
      "a=1\n"
      "\n"
      "\n"
      "[mouse]\n"
      "deadzone = 3\n"
      "[tail]\n"
      "z = 0\n"
      "\n"
      "\n"
      "\n";
  const InputFile file = parse_input_map(text);
  // Three rules show here. Blanks at the end of the "[Debug]" line go, but its comment stays. An
  // empty line is put before "[other.thing]", which had none. The two empty lines after "a=1" are
  // kept and no third is added before "[tail]", although "[mouse]" stood between them. The empty
  // lines at the very end are cut.
  EXPECT_EQ(file.extra,
            "[Debug]   # hand notes\n"
            "# a comment line\n"
            "level = 'x' ; y\n"
            "\n"
            "[other.thing]\n"
            "a=1\n"
            "\n"
            "\n"
            "[tail]\n"
            "z = 0\n");
  EXPECT_EQ(file.maps.keyboard, (ControlMap{{"cross", {"K"}}}));
  EXPECT_EQ(file.mouse->deadzone, 3u);
}

TEST(InputMapFormat, RoundTripsByteForByte) {
  InputFile file;
  // Equality after reading back needs text that is already in its normal form: one empty line
  // between the sections and no blanks at the end.
  file.extra = "[debug]\n# comment stays\nkey = \"v\" ; also\n\n[more]\nx = y\n";
  // full() adds the remaining controls, and one name outside the known set goes along to show that
  // it survives the trip too.
  file.maps = full({{{"cross", {"K", "Space"}}, {"extra_1", {"Left_Shift"}}},
                    {{"square", {}}},
                    {{"rs_up", {"righty"}}}});
  // The sensitivity has to fit two decimals, as 2.5 does, because that is how it is written; a
  // finer value would come back changed.
  file.mouse = MouseSection{2.5f, 12, false, true, false, false};
  const std::string text = render_input_map(file);
  EXPECT_EQ(parse_input_map(text), file);
  EXPECT_EQ(render_input_map(parse_input_map(text)), text);
}

TEST(InputMapFormat, HugeForeignSectionIsKeptWhole) {
  // 10 MB of a foreign section: kept whole, read in one pass.
  std::string huge = "[keyboard]\ncross = K\n[notes]\n";
  // With its newline a line makes 100 bytes, so the loop adds 100,000 of them.
  const std::string line(99, 'n');
  while (huge.size() < 10'000'000) huge += line + "\n";
  const InputFile big = parse_input_map(huge);
  // The sizes match exactly because the section ends in a single newline, leaving nothing to trim,
  // and no other foreign section calls for a separating line.
  EXPECT_EQ(big.extra.size(), huge.size() - huge.find("[notes]"));
  EXPECT_EQ(big.maps.keyboard.at("cross"), List{"K"});
}

TEST(Bindings, FullPutsTheGivenListsOverTheDefaults) {
  Bindings given;
  given.keyboard = {{"cross", {"X"}}, {"dodge", {"Shift"}}};
  given.controller = {{"start", {}}};
  const Bindings b = full(given);
  // A given list replaces the default list as a whole: "cross" loses both K and Space.
  EXPECT_EQ(b.keyboard.at("cross"), List{"X"});
  EXPECT_EQ(b.keyboard.at("dodge"), List{"Shift"});
  EXPECT_EQ(b.keyboard.at("circle"), List{"L"});
  // The 24 known controls plus "dodge", which is kept although it is no known control.
  EXPECT_EQ(b.keyboard.size(), 25u);
  // An empty list that was given counts as a choice and unbinds the control; the default "start"
  // does not come back.
  EXPECT_EQ(b.controller.at("start"), List{});
  EXPECT_EQ(b.mouse_buttons, port_defaults().mouse_buttons);
  // Controls with no default input are still present with an empty list, so at() finds them and
  // the writer lists them.
  EXPECT_EQ(port_defaults().controller.at("ls_up"), List{});
}

TEST(Bindings, ValidationMessagesNameTheFirstBadName) {
  struct Case {
    Bindings bindings;
    const char* error;  // nullptr: valid
  };
  // One character over the limit: names of 32 characters pass below, for controls and inputs
  // alike.
  const std::string long_name(33, 'a');
  // Validation looks at the characters and the length, not at whether a control is known: 32 times
  // "c" is accepted. Empty names, spaces and letters outside ASCII are refused, and quotes inside
  // a bad name are escaped in the message.
  const Case cases[] = {
      {full({}), nullptr},
      {{{{"cross!", {"K"}}}, {}, {}}, "\"cross!\": not a control name"},
      {{{}, {}, {{"cross", {"a b"}}}}, "\"a b\": not an input name"},
      {{{}, {{"", {}}}, {}}, "\"\": not a control name"},
      {{{{std::string(32, 'c'), {std::string(32, 'i')}}}, {}, {}}, nullptr},
      {{{{long_name, {}}}, {}, {}}, "\"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\": not a control name"},
      {{{{"cross", {"\"q\""}}}, {}, {}}, "\"\\\"q\\\"\": not an input name"},
      {{{{"cross", {"\xC3\xA9"}}}, {}, {}}, "\"\xC3\xA9\": not an input name"},
      {{{{"cross", {"K", ""}}}, {}, {}}, "\"\": not an input name"},
  };
  for (const auto& c : cases) {
    if (c.error)
      EXPECT_ERROR(validate(c.bindings), c.error);
    else
      EXPECT_OK(validate(c.bindings));
  }
}

TEST(Bindings, JsonKeysInOrderAndBack) {
  Bindings b;
  b.keyboard = {{"r1", {"E"}}, {"cross", {"K", "Space"}}};
  b.controller = {{"start", {}}};
  const Value json = bindings_json(b);
  // The text is compared, so key order counts: "cross" comes before "r1" although it was given
  // second. Empty maps and empty lists are written out, not left out.
  EXPECT_EQ(json.dump(), R"({"keyboard":{"cross":["K","Space"],"r1":["E"]},"mouseButtons":{},)"
                         R"("controller":{"start":[]}})");
  // Plain nlohmann::json sorts object keys, so this also shows that reading does not depend on
  // their order.
  EXPECT_EQ(bindings_from_json(nlohmann::json::parse(json.dump())), b);
}

TEST(MouseSettings, FileFormClampsAndRounds) {
  struct Case {
    float sens;
    uint32_t deadzone;
    const char* sens_text;
    uint32_t deadzone_written;
  };
  // Sensitivity is held between 0.05 and 10 and the dead zone to at most 120. Rounding is to the
  // nearest hundredth: 1.234 becomes 1.23 and 0.999 becomes 1.00.
  const Case cases[] = {
      {1.0f, 30, "1.00", 30}, {1.5f, 30, "1.50", 30},     {20.0f, 30, "10.00", 30},
      {0.01f, 0, "0.05", 0},  {1.234f, 500, "1.23", 120}, {0.999f, 120, "1.00", 120},
  };
  for (const auto& c : cases) {
    Settings st;
    st.mouseSens = c.sens;
    st.mouseDeadzone = c.deadzone;
    const MouseSection m = mouse_section_of(st);
    EXPECT_EQ(two_decimals(m.sensitivity), c.sens_text) << c.sens;
    EXPECT_EQ(m.deadzone, c.deadzone_written);
    const std::string text = render_input_map({"", {}, m});
    EXPECT_NE(text.find(std::string("sensitivity = ") + c.sens_text + "\n"), std::string::npos);
    // This holds only if mouse_section_of() itself rounds. Had it kept 1.234, the file would say
    // 1.23 and the section read back would differ.
    EXPECT_EQ(parse_input_map(text).mouse, m) << "the written form reads back equal";
  }
  EXPECT_EQ(mouse_section_of(Settings{}), MouseSection{});
}

TEST(NumberText, ParsesAndWritesAsTheGameReads) {
  // One leading plus is accepted, and the whole text has to be the number: blanks, a second sign
  // or a decimal part make it fail.
  EXPECT_EQ(parse_u32("+5"), 5u);
  EXPECT_EQ(parse_u32("4294967295"), 4294967295u);
  for (const char* bad : {"", "+", "-1", "++5", " 5", "5 ", "4294967296", "0x10", "1.0"})
    EXPECT_FALSE(parse_u32(bad).has_value()) << bad;
  // Decimal and exponent forms are read, but hexadecimal floats and a decimal comma are not.
  EXPECT_EQ(parse_f32("+1.25"), 1.25f);
  EXPECT_EQ(parse_f32(".5"), 0.5f);
  EXPECT_EQ(parse_f32("1e1"), 10.0f);
  for (const char* bad : {"", "+", "1.2.3", "1,5", " 1", "+-1", "0x1p3", "abc"})
    EXPECT_FALSE(parse_f32(bad).has_value()) << bad;
  EXPECT_EQ(two_decimals(0.5f), "0.50");
  EXPECT_EQ(two_decimals(-1.0f), "-1.00");
  // shortest() writes the fewest digits that identify the float, so 0.1f gives "0.1" and not the
  // longer decimal value it really holds.
  EXPECT_EQ(shortest(2.0f), "2");
  EXPECT_EQ(shortest(1.25f), "1.25");
  EXPECT_EQ(shortest(0.1f), "0.1");
}

}  // namespace
}  // namespace ec
