/*
 * Checks the zip writer and reader against each other and against exact byte offsets. Tests build
 * an archive in memory from a list of entries, then read header fields straight from the bytes,
 * parse the archive back, or patch bytes and expect an exact error message. Little-endian get and
 * set helpers do the byte work, and two functions locate the end record and the central directory
 * by counting back from the end, so they hold only while nothing follows the end record. Damage
 * tests patch a fresh copy for each row, so no row sees another's changes.
 */
#include "zip/zip.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <filesystem>
#include <functional>
#include <random>

#include "support/expect.h"
#include "support/temp_dir.h"
#include "sample_data.h"

namespace ec::zip {
namespace {
namespace fs = std::filesystem;

// The order is member count, bytes per member, total bytes. Fixtures that must pass have to stay
// under all three; the largest, with 40 members, holds 2,260,780 bytes against a total of 4 MiB.
constexpr Limits kRoomy{100, 1 << 20, 4 << 20};

using test::random_bytes;

// The number in each line steps by 919 modulo 1000 (0, 919, 838, ...), so lines differ but still
// compress well. The last line is cut so the result is exactly n bytes.
std::string text_like(size_t n) {
  std::string out;
  for (size_t i = 0; out.size() < n; ++i)
    out += "line " + std::to_string(i * 7919 % 1000) + " of a log\n";
  out.resize(n);
  return out;
}

// Little-endian: bytes 34 12 give 0x1234. The casts to uint8_t matter where char is signed, as a
// byte of 0x80 or more would otherwise be sign-extended and fill the high bits.
uint16_t get16(const std::string& b, size_t at) {
  return static_cast<uint16_t>(static_cast<uint8_t>(b[at]) | static_cast<uint8_t>(b[at + 1]) << 8);
}
uint32_t get32(const std::string& b, size_t at) {
  // The high half is widened to uint32_t before the shift; a plain uint16_t would be promoted to
  // int, where a value of 0x8000 or more does not fit after shifting by 16.
  return get16(b, at) | uint32_t{get16(b, at + 2)} << 16;
}
// Overwrites two bytes in place and never changes the length, so offsets worked out before a patch
// stay valid after it.
void set16(std::string& b, size_t at, uint16_t v) {
  b[at] = static_cast<char>(v & 0xFF);
  b[at + 1] = static_cast<char>(v >> 8);
}
void set32(std::string& b, size_t at, uint32_t v) {
  set16(b, at, static_cast<uint16_t>(v & 0xFFFF));
  set16(b, at + 2, static_cast<uint16_t>(v >> 16));
}

// Offsets into an archive of our own writer (no archive comment).
size_t end_record(const std::string& b) { return b.size() - 22; }
// The end record keeps the directory's offset at byte 16. Patching that field also moves what this
// returns, so take the offset first if it is needed later.
size_t central(const std::string& b) { return get32(b, end_record(b) + 16); }

std::string built(const std::vector<Entry>& entries) {
  auto bytes = build(entries);
  // ASSERT macros need a function returning void, so a failed build is recorded here and the
  // caller goes on with an empty string.
  EXPECT_TRUE(bytes.has_value());
  return bytes.value_or("");
}

void expect_same(const std::vector<Entry>& got, const std::vector<Entry>& want) {
  // Stops the indexing below when the counts differ, but returns only from this helper; the
  // calling test carries on.
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].name, want[i].name);
    // Compared inside EXPECT_TRUE so that a mismatch prints the member's name instead of up to
    // 200,000 bytes of data.
    EXPECT_TRUE(got[i].data == want[i].data) << got[i].name;
    // DOS times count in steps of two seconds, so 1600000001 comes back as 1600000000. The wanted
    // time must be 1980 or later, since earlier ones are clamped.
    EXPECT_EQ(got[i].modified, want[i].modified / 2 * 2) << got[i].name;
  }
}

// --- DOS time and date ---------------------------------------------------------------------

struct DosCase {
  const char* what;
  uint64_t secs;
  uint16_t time;
  uint16_t date;
};

TEST(DosTime, ConvertsClampsAndRoundsDownToEvenSeconds) {
  // Time packs as hour * 2048 + minute * 32 + second / 2, and date as (year - 1980) * 512 + month
  // * 32 + day. 1709214331 is 2024-02-29 13:45:31, so the seconds field is 31 / 2 = 15. 0x0021 is
  // month 1, day 1 of 1980. The year field has seven bits, so 2150 is held at 127 while its month
  // and day survive.
  const DosCase cases[] = {
      {"1975 is the DOS epoch", 157766400, 0, 0x0021},
      {"epoch itself", 0, 0, 0x0021},
      {"first DOS second", 315532800, 0, 0x0021},
      {"leap day, odd second", 1709214331, 13 * 2048 + 45 * 32 + 15, 44 * 512 + 2 * 32 + 29},
      {"last second of a year", 1735689599, 23 * 2048 + 59 * 32 + 29, 44 * 512 + 12 * 32 + 31},
      {"2150-06-15 keeps month and day", 5694537600, 0, 127 * 512 + 6 * 32 + 15},
      {"far future keeps working", UINT64_MAX, 0, 0},  // only must not crash
  };
  for (const auto& c : cases) {
    const DosStamp got = dos_from_unix(c.secs);
    // This row's time and date are not compared; only the year field, left after shifting out the
    // nine month and day bits, must sit at its top value.
    if (c.secs == UINT64_MAX) {
      EXPECT_EQ(got.date >> 9, 127) << c.what;
      continue;
    }
    EXPECT_EQ(got.time, c.time) << c.what;
    EXPECT_EQ(got.date, c.date) << c.what;
  }
}

TEST(DosTime, UnixFromDosClampsFieldsAndInvertsTheWriter) {
  struct Case {
    const char* what;
    uint16_t time, date;
    uint64_t secs;
  };
  // Out-of-range fields move to the nearest valid value instead of failing. Month 15 with day 1
  // becomes 1 December 1980, which is 366 - 31 = 335 days after the epoch.
  const Case cases[] = {
      {"all zero is 1980-01-01", 0, 0, 315532800},
      {"day 0 becomes 1", 0, 1 * 32 + 0, 315532800},
      {"month 0 becomes 1", 0, 0 * 32 + 5, 315532800 + 4 * 86400},
      {"month 15 becomes 12", 0, 15 * 32 + 1, 315532800 + 335 * 86400},  // 1980 is a leap year
      {"last DOS day", 23 * 2048 + 59 * 32 + 29, 127 * 512 + 12 * 32 + 31, 4354819198},
  };
  for (const auto& c : cases) EXPECT_EQ(unix_from_dos(c.time, c.date), c.secs) << c.what;
  // These are even seconds within the DOS range, so nothing is rounded or clamped and the round
  // trip must be exact. 951782400 is 2000-02-29, a leap day in a century year.
  for (uint64_t secs : {315532800ull, 951782400ull, 1709214330ull, 4102444798ull}) {
    const DosStamp d = dos_from_unix(secs);
    EXPECT_EQ(unix_from_dos(d.time, d.date), secs);
  }
}

// --- Writer --------------------------------------------------------------------------------

TEST(Build, EmptyListIsJustTheEndRecord) {
  const std::string b = built({});
  // The explicit lengths keep the zero bytes: 4 of signature plus 18 make the 22-byte record that
  // end_record counts on.
  EXPECT_EQ(b, std::string("PK\x05\x06", 4) + std::string(18, '\0'));
  ASSERT_OK(parse(b, "e.zip", kRoomy));
  EXPECT_TRUE(parse(b, "e.zip", kRoomy)->empty());
}

// Deflate is kept only when its output is smaller than the input; otherwise the data is stored
// under method 0. Empty data counts as not shrinking.
TEST(Build, StoresWhatDoesNotShrinkAndDeflatesWhatDoes) {
  struct Case {
    std::string data;
    uint16_t method;
  };
  const Case cases[] = {{"", 0},
                        {"x", 0},
                        {random_bytes(10, 1), 0},
                        {random_bytes(20, 4), 0},  // deflates to 25 bytes, under a grown capacity
                        {random_bytes(5000, 2), 0},
                        {std::string(1000, 'a'), 8},
                        {text_like(10000), 8}};
  for (const auto& c : cases) {
    const std::string b = built({{"m", c.data, 1700000000}});
    const size_t cd = central(b);
    // The method is written twice, at byte 8 of the local header and byte 10 of the central one,
    // and both copies must agree.
    EXPECT_EQ(get16(b, 8), c.method) << c.data.size();
    EXPECT_EQ(get16(b, cd + 10), c.method);
    // In the central header, byte 20 holds the size as stored and byte 24 the original size; they
    // are equal only for method 0 here.
    const uint32_t stored = get32(b, cd + 20);
    EXPECT_EQ(get32(b, cd + 24), c.data.size());
    if (c.method == 0) {
      EXPECT_EQ(stored, c.data.size());
    } else {
      EXPECT_LT(stored, c.data.size());
    }
    // The CRC covers the original data, not the deflated bytes, so the reader can check it only
    // after unpacking.
    EXPECT_EQ(get32(b, cd + 16),
              crc32_z(0, reinterpret_cast<const Bytef*>(c.data.data()), c.data.size()));
  }
}

TEST(Build, HeadersCarryTheFixedFields) {
  const std::string b = built({{"a.txt", "hello", 1700000000}, {"b/c.txt", "", 0}});
  EXPECT_EQ(get32(b, 0), 0x04034b50u);
  EXPECT_EQ(get16(b, 4), 20);
  EXPECT_EQ(get16(b, 6), 0x0800);
  EXPECT_EQ(get16(b, 28), 0);  // no extra field
  const size_t cd = central(b);
  EXPECT_EQ(get32(b, cd), 0x02014b50u);
  EXPECT_EQ(get16(b, cd + 4), 0x0314);
  EXPECT_EQ(get16(b, cd + 6), 20);
  EXPECT_EQ(get16(b, cd + 8), 0x0800);
  EXPECT_EQ(get32(b, cd + 38), 0x81A40000u);
  EXPECT_EQ(get32(b, cd + 42), 0u);
  // A central header is 46 fixed bytes plus the name, here the 5 of "a.txt".
  const size_t cd2 = cd + 46 + 5;
  EXPECT_EQ(get32(b, cd2 + 42), 30u + 5 + 5);  // second local header after "a.txt" + "hello"
  const size_t end = end_record(b);
  EXPECT_EQ(get16(b, end + 8), 2);
  EXPECT_EQ(get16(b, end + 10), 2);
  // The directory ends exactly where the end record starts. Here its size is 46 + 5 plus 46 + 7,
  // which is 104.
  EXPECT_EQ(get32(b, end + 12), end - cd);
}

// Name length and member count are 16-bit fields, so 65535 is accepted and 65536 refused. Both
// sides of each bound are tested.
TEST(Build, RefusesOverlongNamesAndTooManyMembers) {
  const std::string long_name(65536, 'n');
  EXPECT_ERROR(build({{long_name, "x", 0}}), long_name + ": name too long");
  EXPECT_OK(build({{std::string(65535, 'n'), "x", 0}}));
  std::vector<Entry> many(65536, Entry{"f", "", 0});
  EXPECT_ERROR(build(many), "too many files");
  many.pop_back();
  EXPECT_OK(build(many));
}

TEST(Build, RoundTripsThroughTheReader) {
  // Times are all 1980 or later so expect_same can compare them. The two members with the same
  // name must both survive, in order, rather than one replacing the other.
  const std::vector<Entry> entries = {
      {"empty", "", 315532800},
      {"random.bin", random_bytes(70000, 3), 1600000001},
      {"short.bin", random_bytes(20, 4), 1600000001},  // stored, longer than a short string
      {"dir/sub/text.log", text_like(200000), 1700000000},
      {"ação/ünïcode.txt", "olá", 2000000000},
      {"same name", "first", 400000000},
      {"same name", "second", 400000000},
  };
  auto got = parse(built(entries), "r.zip", kRoomy);
  ASSERT_OK(got);
  expect_same(*got, entries);
  test::TempDir dir;
  test::write_text(dir / "r.zip", built(entries));
  auto from_file = read(dir / "r.zip", kRoomy);
  ASSERT_OK(from_file);
  expect_same(*from_file, entries);
}

// --- Writing files -------------------------------------------------------------------------

TEST(Write, WritesThroughAPartialFileAndReplacesTheOldArchive) {
  test::TempDir dir;
  const auto target = dir / "saves.zip";
  // An existing file at the target makes this test replacement and not just creation.
  test::write_text(target, "old archive");
  const std::vector<Entry> entries = {{"a", text_like(5000), 1700000000}};
  ASSERT_OK(write(target, entries));
  EXPECT_FALSE(fs::exists(dir / "saves.zip.partial"));
  auto got = read(target, kRoomy);
  ASSERT_OK(got);
  expect_same(*got, entries);
}

TEST(Write, ReportsThePartialPathWhenTheFolderIsMissing) {
  test::TempDir dir;
  // The partial file is opened first, so its path is the one in the message. The missing folder is
  // not created.
  EXPECT_ERROR(write(dir / "gone" / "x.zip", {}),
               (dir / "gone" / "x.zip.partial").string() + ": No such file or directory");
}

TEST(Write, FailedRenameRemovesThePartialAndNamesTheTarget) {
  test::TempDir dir;
  const auto target = dir / "busy.zip";
  fs::create_directories(target / "inside");  // a non-empty folder cannot be renamed over
  // Here the partial file can be written and only the rename fails, so the message names the
  // target. The partial must be removed and the folder left as it was.
  EXPECT_ERROR(write(target, {{"a", "b", 0}}), target.string() + ": Is a directory");
  EXPECT_FALSE(fs::exists(dir / "busy.zip.partial"));
  EXPECT_TRUE(fs::is_directory(target / "inside"));
}

// --- Reader --------------------------------------------------------------------------------

TEST(Read, FindsTheEndRecordBehindAComment) {
  std::string b = built({{"a.txt", "hello", 1700000000}});
  const size_t end = end_record(b);
  // The comment length is set before the comment is appended, because end_record would be wrong
  // afterwards.
  set16(b, end + 20, 100);
  std::string with_comment = b + std::string(100, 'c');
  ASSERT_OK(parse(with_comment, "c.zip", kRoomy));
  EXPECT_EQ(parse(with_comment, "c.zip", kRoomy)->at(0).data, "hello");

  // A comment that puts the signature 65,558 bytes from the end is out of the search window.
  std::string far = b + std::string(65536, 'c');
  EXPECT_ERROR(parse(far, "c.zip", kRoomy), "c.zip: not a zip file (or a damaged one)");
  // The record now starts 65535 + 22 = 65557 bytes from the end, the farthest position still
  // searched. Its length field still says 100, so the reader accepts more trailing bytes than the
  // comment declares.
  std::string edge = b + std::string(65535, 'c');
  EXPECT_OK(parse(edge, "c.zip", kRoomy));
}

// Backslashes become slashes before the folder check, so "win\dir\" ends in a slash and is skipped
// just like "dir/". The remaining two members keep their order.
TEST(Read, NormalisesBackslashesAndSkipsFolders) {
  std::string b =
      built({{"a\\b.txt", "1", 0}, {"dir/", "", 0}, {"win\\dir\\", "", 0}, {"c", "2", 0}});
  auto got = parse(b, "n.zip", kRoomy);
  ASSERT_OK(got);
  ASSERT_EQ(got->size(), 2u);
  EXPECT_EQ(got->at(0).name, "a/b.txt");
  EXPECT_EQ(got->at(1).name, "c");
}

TEST(Read, InvalidUtf8NamesAreReplaced) {
  // The byte 0xFF cannot occur in UTF-8, and it comes back as U+FFFD, encoded EF BF BD. The dot
  // also ends the hex escape; a hex digit there would be read as part of it.
  auto got = parse(built({{"bad\xff.txt", "1", 0}}), "u.zip", kRoomy);
  ASSERT_OK(got);
  EXPECT_EQ(got->at(0).name, "bad\xEF\xBF\xBD.txt");
}

// One damaged archive per row: a fresh archive of two members, patched by `damage`.
struct ReadCase {
  const char* what;
  std::function<void(std::string&)> damage;
  // The full message. One that begins with "t.zip" concerns the archive and has that prefix
  // swapped for the real path when read from a file; the others begin with a member's name.
  std::string error;
  Limits limits = kRoomy;
};

TEST(Read, RefusesDamagedAndUnsupportedArchives) {
  // The limit rows rely on this exact size: 2999 refuses the member, while 3000 lets it through
  // and the total of 3000 + 3 then exceeds 3002.
  const std::string first = text_like(3000);
  const std::vector<Entry> entries = {{"one.txt", first, 1700000000},
                                      {"two.bin", "xyz", 1700000000}};
  auto cd = [](const std::string& b) { return central(b); };
  // Skips the first central header: 46 fixed bytes plus the 7 of "one.txt".
  auto cd2 = [](const std::string& b) { return central(b) + 46 + 7; };
  // Offsets into a central header: 8 flags, 10 method, 16 CRC, 20 stored size, 24 original size,
  // 32 comment length, 42 local header offset. The bad block row patches byte 30 + 7, the first
  // deflate byte after the local header and name; the low bits of 0xFF select block type 3, which
  // is reserved. In the last row the member limit is 0 too, yet the archive message is expected,
  // so the file's length must be checked before any member.
  const ReadCase cases[] = {
      {"shorter than an end record", [](std::string& b) { b = "PK\x05\x06"; },
       "t.zip: not a zip file (or a damaged one)"},
      {"no end record", [](std::string& b) { set32(b, end_record(b), 0); },
       "t.zip: not a zip file (or a damaged one)"},
      {"ZIP64 count", [](std::string& b) { set16(b, end_record(b) + 10, 0xFFFF); },
       "t.zip: ZIP64 archives are not supported"},
      {"ZIP64 offset", [](std::string& b) { set32(b, end_record(b) + 16, 0xFFFFFFFF); },
       "t.zip: ZIP64 archives are not supported"},
      {"more members than allowed", [](std::string&) {}, "t.zip: too many files (2)",
       Limits{1, 1 << 20, 4 << 20}},
      {"count beyond the directory", [](std::string& b) { set16(b, end_record(b) + 10, 3); },
       "t.zip: not a zip file (or a damaged one)"},
      {"directory offset past the end",
       [](std::string& b) { set32(b, end_record(b) + 16, static_cast<uint32_t>(b.size())); },
       "t.zip: not a zip file (or a damaged one)"},
      {"comment runs past the end", [&](std::string& b) { set16(b, cd2(b) + 32, 60000); },
       "t.zip: not a zip file (or a damaged one)"},
      {"encrypted", [&](std::string& b) { set16(b, cd2(b) + 8, 0x0801); },
       "two.bin: encrypted archives are not supported"},
      {"ZIP64 stored size", [&](std::string& b) { set32(b, cd(b) + 20, 0xFFFFFFFF); },
       "t.zip: ZIP64 archives are not supported"},
      {"ZIP64 size", [&](std::string& b) { set32(b, cd2(b) + 24, 0xFFFFFFFF); },
       "t.zip: ZIP64 archives are not supported"},
      {"member over its limit", [](std::string&) {}, "one.txt: too large for a save file",
       Limits{10, 2999, 1 << 20}},
      {"member at its limit, total over", [](std::string&) {},
       "t.zip: too large for a save archive", Limits{10, 3000, 3002}},
      {"local header signature", [&](std::string& b) { set32(b, get32(b, cd2(b) + 42), 0); },
       "t.zip: not a zip file (or a damaged one)"},
      {"local header offset past the end",
       [&](std::string& b) { set32(b, cd(b) + 42, static_cast<uint32_t>(b.size() - 10)); },
       "t.zip: not a zip file (or a damaged one)"},
      {"data past the end", [&](std::string& b) { set32(b, cd2(b) + 20, 1 << 20); },
       "t.zip: not a zip file (or a damaged one)"},
      {"local extra field pushes data out",
       [&](std::string& b) { set16(b, get32(b, cd2(b) + 42) + 28, 0xFFFF); },
       "t.zip: not a zip file (or a damaged one)"},
      {"method 12", [&](std::string& b) { set16(b, cd2(b) + 10, 12); },
       "two.bin: compression method 12 is not supported"},
      {"CRC mismatch", [&](std::string& b) { set32(b, cd2(b) + 16, get32(b, cd2(b) + 16) ^ 1); },
       "two.bin: damaged (size or CRC mismatch)"},
      {"stored size differs", [&](std::string& b) { set32(b, cd2(b) + 24, 2); },
       "two.bin: damaged (size or CRC mismatch)"},
      {"inflates past its recorded size", [&](std::string& b) { set32(b, cd(b) + 24, 100); },
       "one.txt: damaged (size or CRC mismatch)"},
      {"inflates short of its recorded size", [&](std::string& b) { set32(b, cd(b) + 24, 3001); },
       "one.txt: damaged (size or CRC mismatch)"},
      {"bad deflate block", [](std::string& b) { b[30 + 7] = static_cast<char>(0xFF); },
       "one.txt: invalid block type"},
      {"truncated deflate stream", [&](std::string& b) { set32(b, cd(b) + 20, 8); },
       "one.txt: unexpected end of compressed data"},
      {"file above the total limit plus 1 MiB",
       [](std::string& b) { b += std::string(1 << 20, '\0'); },
       "t.zip: too large for a save archive", Limits{10, 0, 0}},
  };
  test::TempDir dir;
  const auto file = dir / "t.zip";
  for (const auto& c : cases) {
    std::string b = built(entries);
    // If the first member were stored, its bytes would be plain data and the rows that expect
    // inflate errors would fail for the wrong reason.
    ASSERT_EQ(get16(b, 8), 8) << "the first member must be deflated for these cases";
    c.damage(b);
    SCOPED_TRACE(c.what);
    EXPECT_ERROR(parse(b, "t.zip", c.limits), c.error);
    // The same bytes read from a file, where the reader fetches them at offsets.
    test::write_text(file, b);
    // Drops the 5 characters of "t.zip" and keeps the rest, since read names the full path where
    // parse uses the name it was given.
    const std::string error =
        c.error.starts_with("t.zip") ? file.string() + c.error.substr(5) : c.error;
    EXPECT_ERROR(read(file, c.limits), error);
  }
}

// Large archives unpack on several threads; the outcome must still be that of reading the
// members in order.
TEST(Read, ManyMembersReadInOrderAndTheFirstDamagedOneDecides) {
  std::vector<Entry> entries;
  for (int i = 0; i < 40; ++i) {
    // Every third member is random and the rest are text, each with its own size, so results put
    // in the wrong slot would not match. The time steps by 2 so that DOS rounding keeps each one
    // distinct.
    std::string data = i % 3 ? text_like(60000 + i) : random_bytes(50000 + i, i);
    entries.push_back({"m" + std::to_string(i), std::move(data), 1700000000u + 2 * i});
  }
  const std::string good = built(entries);
  test::TempDir dir;
  test::write_text(dir / "big.zip", good);
  auto from_file = read(dir / "big.zip", kRoomy);
  ASSERT_OK(from_file);
  expect_same(*from_file, entries);

  // The central header of member i.
  auto header = [](const std::string& b, int i) {
    size_t at = central(b);
    // Names vary in length, so the headers must be walked: m0 to m9 take 48 bytes each, putting
    // m10 at 480. This counts only the name, so it holds while the writer adds no extra field or
    // comment.
    for (int k = 0; k < i; ++k) at += 46 + get16(b, at + 28);
    return at;
  };
  auto bad_crc = [&](std::string& b, int i) { set32(b, header(b, i) + 16, 1); };
  auto bad_method = [&](std::string& b, int i) { set16(b, header(b, i) + 10, 12); };
  struct Case {
    const char* what;
    std::function<void(std::string&)> damage;
    std::string error;
  };
  // The lowest damaged index must win whatever kind of damage it has. An unsupported method shows
  // in the header without unpacking, yet at m35 it must not hide the CRC error that unpacking m20
  // reveals.
  const Case cases[] = {
      {"two damaged members", [&](std::string& b) { bad_crc(b, 31), bad_crc(b, 9); },
       "m9: damaged (size or CRC mismatch)"},
      {"damaged data before a refused header",
       [&](std::string& b) { bad_method(b, 35), bad_crc(b, 20); },
       "m20: damaged (size or CRC mismatch)"},
      {"refused header before damaged data",
       [&](std::string& b) { bad_method(b, 5), bad_crc(b, 20); },
       "m5: compression method 12 is not supported"},
      {"only the last member damaged", [&](std::string& b) { bad_crc(b, 39); },
       "m39: damaged (size or CRC mismatch)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string b = good;
    c.damage(b);
    EXPECT_ERROR(parse(b, "big.zip", kRoomy), c.error);
  }
}

TEST(Read, FileErrorsNameThePath) {
  test::TempDir dir;
  EXPECT_ERROR(read(dir / "none.zip", kRoomy),
               (dir / "none.zip").string() + ": No such file or directory");
  const auto big = dir / "big.zip";
  // One byte more than the total limit of 10 plus the 1 MiB allowance, so the first read stops on
  // size. With kRoomy the same file passes that check and fails for having no end record.
  test::write_text(big, std::string((1 << 20) + 11, 'x'));
  EXPECT_ERROR(read(big, Limits{10, 10, 10}), big.string() + ": too large for a save archive");
  EXPECT_ERROR(read(big, kRoomy), big.string() + ": not a zip file (or a damaged one)");
  EXPECT_ERROR(read(dir.path(), kRoomy), dir.path().string() + ": Is a directory");
}

}  // namespace
}  // namespace ec::zip
