/*
 * Checks the binary VDF reader and writer on byte strings in memory, with no files involved.
 * VdfBuilder lays out the input independently, parse turns it into nested lists, and write_list
 * has to give the same bytes back, including odd end markers and text that is not valid UTF-8.
 * Further tests pin the byte position in each parse error, the writing of lists built in code, and
 * the rules by which keys are matched, read and set.
 */
#include <gtest/gtest.h>

#include <string>

#include "steam/vdf.h"
#include "support/expect.h"
#include "support/vdf_builder.h"

namespace ec::vdf {
namespace {

using test::VdfBuilder;

std::string encode(const List& list) {
  std::string out;
  write_list(out, list);
  return out;
}

// Parses, checks the bytes come back unchanged, and returns the list.
List round_trip(const std::string& bytes) {
  auto list = parse(bytes);
  // The error text is evaluated only when the check fails, so reading it here is fine for a list
  // that parsed.
  EXPECT_TRUE(list.has_value()) << list.error();
  // EXPECT_TRUE does not stop the function, so without this return the next line would dereference
  // a failed result. The caller then gets an empty list.
  if (!list) return {};
  EXPECT_EQ(encode(*list), bytes);
  return *list;
}

// Opens and closes the given number of lists inside each other, with no marker for the top itself.
// Each opening takes three bytes: the type, the letter n and a NUL.
std::string nested(int levels) {
  VdfBuilder b;
  for (int i = 0; i < levels; ++i) b.begin("n");
  for (int i = 0; i < levels; ++i) b.end();
  return b;
}

// Covers what the reader must accept without normalising: duplicate and empty keys, either end
// marker, a top without a marker, and nesting up to the limit of 64. Literals that contain zeros
// are given with a length, since they would otherwise end at the first NUL.
TEST(VdfParse, WellFormedFilesComeBackByteForByte) {
  struct Case {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"empty", ""},
      {"only an end marker", "\x08"},
      {"steam shortcuts",
       test::steam_shortcuts_vdf({{-17, "Ember Crown", "\"/a/play\"", "\"/a\"", ""},
                                  {5, "Other", "\"/b\"", "\"/\"", "/i.png"}})},
      {"no closing marker at the top", VdfBuilder().str("a", "b").i32("n", -1)},
      {"0x0B closes lists", VdfBuilder().begin("x").str("k", "v").end(0x0B).end(0x0B)},
      {"fixed-size raw values", VdfBuilder()
                                    .raw(0x03, "f", "1234")
                                    .raw(0x04, "p", "abcd")
                                    .raw(0x06, "c", std::string("\0\0\0\xFF", 4))
                                    .raw(0x07, "u", "12345678")
                                    .raw(0x0A, "i", std::string(8, '\xFF'))
                                    .end()},
      {"wide strings, also invalid UTF-16", VdfBuilder()
                                                .wide("w", std::string("h\0i\0", 4))
                                                .wide("s", std::string("\x00\xD8\x41\x00", 4))
                                                .wide("e", "")},
      {"strings that are not UTF-8", VdfBuilder().str("\xFF\xFEkey", "bad \xC3\x28 bytes").end()},
      {"duplicate keys", VdfBuilder().str("Exe", "1").str("exe", "2").str("Exe", "3").end()},
      {"empty keys and values", VdfBuilder().str("", "").begin("").end().end()},
      {"64 levels below the top", nested(64)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    round_trip(c.bytes);
  }
}

// The round trip alone would pass if a value were kept under the wrong kind with the same bytes,
// so the kinds are checked here one by one. std::get throws if the kind is not the expected one.
TEST(VdfParse, ReadsKindsAndEndMarkers) {
  const List top = round_trip(VdfBuilder()
                                  .begin("shortcuts")
                                  .str("s", "text")
                                  .i32("n", -2)
                                  .raw(0x07, "u", "ABCDEFGH")
                                  .wide("w", std::string("h\0", 2))
                                  .end(0x0B)
                                  .end());
  EXPECT_EQ(top.end, End::k08);
  ASSERT_EQ(top.entries.size(), 1u);
  EXPECT_EQ(top.entries[0].key, "shortcuts");
  const auto& inner = std::get<List>(top.entries[0].value);
  // The inner and the outer list were closed by different bytes, so the marker has to be stored
  // per list.
  EXPECT_EQ(inner.end, End::k0B);
  ASSERT_EQ(inner.entries.size(), 4u);
  EXPECT_EQ(std::get<std::string>(inner.entries[0].value), "text");
  EXPECT_EQ(std::get<int32_t>(inner.entries[1].value), -2);
  EXPECT_EQ(std::get<Raw>(inner.entries[2].value), (Raw{0x07, "ABCDEFGH"}));
  EXPECT_EQ(std::get<Wide>(inner.entries[3].value), (Wide{std::string("h\0", 2)}));

  // With no marker at the top, kNone is recorded, also for empty input. This keeps the writer from
  // adding a byte that was not there.
  EXPECT_EQ(round_trip("").end, End::kNone);
  EXPECT_EQ(round_trip(VdfBuilder().str("a", "b")).end, End::kNone);
}

// Positions count from 0 and name where the failing item starts, after its type and key. An int32
// "n" has one type byte, the key and a NUL, so its short value is reported at 3. A wide string
// that reads one full unit first is reported two bytes later, at 5. The nesting error comes after
// 65 openings of three bytes each, 65 * 3 = 195.
TEST(VdfParse, ErrorsNameTheReasonAndBytePosition) {
  struct Case {
    const char* name;
    std::string bytes;
    std::string error;
  } cases[] = {
      {"data after the end", VdfBuilder().str("a", "b").end().bytes("xy"),
       "data after the end at byte 6"},
      {"unknown type 0x09", VdfBuilder().raw(0x09, "key", "abcd"), "unknown type 0x09 at byte 5"},
      {"unknown type 0xff", VdfBuilder().raw(0xFF, "k", ""), "unknown type 0xff at byte 3"},
      {"end inside a key", VdfBuilder().str("a", "b").bytes("\x01ke"),
       "unterminated string at byte 6"},
      {"end inside a string value", VdfBuilder().bytes(std::string("\x01k\0val", 6)),
       "unterminated string at byte 3"},
      {"short int32", VdfBuilder().raw(0x02, "n", "\x01\x02\x03"), "unexpected end at byte 3"},
      {"short 8-byte raw", VdfBuilder().raw(0x0A, "n", "1234567"), "unexpected end at byte 3"},
      {"short 4-byte raw", VdfBuilder().raw(0x06, "n", ""), "unexpected end at byte 3"},
      {"wide string without its zero unit", VdfBuilder().raw(0x05, "w", std::string("a\0b", 3)),
       "unexpected end at byte 5"},
      {"wide string with half a unit", VdfBuilder().raw(0x05, "w", "abc"),
       "unexpected end at byte 5"},
      {"nested list never closed", VdfBuilder().begin("a").str("b", "c"),
       "unexpected end at byte 8"},
      {"top list of one nested list never closed", VdfBuilder().begin("a"),
       "unexpected end at byte 3"},
      {"65 levels below the top", nested(65), "nested too deep at byte 195"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_ERROR(parse(c.bytes), "binary VDF: " + c.error);
  }
}

TEST(VdfWrite, ListsBuiltInMemory) {
  List entry;  // a new nested list closes with 0x08
  entry.set("appid", int32_t{-5});
  entry.set("AppName", "Ember Crown");
  entry.set("tags", List{});
  List shortcuts;
  shortcuts.set("0", entry);
  List top;
  // A List closes with 0x08 unless told otherwise, as the last two checks show, so the top has to
  // be set to kNone to match the expected bytes, which end with the shortcuts list.
  top.end = End::kNone;
  top.set("shortcuts", shortcuts);

  const std::string expected = VdfBuilder()
                                   .begin("shortcuts")
                                   .begin("0")
                                   .i32("appid", -5)
                                   .str("AppName", "Ember Crown")
                                   .begin("tags")
                                   .end()
                                   .end()
                                   .end();
  EXPECT_EQ(encode(top), expected);
  EXPECT_EQ(encode(List{}), "\x08");
  EXPECT_EQ(encode(List{{}, End::kNone}), "");
}

// A NUL inside a key or a string would end it early in the file and turn the rest of the value
// into records; the writer stops each at its first NUL so the file keeps its shape.
TEST(VdfWrite, NulInsideTextCannotReshapeTheFile) {
  List top;
  // If the writer went on past the NUL, the 0x02 after it would be read as the start of an int32
  // record. Cut at the NUL, the key is "Exe" and the value is the quoted /a.
  top.set(std::string("Exe\0x", 5), std::string("\"/a\"\0\x02injected", 14));
  top.set("next", "ok");
  const std::string bytes = encode(top);
  auto back = parse(bytes);
  ASSERT_OK(back);
  // Exactly two entries: nothing after a NUL became a record, and the entry that follows was not
  // swallowed.
  ASSERT_EQ(back->entries.size(), 2u);
  EXPECT_EQ(back->get_str("exe"), "\"/a\"");
  EXPECT_EQ(back->get_str("next"), "ok");
}

// Leaving out the marker is possible only at the top. A nested list set to kNone must still be
// closed in the output, or "after" would be read as part of "inner" and the input would end inside
// an open list.
TEST(VdfWrite, NestedListWithoutMarkerStillCloses) {
  List top{{}, End::kNone};
  top.set("inner", List{{}, End::kNone});
  top.set("after", int32_t{1});
  auto back = parse(encode(top));
  ASSERT_OK(back);
  EXPECT_EQ(back->entries.size(), 2u);
}

// The pairs that must not match differ only by 0x20, the same step as between "A" and "a". "[" and
// "{" lie just past the letters, "@" and "`" just before them, and the two-byte pair is an
// accented letter in UTF-8, so clearing that bit without a range check would fail here.
TEST(VdfLookup, KeysFoldOnlyAsciiLetters) {
  struct Case {
    std::string a, b;
    bool match;
  } cases[] = {
      {"AppName", "appname", true},
      {"APPID", "appid", true},
      {"Exe", "Exe", true},
      {"Exe", "Exe ", false},
      {"\xC3\x89", "\xC3\xA9", false},
      {"[", "{", false},
      {"@", "`", false},
      {"", "", true},
  };
  for (const auto& c : cases) EXPECT_EQ(keys_match(c.a, c.b), c.match) << c.a << " vs " << c.b;
}

// Lookup stops at the first key that matches and does not search on for a string. "Exe" therefore
// gives nothing, because the first match is an int32.
TEST(VdfLookup, GetStrUsesTheFirstMatchOnly) {
  auto list = parse(VdfBuilder()
                        .i32("exe", 3)
                        .str("Exe", "later")
                        .str("AppName", "Ember \xFF")
                        .str("appname", "second")
                        .data());
  ASSERT_OK(list);
  EXPECT_EQ(list->get_str("Exe"), std::nullopt);
  // The text handed out has the invalid byte 0xFF replaced by U+FFFD, which is EF BF BD in UTF-8.
  EXPECT_EQ(list->get_str("APPNAME"), "Ember \xEF\xBF\xBD");
  EXPECT_EQ(list->get_str("missing"), std::nullopt);
}

// set follows the same first-match rule as lookup: "appname" gets the new value and keeps its
// spelling, while the later "AppName" stays as it is. A key with no match is added after the last
// entry, and the list's own end marker is kept.
TEST(VdfLookup, SetReplacesInPlaceOrAppends) {
  const std::string original =
      VdfBuilder().str("appname", "Old").i32("AppName", 1).str("exe", "e").end(0x0B);
  auto list = parse(original);
  ASSERT_OK(list);
  list->set("AppName", "New");
  list->set("StartDir", "\"/a\"");

  const std::string expected = VdfBuilder()
                                   .str("appname", "New")
                                   .i32("AppName", 1)
                                   .str("exe", "e")
                                   .str("StartDir", "\"/a\"")
                                   .end(0x0B);
  EXPECT_EQ(encode(*list), expected);
  // The new value may be of another kind than the old one. Only the value changes, so the entry
  // stays at index 2 and is still spelled "exe".
  list->set("EXE", int32_t{7});
  EXPECT_EQ(std::get<int32_t>(*list->find("exe")), 7);
  EXPECT_EQ(list->entries[2].key, "exe");
}

}  // namespace
}  // namespace ec::vdf
