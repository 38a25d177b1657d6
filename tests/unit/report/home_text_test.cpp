#include "report/home_text.h"

#include <gtest/gtest.h>

namespace ec::report {
namespace {

TEST(HideHome, ReplacesTheHomeFolderAndPathsUnderIt) {
  struct Case {
    std::string home, text, want;
  };
  const Case cases[] = {
      {"/Users/ann", "/Users/ann/Library/Logs x", "~/Library/Logs x"},
      {"/Users/ann", "/Users/ann", "~"},
      {"/Users/ann", "HOME=/Users/ann:PATH=/Users/ann/bin", "HOME=~:PATH=~/bin"},
      {"/Users/ann", "'/Users/ann/a b' \"/Users/ann\"\n(/Users/ann)", "'~/a b' \"~\"\n(~)"},
      {"/home/al", "/home/alice/x and /home/al/x", "/home/alice/x and ~/x"},
      {"/home/al", "/home/al.bak /home/al-2 /home/al_x /home/alé",
       "/home/al.bak /home/al-2 /home/al_x /home/alé"},
      {"/home/al/", "/home/al/x /home/al", "~/x ~"},
      {"//", "//x", "//x"},
      {"/", "/usr/bin", "/usr/bin"},
      {".", "./x", "./x"},
      {"", "anything", "anything"},
      {"/Users/ann", "", ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(hide_home(c.text, c.home), c.want) << c.home << " " << c.text;
}

// Whatever stands before the home folder, it goes: only where a match ends decides whether it
// is the home folder or a longer name.
TEST(HideHome, ReplacesTheHomeWhateverPrecedesIt) {
  struct Case {
    std::string home, text, want;
  };
  const Case cases[] = {
      {"/Users/ann", "file:///Users/ann/Library/x.log", "file://~/Library/x.log"},
      {"/home/ann", "open file:///home/ann\n", "open file://~\n"},
      {"/home/al", "/mnt/home/al/x //home/al x/home/al", "/mnt~/x /~ x~"},
      {"/home/al", "/home/al/home/al", "~~"},
      {"/home/al", "file:///home/alice/x /mnt/home/al.d", "file:///home/alice/x /mnt/home/al.d"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(hide_home(c.text, c.home), c.want) << c.home << " " << c.text;
}

// The spellings of the home folder the launcher meets: JSON with escaped slashes (macOS crash
// reports), percent-encoding in file:// URLs (any byte, either case of hex digits), both at once,
// and the shell quoting of system.txt around an apostrophe.
TEST(HideHome, ReplacesEscapedAndEncodedSpellings) {
  struct Case {
    std::string home, text, want;
  };
  const Case cases[] = {
      {"/Users/ann", R"({"path":"\/Users\/ann\/Library\/x"})", R"({"path":"~\/Library\/x"})"},
      {"/Users/ann", R"("\/Users\/ann" "\/Users\/annie")", R"("~" "\/Users\/annie")"},
      {"/Users/Ann Smith", "file:///Users/Ann%20Smith/x", "file://~/x"},
      {"/Users/zo\xC3\xAB", "file:///Users/zo%C3%AB/x file:///Users/zo%c3%ab",
       "file://~/x file://~"},
      {"/Users/ann", "file:///Users/%61nn/x %2FUsers%2Fann%2Fx", "file://~/x ~%2Fx"},
      {"/Users/Ann Smith", R"(file:\/\/\/Users\/Ann%20Smith\/x)", R"(file:\/\/~\/x)"},
      {"/Users/o'brien", "'/Users/o'\\''brien/a b'", "'~/a b'"},
      {"/Users/a\"b\\c", R"("\/Users\/a\"b\\c\/x")", R"("~\/x")"},
      // Still only the home folder itself: an encoded blank or letter goes on with the name.
      {"/Users/ann", "file:///Users/ann%20b/x /Users/ann%41",
       "file:///Users/ann%20b/x /Users/ann%41"},
      {"/Users/ann", "/Users/ann%2 /Users/ann%zz", "/Users/ann%2 /Users/ann%zz"},
      {"/Users/ann", "%2Users/ann /Users%2", "%2Users/ann /Users%2"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(hide_home(c.text, c.home), c.want) << c.home << " " << c.text;
}

TEST(HideHome, AOneCharacterHomeHidesNothing) {
  EXPECT_EQ(hide_home("\xC3\xA9 t\xC3\xA9 /\xC3\xA9", "\xC3\xA9"), "\xC3\xA9 t\xC3\xA9 /\xC3\xA9");
  EXPECT_EQ(hide_home("//x", "//"), "//x");
}

TEST(AsText, KeepsUtf8AndReplacesBadBytes) {
  EXPECT_EQ(as_text("plain ascii"), "plain ascii");
  EXPECT_EQ(as_text("caf\xC3\xA9"), "caf\xC3\xA9");
  EXPECT_EQ(as_text("a\xFF"
                    "b"),
            "a\xEF\xBF\xBD"
            "b");
}

}  // namespace
}  // namespace ec::report
