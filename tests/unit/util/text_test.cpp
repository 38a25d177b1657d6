#include <gtest/gtest.h>

#include <algorithm>

#include "util/text.h"

namespace ec {
namespace {

TEST(LossyUtf8, ReplacesOnlyInvalidSequences) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"plain", "plain"},
      {"S\xC3\xA3o Paulo", "S\xC3\xA3o Paulo"},
      {"a\xFF"
       "b",
       "a\xEF\xBF\xBD"
       "b"},
      {"\xC3", "\xEF\xBF\xBD"},                  // truncated two-byte sequence
      {"\xE2\x82", "\xEF\xBF\xBD"},              // truncated three-byte: one replacement
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},  // overlong '/'
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate half
      {"\xF0\x9F\x94\xA5", "\xF0\x9F\x94\xA5"},                  // four-byte emoji kept
  };
  for (const auto& c : cases) {
    EXPECT_EQ(s(c.in), c.out) << "input bytes: " << c.in.size();
    EXPECT_EQ(valid_utf8(c.in), c.in == c.out);
  }
}

TEST(Ascii, AnyHighBitAnywhereCounts) {
  // Every place of a high byte: in the words read eight at a time and in the bytes after them.
  for (size_t length : {0, 1, 7, 8, 9, 16, 100}) {
    const std::string plain(length, 'a');
    EXPECT_TRUE(is_ascii(plain)) << length;
    for (size_t at = 0; at < length; ++at) {
      std::string high = plain;
      high[at] = '\x80';
      EXPECT_FALSE(is_ascii(high)) << length << " " << at;
    }
  }
}

TEST(ShellQuote, BareOnlyForSafeText) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"/Users/ana/port", "/Users/ana/port"},
      {"a-b_c.d:e,f=g+h@i", "a-b_c.d:e,f=g+h@i"},
      {"", "''"},
      {"my game", "'my game'"},
      {"it's", "'it'\\''s'"},
      {"$(rm -rf ~)", "'$(rm -rf ~)'"},
      {"a\nb", "'a\nb'"},
      {"\xC3\xA3", "'\xC3\xA3'"},
  };
  for (const auto& c : cases) EXPECT_EQ(shell_quote(c.in), c.out) << c.in;
}

TEST(ShellQuote, RoundTripsThroughARealShell) {
  const std::string nasty = "it's \"quoted\" $HOME `x` \\ ;&|";
  std::string cmd = "printf %s " + shell_quote(nasty);
  FILE* p = ::popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  char buf[256] = {};
  size_t n = fread(buf, 1, sizeof buf - 1, p);
  ::pclose(p);
  EXPECT_EQ(std::string(buf, n), nasty);
}

TEST(Trim, AsciiWhiteSpace) {
  EXPECT_EQ(trim("  1 \n"), "1");
  EXPECT_EQ(trim("\t"), "");
  EXPECT_EQ(trim("a b"), "a b");
}

TEST(Trim, UnicodeWhiteSpaceAsWholeCharacters) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"\u00A0/Users/ana/port", "/Users/ana/port"},  // a pasted path with a no-break space
      {"\u3000BLUS47001\u3000", "BLUS47001"},        // ideographic space
      {"\uFEFF1\r\n", "1"},                          // byte order mark
      {"\u0085\u1680\u2000\u200A\u2028\u2029\u202F\u205F x \v\f", "x"},
      {"\u00A0\u3000 \t\u2029", ""},       // only white space
      {"a\u00A0b", "a\u00A0b"},            // inside the text it stays
      {"\u200Bx\u200B", "\u200Bx\u200B"},  // a zero-width space is not white space
      {"S\u00E3o ", "S\u00E3o"},
      // Bytes that only look like the end of a space are never cut: U+0160 (C5 A0) ends in
      // the last byte of a no-break space, U+2F00 (E2 BC 80) in that of U+2000's.
      {"\u0160", "\u0160"},
      {"x\u2F00", "x\u2F00"},
      {"\xA0x\xA0", "\xA0x\xA0"},  // stray continuation bytes are not white space
      {"\xE2\u00A0", "\xE2"},      // a broken sequence before a space: only the space goes
  };
  for (const auto& c : cases) EXPECT_EQ(trim(c.in), c.out) << c.in;
}

TEST(Clip, CutsAfterWholeCharacters) {
  EXPECT_EQ(clip("abc", 3), "abc");
  EXPECT_EQ(clip("abcd", 3), "abc\u2026");
  EXPECT_EQ(clip("\u00E3\u00E3\u00E3\u00E3", 2), "\u00E3\u00E3\u2026");
  EXPECT_EQ(clip("\U0001F525\U0001F525", 1), "\U0001F525\u2026");
  EXPECT_EQ(clip("\xFF\xFFx", 2), "\xFF\xFF\u2026");
  EXPECT_EQ(clip(std::string(1000, 'x')), std::string(200, 'x') + "\u2026");
  EXPECT_EQ(clip(""), "");
}

TEST(Overwrite, WriterIsToldTheSizeAskedForAndItsCountIsKept) {
  // Sizes around the small-string limit, where a grown capacity differs from the request.
  for (size_t size : {0u, 1u, 15u, 16u, 20u, 29u, 30u, 100u}) {
    std::string out = "old";
    size_t told = 12345;
    overwrite(out, size, [&](char* room, size_t n) {
      told = n;
      std::fill_n(room, n, 'x');
      return n;
    });
    EXPECT_EQ(told, size);
    EXPECT_EQ(out, std::string(size, 'x'));
  }
  std::string shorter;
  overwrite(shorter, 20, [](char* room, size_t) {
    room[0] = 'a';
    room[1] = 'b';
    return size_t{2};
  });
  EXPECT_EQ(shorter, "ab");
}

}  // namespace
}  // namespace ec
