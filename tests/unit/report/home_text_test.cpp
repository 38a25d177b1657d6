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
      {"/home/al", "/mnt/home/al/x //home/al", "/mnt/home/al/x //home/al"},
      {"/home/al/", "/home/al/x /home/al", "~/x ~"},
      {"//", "//x", "//x"},
      {"/home/al", "/home/al/home/al", "~/home/al"},
      {"/", "/usr/bin", "/usr/bin"},
      {".", "./x", "./x"},
      {"", "anything", "anything"},
      {"/Users/ann", "", ""},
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
