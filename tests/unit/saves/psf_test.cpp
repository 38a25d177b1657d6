/*
 * Checks reading, editing and writing of PSF descriptor files against bytes built by hand or by
 * PsfBuilder, so that the parser and the writer are not tested against each other alone. The
 * reading tests damage one field at a time by poking little-endian values into finished bytes, at
 * offsets within the 20-byte header or a 16-byte index record. The entry tests cover conversion to
 * text, in-place edits and new entries. The writing tests parse what psf_write produced and
 * compare the entries field by field. Expected lengths count the NUL that ends a text value.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "saves/psf.h"
#include "support/psf_builder.h"
#include "support/temp_dir.h"

namespace ec {
namespace {

using test::PsfBuilder;

// UTF-8 encoding of U+FFFD, the replacement character, which stands in for a byte that is not
// valid UTF-8.
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Uses EXPECT because ASSERT cannot return from a function with a result. On failure the caller
// gets an empty list, so a test that goes on to index entries must first ASSERT the size.
std::vector<PsfEntry> parse_ok(std::string_view bytes) {
  auto entries = psf_parse(bytes);
  EXPECT_TRUE(entries.has_value());
  return entries.value_or(std::vector<PsfEntry>{});
}

// Compares data byte for byte with its NULs, so "abc" with and without the closing NUL are
// different entries.
bool same_entry(const PsfEntry& a, const PsfEntry& b) {
  return a.key == b.key && a.data == b.data && a.max_len == b.max_len && a.format == b.format;
}

// Header, one index record and the given key and data tables, laid out by hand.
std::string one_entry_file(std::string_view keys, std::string_view data, uint16_t key_offset,
                           uint32_t length, uint32_t data_offset) {
  // The 20-byte header plus one 16-byte index record put the key table at byte 36.
  const uint32_t key_start = 20 + 16;
  // The key table is not padded here. A caller passing "K\0\0\0" gets its data table at 36 + 4 =
  // 40, and "TITLE" would put it at 41.
  const auto data_start = static_cast<uint32_t>(key_start + keys.size());
  // The length is used for the maximum-length field too, so the reserved size plays no part in the
  // cases built with this helper.
  return test::psf_header(key_start, data_start, 1) +
         test::psf_index_record(key_offset, kPsfText, length, length, data_offset) +
         std::string(keys) + std::string(data);
}

TEST(PsfParse, RejectsUnusableFiles) {
  const std::string valid = PsfBuilder().text("TITLE", "Ember").bytes();
  std::string wrong_magic = PsfBuilder().bytes();
  // Byte 1 lies inside the four-byte magic at the start of the header.
  wrong_magic[1] = 'X';
  std::string short_index = PsfBuilder().bytes();
  // The entry count is at offset 16. The builder had no entries, so the header now announces a
  // record that the next line supplies one byte short.
  test::poke_le32(short_index, 16, 1);
  short_index += std::string(15, '\0');  // one byte short of a whole index record
  // Header and record fill exactly 36 bytes and the key table also starts at 36, so the first key
  // byte would be read just past the end.
  const std::string key_at_end =
      test::psf_header(36, 36, 1) + test::psf_index_record(0, kPsfText, 0, 0, 0);
  // With the four-byte key table, data starts at byte 40. Three bytes of data with length 4 would
  // end at 44 in a file of 43. For the huge offset, 40 + 0xFFFFFFFF wraps to 39 in 32 bits, and 39
  // + 4 = 43 would look in range for a 44-byte file, so the sum has to be made in a wider type or
  // checked piecewise.
  struct Case {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"19 bytes", valid.substr(0, 19)},
      {"wrong magic", wrong_magic},
      {"index record cut short", short_index},
      {"key starts at the end of the file", key_at_end},
      {"key without NUL", one_entry_file("TITLE", "", 0, 0, 0)},
      {"data one byte past the end", one_entry_file(std::string("K\0\0\0", 4), "abc", 0, 4, 0)},
      {"data offset past the end", one_entry_file(std::string("K\0\0\0", 4), "abcd", 0, 4, 1)},
      {"huge data offset does not wrap",
       one_entry_file(std::string("K\0\0\0", 4), "abcd", 0, 4, 0xFFFFFFFF)},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(psf_parse(c.bytes).has_value()) << c.name;
    // The text view has no way to report an error: a file that cannot be parsed gives an empty
    // map, the same as a file without entries.
    EXPECT_TRUE(sfo_values(c.bytes).empty()) << c.name;
  }
}

TEST(PsfParse, OneBadEntryRejectsTheWholeFile) {
  std::string bytes = PsfBuilder().text("A", "first").text("B", "second").bytes();
  ASSERT_EQ(parse_ok(bytes).size(), 2u);
  // Point the second entry's data one byte past the end of the file.
  test::poke_le32(bytes, PsfBuilder::index_at(1) + 12, 0x1000);
  // The first entry is still sound, but no partial list is returned.
  EXPECT_FALSE(psf_parse(bytes).has_value());
}

TEST(PsfParse, EmptyFileAndDataEndingAtTheEnd) {
  // Both tables start at 20, which is also the file size. That is accepted because with a count of
  // zero there is no key or data to read.
  const std::string empty = test::psf_header(20, 20, 0);
  EXPECT_TRUE(parse_ok(empty).empty());
  EXPECT_TRUE(sfo_values(empty).empty());

  // The data runs from 40 to 44 and the file is 44 bytes long, so an end equal to the file size is
  // in range. One byte more is refused in the test of unusable files.
  auto entries = parse_ok(one_entry_file(std::string("K\0\0\0", 4), "abcd", 0, 4, 0));
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].key, "K");
  EXPECT_EQ(entries[0].data, "abcd");
}

TEST(PsfParse, ReadsEveryFieldInIndexOrder) {
  // TITLE comes before ATTRIBUTE on purpose: parsing keeps the index order, and sorting is left to
  // psf_write. The last entry has a key byte that is invalid in UTF-8, which becomes the
  // replacement character, while its data bytes stay untouched.
  const std::string bytes = PsfBuilder()
                                .text("TITLE", "Ember Crown", 128)
                                .integer("ATTRIBUTE", 7)
                                .raw("\xFFKEY", 0x0004, std::string("\x01\x00\x02", 3), 8)
                                .bytes();
  auto entries = parse_ok(bytes);
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_TRUE(same_entry(entries[0], {"TITLE", std::string("Ember Crown\0", 12), 128, kPsfText}));
  EXPECT_TRUE(same_entry(entries[1], {"ATTRIBUTE", std::string("\x07\0\0\0", 4), 4, kPsfInteger}));
  EXPECT_TRUE(same_entry(
      entries[2], {std::string(kReplacement) + "KEY", std::string("\x01\x00\x02", 3), 8, 0x0004}));
}

TEST(PsfParse, CapsTheEntryCountAt512) {
  PsfBuilder builder;
  for (int i = 0; i < 600; ++i) builder.integer("K" + std::to_string(i), i);
  // The header claims 1000 entries but 600 records exist. Without the cap the parser would run on
  // past the last record and take key bytes for index records.
  auto entries = parse_ok(builder.count(1000).bytes());
  ASSERT_EQ(entries.size(), 512u);
  EXPECT_EQ(entries[511].key, "K511");
}

TEST(PsfParse, ReservedSizeIsNeverBelowTheLength) {
  // Five bytes of data with a maximum length of 3: the length wins, so that the entry's own data
  // fits its reservation.
  auto entries = parse_ok(PsfBuilder().raw("K", 0x0004, "12345", 3).bytes());
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].max_len, 5u);
}

// The reserved size is the larger of the length and maximum-length fields, also when the file
// ends without the last entry's padding; only a reservation reaching more than
// kPsfMaxPaddingPastEnd past the end of the file (a damaged field) is cut there.
TEST(PsfParse, ReservedSizeIsTheLargerOfLengthAndMaximumLength) {
  // "A" holds 4 bytes of its 8 reserved, "B" 4 bytes of `b_reserved`; the file ends right after
  // B's data, so none of B's padding is in it.
  const auto unpadded = [](uint32_t a_reserved, uint32_t b_reserved) {
    // Built with reservations of 8 and 4, so B's data starts 8 bytes into the table and the file
    // ends at 12. The pokes below change the maximum-length fields, at offset 8 of each record,
    // and leave this layout as it is.
    std::string bytes = PsfBuilder().text("A", "abc", 8).text("B", "xyz", 4).bytes();
    test::poke_le32(bytes, PsfBuilder::index_at(0) + 8, a_reserved);
    test::poke_le32(bytes, PsfBuilder::index_at(1) + 8, b_reserved);
    return bytes;
  };
  constexpr uint32_t kSlack = kPsfMaxPaddingPastEnd;
  // The cut depends on where the entry starts. B has 4 bytes left to the end of the file, so its
  // limit is 4 + kSlack; A starts 12 bytes before the end, so its limit is 12 + kSlack. A field of
  // 2 or 0 is raised to the 4 bytes of data.
  struct Case {
    const char* what;
    std::string bytes;
    uint32_t a_max_len;
    uint32_t b_max_len;
  } cases[] = {
      {"padded out", unpadded(8, 4), 8, 4},
      {"the last entry's padding is not in the file", unpadded(8, 128), 8, 128},
      {"a large reservation on the last entry", unpadded(8, 1024), 8, 1024},
      {"a reservation below the length", unpadded(2, 0), 4, 4},
      {"as far past the end as allowed", unpadded(8, 4 + kSlack), 8, 4 + kSlack},
      {"one byte further is cut", unpadded(8, 4 + kSlack + 1), 8, 4 + kSlack},
      {"a damaged field on the last entry", unpadded(8, 0xFFFFFFFF), 8, 4 + kSlack},
      {"a damaged field on an earlier entry", unpadded(0xFFFFFFFF, 4), 12 + kSlack, 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto entries = parse_ok(c.bytes);
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].max_len, c.a_max_len);
    EXPECT_EQ(entries[1].max_len, c.b_max_len);
    // Written back, every entry takes its whole reservation, and reads back the same.
    const std::string written = psf_write(entries);
    auto back = parse_ok(written);
    ASSERT_EQ(back.size(), 2u);
    EXPECT_TRUE(same_entry(back[0], entries[0]));
    EXPECT_TRUE(same_entry(back[1], entries[1]));
    // Two entries can each add at most about kSlack of padding, so a damaged 32-bit field cannot
    // make the rewritten file grow to gigabytes.
    EXPECT_LE(written.size(), c.bytes.size() + 2 * size_t{kSlack});
  }
}

TEST(PsfText, ValuesAsText) {
  // The format decides, not the look of the bytes: 07 00 00 00 is "7" as an integer and the single
  // character 07 as text. Integers are unsigned and little-endian and take the first four bytes;
  // with fewer than four the data is treated as text. Text loses its trailing NULs but keeps inner
  // ones, so the explicit string lengths matter here.
  struct Case {
    const char* name;
    uint16_t format;
    std::string data;
    std::string text;
  } cases[] = {
      {"integer", kPsfInteger, std::string("\x07\0\0\0", 4), "7"},
      {"largest integer", kPsfInteger, "\xFF\xFF\xFF\xFF", "4294967295"},
      {"integer reads the first 4 bytes", kPsfInteger, std::string("\x0A\0\0\0\x09", 5), "10"},
      {"short integer reads as text", kPsfInteger, "ABC", "ABC"},
      {"trailing NULs dropped", kPsfText, std::string("ABC\0\0\0\0", 7), "ABC"},
      {"inner NUL kept", kPsfText, std::string("A\0B\0", 4), std::string("A\0B", 3)},
      {"only NULs", kPsfText, std::string("\0\0", 2), ""},
      {"raw format as text", 0x0004, "raw", "raw"},
      {"invalid UTF-8 replaced", kPsfText, std::string("a\xFF\0", 3),
       "a" + std::string(kReplacement)},
      {"integer-looking text", kPsfText, std::string("\x07\0\0\0", 4), "\x07"},
  };
  for (const auto& c : cases) {
    // The extra parentheses keep the preprocessor from splitting the braced initializer into
    // several macro arguments at its commas.
    EXPECT_EQ((PsfEntry{"K", c.data, 8, c.format}.as_string()), c.text) << c.name;
  }
}

TEST(PsfText, DuplicateKeysKeepTheLaterValueInTheTextView) {
  const std::string bytes =
      PsfBuilder().text("TITLE", "first").text("DETAIL", "d").text("TITLE", "second").bytes();
  // The entry list keeps both TITLE entries, so rewriting a file does not lose a duplicate.
  // Merging happens in the text view alone.
  EXPECT_EQ(parse_ok(bytes).size(), 3u);
  EXPECT_EQ(sfo_values(bytes), (SfoValues{{"DETAIL", "d"}, {"TITLE", "second"}}));
}

TEST(PsfSetStr, CutsWithinTheReservedSizeAtACharacterBoundary) {
  // One byte of max_len goes to the NUL, so 8 leaves 7 for text. In "abcdef" plus a two-byte
  // character the cut at 7 would keep half the character, so it moves back to 6. "abc" plus a
  // four-byte character is exactly 7 bytes and stays whole; just the "z" is lost. Continuation
  // bytes with no lead byte are not backed over, or the whole value would vanish.
  struct Case {
    const char* name;
    uint32_t max_len;
    std::string value;
    std::string stored;  // without the NUL
  } cases[] = {
      {"fits", 8, "abc", "abc"},
      {"exactly fills", 8, "abcdefg", "abcdefg"},
      {"cut to 7 bytes", 8, "abcdefghijklmnopqrst", "abcdefg"},
      {"two-byte character split", 8, "abcdef\xC3\xA9xyz", "abcdef"},
      {"two-byte character fits", 8, "abcde\xC3\xA9xyz", "abcde\xC3\xA9"},
      {"three-byte character split", 8, "abcde\xE2\x82\xAC", "abcde"},
      {"four-byte character split", 8, "abcd\xF0\x9F\x94\xA5", "abcd"},
      {"four-byte character split late", 8, "abc\xF0\x9F\x94\xA5z", "abc\xF0\x9F\x94\xA5"},
      {"no room", 0, "abc", ""},
      {"room for the NUL only", 1, "abc", ""},
      {"stray continuation bytes stay cut by size", 4, "\x80\x80\x80\x80\x80", "\x80\x80\x80"},
  };
  for (const auto& c : cases) {
    PsfEntry entry{"TITLE", "old", c.max_len, kPsfText};
    entry.set_str(c.value);
    // One NUL is stored even when max_len is 0, and the data is not filled up to max_len. Padding
    // is added by psf_write.
    EXPECT_EQ(entry.data, c.stored + '\0') << c.name;
    EXPECT_EQ(entry.max_len, c.max_len) << c.name;
    EXPECT_EQ(entry.format, kPsfText) << c.name;
  }
}

TEST(PsfEntries, NewEntriesAreSizedForTheirValue) {
  // The reservation is the value plus its NUL, rounded up to a multiple of four: "abc" needs 4 and
  // gets 4, "abcd" needs 5 and gets 8, and an empty text needs 1 and gets 4.
  EXPECT_TRUE(same_entry(psf_text_entry("T", "abc"), {"T", std::string("abc\0", 4), 4, kPsfText}));
  EXPECT_TRUE(
      same_entry(psf_text_entry("T", "abcd"), {"T", std::string("abcd\0", 5), 8, kPsfText}));
  EXPECT_TRUE(same_entry(psf_text_entry("T", ""), {"T", std::string("\0", 1), 4, kPsfText}));
  EXPECT_TRUE(
      same_entry(psf_integer_entry("*F", 1), {"*F", std::string("\x01\0\0\0", 4), 4, kPsfInteger}));
}

TEST(PsfWrite, SortsKeysAndLaysOutTablesLikeAnIndependentBuilder) {
  // Given out of order, so the writer has to sort: "*" is byte 0x2A and comes before the letters.
  const std::vector<PsfEntry> entries = {
      {"TITLE", std::string("Ember\0", 6), 12, kPsfText},
      {"DETAIL", std::string("abcd\0", 5), 12, kPsfText},
      {"*A", std::string("\x01\0\0\0", 4), 4, kPsfInteger},
  };
  const std::string bytes = psf_write(entries);
  const std::string expected =
      PsfBuilder().integer("*A", 1).text("DETAIL", "abcd", 12).text("TITLE", "Ember", 12).bytes();
  EXPECT_EQ(bytes, expected);

  auto back = parse_ok(bytes);
  ASSERT_EQ(back.size(), 3u);
  EXPECT_EQ(back[0].key, "*A");
  EXPECT_EQ(back[1].key, "DETAIL");
  EXPECT_EQ(back[2].key, "TITLE");
  // DETAIL's 5 bytes take all 12 reserved: TITLE's data starts 4 + 12 bytes into the table.
  EXPECT_EQ(bytes.substr(bytes.size() - 12, 6), std::string("Ember\0", 6));
  // The two 12-byte reservations end the file, so DETAIL is the 12 bytes before TITLE's. Its
  // unused space has to be zeros.
  EXPECT_EQ(bytes.substr(bytes.size() - 24, 12), std::string("abcd\0\0\0\0\0\0\0\0", 12));
}

TEST(PsfWrite, HeaderVersionAndPaddedKeyTable) {
  // Each key takes its length plus a NUL, and the table is padded as a whole, not key by key: "A"
  // and "BB" need 2 + 3 = 5 bytes and get 8, while "A" and "B" fill 4 with no padding between
  // them.
  struct Case {
    std::vector<std::string> keys;
    uint32_t key_table;  // padded length
  } cases[] = {
      {{}, 0}, {{"ABC"}, 4}, {{"ABCD"}, 8}, {{"A", "BB"}, 8}, {{"A", "B"}, 4},
  };
  for (const auto& c : cases) {
    std::vector<PsfEntry> entries;
    for (const auto& k : c.keys) entries.push_back(psf_integer_entry(k, 0));
    const std::string bytes = psf_write(entries);
    const uint32_t key_start = 20 + 16 * static_cast<uint32_t>(c.keys.size());
    EXPECT_EQ(bytes.substr(0, 20), test::psf_header(key_start, key_start + c.key_table,
                                                    static_cast<uint32_t>(c.keys.size())));
    EXPECT_EQ(bytes.size(), key_start + c.key_table + 4 * c.keys.size());
  }
}

TEST(PsfWrite, OrdersKeyBytesPrefixFirstAndStably) {
  // Keys compare as unsigned bytes: with signed chars 0xC3 would be negative and sort first. The
  // two "A" entries must keep their order, because the text view takes the later one and a swap
  // would change the value shown.
  const std::vector<PsfEntry> entries = {
      psf_text_entry("\xC3\xA9", "high byte"), psf_text_entry("AB", "longer"),
      psf_text_entry("A", "first A"),          psf_text_entry("a", "lower"),
      psf_text_entry("A", "second A"),
  };
  auto back = parse_ok(psf_write(entries));
  std::vector<std::string> order;
  for (const auto& e : back) order.push_back(e.key + "=" + e.as_string());
  EXPECT_EQ(order, (std::vector<std::string>{"A=first A", "A=second A", "AB=longer", "a=lower",
                                             "\xC3\xA9=high byte"}));
}

TEST(PsfWrite, ReadAndWrittenBackKeepsEveryEntry) {
  const std::string original = PsfBuilder()
                                   .text("TITLE", "Ember Crown", 128)
                                   .text("SUB_TITLE", "Chapter \xC3\xA9", 128)
                                   .integer("ATTRIBUTE", 3)
                                   .raw("ACCOUNT_ID", 0x0004, "0123456789abcdef", 16)
                                   .text("DETAIL", "", 1024)
                                   .bytes();
  const auto before = parse_ok(original);
  std::string rewritten = psf_write(before);
  test::poke_le32(rewritten, 4, 0);  // the version is ignored on reading
  const auto after = parse_ok(rewritten);
  ASSERT_EQ(after.size(), before.size());
  // Matched by key, since writing sorted the entries and positions no longer agree. The keys in
  // this file are unique.
  for (const auto& b : before) {
    auto match = std::ranges::find_if(after, [&](const PsfEntry& a) { return a.key == b.key; });
    ASSERT_NE(match, after.end()) << b.key;
    EXPECT_TRUE(same_entry(*match, b)) << b.key;
  }
  // One list is in the original order and the other is sorted, yet both must give the same bytes,
  // so a second rewrite changes nothing.
  EXPECT_EQ(psf_write(after), psf_write(before));
  EXPECT_EQ(rewritten.size(), original.size());
}

TEST(PsfWrite, SetStrThenWriteKeepsTheReservedSize) {
  auto entries = parse_ok(test::psf_save_descriptor("Old title", "Sub", "Detail"));
  for (auto& e : entries) {
    if (e.key == "TITLE") e.set_str(std::string(300, 'x'));
  }
  const auto values = sfo_values(psf_write(entries));
  // The descriptor reserves 128 bytes for TITLE, so the 300 characters are cut to 127 and a NUL.
  // Parsing again proves the neighbouring entries did not move.
  EXPECT_EQ(values.at("TITLE"), std::string(127, 'x'));
  EXPECT_EQ(values.at("SUB_TITLE"), "Sub");
  EXPECT_EQ(values.at("ATTRIBUTE"), "0");
}

// The key offset field is 16 bits: an entry whose key would start past 65535 cannot be
// addressed, and is left out rather than pointing at some other entry's key.
TEST(PsfWrite, LeavesOutEntriesTheIndexCannotAddress) {
  std::vector<PsfEntry> entries;
  for (int i = 0; i < 500; ++i) {
    // Counting from 1000 keeps four digits in each key, so byte order equals number order and
    // back[i] can be compared with entries[i]. A key takes 200 bytes plus a NUL, and 65535 / 201
    // is about 326, so the limit falls well inside the list and below the parser's cap of 512
    // entries.
    std::string key = std::to_string(1000 + i) + std::string(196, 'k');
    entries.push_back(psf_integer_entry(key, i));
  }
  const auto back = parse_ok(psf_write(entries));
  ASSERT_GT(back.size(), 300u);
  ASSERT_LT(back.size(), 500u);
  for (size_t i = 0; i < back.size(); ++i) EXPECT_TRUE(same_entry(back[i], entries[i])) << i;
}

TEST(ReadSfo, ReadsTheFileOrNothing) {
  test::TempDir dir;
  test::write_text(dir / "good.sfo", test::psf_save_descriptor("Ember", "Sub", "Detail"));
  test::write_text(dir / "bad.sfo", "not a PSF file at all");
  test::write_text(dir / "empty.sfo", test::psf_header(20, 20, 0));

  auto good = read_sfo(dir / "good.sfo");
  ASSERT_TRUE(good.has_value());
  EXPECT_EQ(
      *good,
      (SfoValues{
          {"ATTRIBUTE", "0"}, {"DETAIL", "Detail"}, {"SUB_TITLE", "Sub"}, {"TITLE", "Ember"}}));
  EXPECT_FALSE(read_sfo(dir / "bad.sfo").has_value());
  EXPECT_FALSE(read_sfo(dir / "missing.sfo").has_value());
  EXPECT_FALSE(read_sfo(dir.path()).has_value());  // a folder
  // An engaged but empty result means a valid file without entries, which callers can tell apart
  // from the failures above.
  auto empty = read_sfo(dir / "empty.sfo");
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->empty());
}

}  // namespace
}  // namespace ec
