/*
 * Checks the reading of ISO 9660 directories, from an exact read at an offset up to the entries of
 * a whole directory. Edge cases of single records are assembled in memory with record() and handed
 * to iso_dir_records(). The iso_dir() tests write a real file, open it, and for written images
 * take the extent and size of the root from the volume descriptor through root_of(). The OpenFile
 * must stay alive as long as its descriptor is in use.
 */
#include "disc/iso9660.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "support/expect.h"
#include "support/iso_writer.h"
#include "support/temp_dir.h"

namespace ec {
namespace {
using test::IsoNode;
using test::TempDir;

// One directory record as a writer lays it out (only the fields the reader looks at).
std::string record(std::string_view id, uint32_t extent, uint32_t size, bool dir,
                   size_t length = 0) {
  // A record has 33 fixed bytes and then the identifier, padded to an even length. PS3_GAME has 8
  // letters: 33 + 8 is 41, so one pad byte makes it 42. A 9-letter name fills 42 without padding.
  size_t natural = 33 + id.size() + (id.size() % 2 == 0 ? 1 : 0);
  // A given length larger than the natural one adds zeros at the end. A smaller one changes just
  // the length byte, which is how a record with a false length is made.
  std::string r(std::max(length, natural), '\0');
  r[0] = static_cast<char>(length ? length : natural);
  // Numbers are stored low byte first, the extent from byte 2 and the size from byte 10. ISO 9660
  // repeats both with the high byte first; those copies stay zero here.
  for (int i = 0; i < 4; ++i) {
    r[2 + i] = static_cast<char>(extent >> (8 * i));
    r[10 + i] = static_cast<char>(size >> (8 * i));
  }
  r[25] = dir ? 2 : 0;
  r[32] = static_cast<char>(id.size());
  r.replace(33, id.size(), id);
  return r;
}

// A directory begins with entries for itself and its parent, named by the single bytes 0 and 1,
// and the reader must leave both out. The explicit length of 1 is needed because a zero byte would
// otherwise end the string at once.
std::string self_and_parent() {
  return record(std::string_view("\0", 1), 20, 2048, true) +
         record(std::string_view("\1", 1), 20, 2048, true);
}

class OpenFile {
 public:
  explicit OpenFile(const std::filesystem::path& p) : fd_(::open(p.c_str(), O_RDONLY)) {}
  ~OpenFile() { ::close(fd_); }
  int fd() const { return fd_; }

 private:
  int fd_;
};

TEST(ReadExactAt, ReadsTheRangeAndFailsOnAShortFile) {
  TempDir dir;
  test::write_text(dir / "f", "0123456789");
  OpenFile f(dir / "f");
  auto mid = read_exact_at(f.fd(), 3, 4);
  ASSERT_OK(mid);
  EXPECT_EQ(*mid, "3456");
  // An empty range that starts exactly at the end of the file is still valid.
  EXPECT_EQ(read_exact_at(f.fd(), 10, 0).value_or("x"), "");
  // Bytes 8 to 10 are asked for and the file ends after byte 9. The two bytes that exist are not
  // returned.
  EXPECT_ERROR(read_exact_at(f.fd(), 8, 3), "unexpected end of file");
  EXPECT_ERROR(read_exact_at(f.fd(), 1ULL << 40, 1), "unexpected end of file");
  EXPECT_ERROR(read_exact_at(-1, 0, 1), "Bad file descriptor");
}

struct RecordsCase {
  const char* what;
  std::string data;
  std::vector<IsoEntry> expected;
};

TEST(IsoDirRecords, EdgeCases) {
  const std::string base = self_and_parent();
  const std::string game = record("PS3_GAME", 30, 4096, true);
  const IsoEntry game_entry{"PS3_GAME", 30, 4096, true};
  std::string padded = base + std::string(2048 - base.size(), '\0') + game;
  padded.resize(4096, '\0');
  // The letter x is 120, a believable record length. A reader that stepped over just the zero byte
  // would take the filler for records instead of jumping to offset 2048.
  std::string zero_then_short = base + std::string(1, '\0') + std::string(100, 'x');
  zero_then_short.resize(2048, '\0');
  zero_then_short += game;
  std::string running_past = base + game;
  running_past.resize(running_past.size() - 1);
  const RecordsCase cases[] = {
      {"version suffix and trailing dot are dropped",
       base + record("PARAM.SFO;1", 40, 1200, false) + record("EBOOT.BIN.;1", 41, 5, false) +
           record("NOEXT.", 42, 0, false),
       {{"PARAM.SFO", 40, 1200, false}, {"EBOOT.BIN", 41, 5, false}, {"NOEXT", 42, 0, false}}},
      {"lower-case names stay as stored",
       base + record("ps3_game", 30, 4096, true),
       {{"ps3_game", 30, 4096, true}}},
      {"a zero length byte skips to the next block", padded, {game_entry}},
      {"padding skips whatever follows it in the block", zero_then_short, {game_entry}},
      {"a length below 34 ends the walk", base + record("A", 1, 1, false, 33) + game, {}},
      {"a record running past the data ends the walk", running_past, {}},
      {"identifier length is cut to the record",
       base +
           [] {
             std::string r = record("PS3_GAME", 30, 4096, true);
             // The record is 42 bytes long, so at most 42 - 33 = 9 bytes can belong to the name,
             // whatever this byte claims. The ninth is the pad byte, hence the zero at the end of
             // the expected name.
             r[32] = 100;
             return r;
           }(),
       {{std::string("PS3_GAME\0", 9), 30, 4096, true}}},
      {"invalid UTF-8 is replaced",
       base + record("A\xFF", 1, 2, false),
       {{"A\xEF\xBF\xBD", 1, 2, false}}},
      {"fewer than 34 bytes left ends the walk", base + std::string(33, '\x22'), {}},
      {"nothing at all", "", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(iso_dir_records(c.data, 2048), c.expected) << c.what;
}

TEST(IsoDirRecords, PaddingFollowsTheBlockSize) {
  // The two records take 68 bytes. From the zero at offset 68 a reader with 512-byte blocks jumps
  // to 512 and finds PS3_GAME; with 2048-byte blocks it jumps past the end of the data.
  std::string data = self_and_parent();
  data.resize(512, '\0');
  data += record("PS3_GAME", 7, 512, true);
  data.resize(1024, '\0');
  EXPECT_EQ(iso_dir_records(data, 512), (std::vector<IsoEntry>{{"PS3_GAME", 7, 512, true}}));
  EXPECT_TRUE(iso_dir_records(data, 2048).empty());
}

// The root of a written image: the extent and size recorded in its volume descriptor.
std::pair<uint32_t, uint32_t> root_of(int fd) {
  // The primary volume descriptor is in sector 16, at 16 * 2048 = 32768. The root's record starts
  // at byte 156 in it, so its extent is at 158 and its size at 166.
  auto pvd = read_exact_at(fd, 32768, 2048);
  auto le32 = [&](size_t at) {
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<unsigned char>((*pvd)[at + i]);
    return v;
  };
  return {le32(158), le32(166)};
}

TEST(IsoDir, ListsOnlyTheFirstMebibyteOfALargeDirectory) {
  TempDir dir;
  IsoNode early = IsoNode::file("EARLY;1", "e");
  IsoNode late = IsoNode::file("LATE;1", "l");
  late.blank_blocks_before = 512;  // 1 MiB of zeros: LATE starts right after the first 1 MiB
  IsoNode root = IsoNode::dir("", {early, late});
  test::make_iso(root).write(dir / "big.iso");
  OpenFile f(dir / "big.iso");
  auto [extent, size] = root_of(f.fd());
  // Makes sure the directory really exceeds the limit; otherwise the missing LATE entry would
  // prove nothing.
  ASSERT_GT(size, kIsoDirLimit);
  auto entries = iso_dir(f.fd(), 2048, extent, size);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].name, "EARLY");
  EXPECT_EQ(read_exact_at(f.fd(), uint64_t{2048} * entries[0].extent, 1).value_or(""), "e");
}

// Records may not cross a block boundary, so a block ends in zeros when the next record does not
// fit. All 300 entries appear only if the reader skips those gaps.
TEST(IsoDir, ManyRecordsCrossingBlocks) {
  TempDir dir;
  std::vector<IsoNode> files;
  for (int i = 0; i < 300; ++i) files.push_back(IsoNode::file("F" + std::to_string(i) + ";1", ""));
  test::make_iso(IsoNode::dir("", files)).write(dir / "many.iso");
  OpenFile f(dir / "many.iso");
  auto [extent, size] = root_of(f.fd());
  ASSERT_GT(size, 2048u * 4);
  auto entries = iso_dir(f.fd(), 2048, extent, size);
  ASSERT_EQ(entries.size(), 300u);
  EXPECT_EQ(entries[299].name, "F299");
}

TEST(IsoDir, UnreadableDirectoryIsEmpty) {
  TempDir dir;
  // The filler byte is 34, the smallest length a record can have, so data returned from a partial
  // read would show up as entries.
  test::write_text(dir / "small", std::string(4096, '\x22'));
  OpenFile f(dir / "small");
  EXPECT_TRUE(iso_dir(f.fd(), 2048, 1, 4096).empty());  // runs past the end of the file
  EXPECT_TRUE(iso_dir(-1, 2048, 0, 2048).empty());
}

}  // namespace
}  // namespace ec
