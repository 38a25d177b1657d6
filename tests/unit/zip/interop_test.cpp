// Cross-checks with independent ZIP tools: Info-ZIP's zip/unzip and python3's zipfile.
#include <gtest/gtest.h>
#include <sys/time.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <random>

#include "support/expect.h"
#include "support/temp_dir.h"
#include "util/process.h"
#include "zip/zip.h"
#include "sample_data.h"

namespace ec::zip {
namespace {
namespace fs = std::filesystem;

constexpr Limits kRoomyInterop{100, 8 << 20, 32 << 20};

// testzip reads every member and returns the name of the first with a bad CRC, so the assert turns
// damage into a non-zero exit that the caller's run_quiet check sees. Data travels as hex because
// JSON strings cannot carry arbitrary bytes.
const char* kPythonDump = R"(
import json, sys, zipfile
with zipfile.ZipFile(sys.argv[1]) as z:
    assert z.testzip() is None
    out = [{"name": i.filename, "time": list(i.date_time), "method": i.compress_type,
            "data": z.read(i).hex()} for i in z.infolist()]
json.dump(out, open(sys.argv[2], "w"))
)";

// Writes every file of argv[2] (relative names from argv[3:]) into argv[1], alternating stored
// and deflated, each with a member comment, plus a folder member and an archive comment.
const char* kPythonWrite = R"(
import os, sys, zipfile
src = sys.argv[2]
with zipfile.ZipFile(sys.argv[1], "w") as z:
    z.comment = b"archive comment " * 20
    z.writestr(zipfile.ZipInfo("folder/", date_time=(2021, 3, 4, 5, 6, 8)), b"")
    for i, name in enumerate(sys.argv[3:]):
        info = zipfile.ZipInfo(name, date_time=(2021, 3, 4, 5, 6, 8))
        info.compress_type = zipfile.ZIP_DEFLATED if i % 2 else zipfile.ZIP_STORED
        info.comment = ("comment of " + name).encode()
        z.writestr(info, open(os.path.join(src, name), "rb").read())
)";

using test::random_bytes;

// Adds whole lines until n is reached, then cuts the last one, so the result is exactly n bytes.
// The numbers go 0, 31, 62 up to 961, then wrap (32 * 31 = 992, less 977, is 15): the lines differ
// but repeat enough to compress.
std::string entry_lines(size_t n) {
  std::string out;
  for (size_t i = 0; out.size() < n; ++i) out += "entry " + std::to_string(i * 31 % 977) + " ok\n";
  out.resize(n);
  return out;
}

std::string hex(const std::string& bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  // Unsigned, so that a byte such as 0xE9 indexes digits with 14 and 9; a negative char would
  // index before the array. Lower case matches Python's bytes.hex().
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

uint64_t utc(int year, int month, int day, int hour, int minute, int second) {
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  // timegm reads the fields as UTC whatever TZ says, which mktime would not.
  return static_cast<uint64_t>(timegm(&tm));
}

// The members a tool made from `files` (relative name -> bytes) all written at `when`.
struct Source {
  std::vector<std::pair<std::string, std::string>> files;
  uint64_t when;
};

Source sample_files(const fs::path& dir) {
  Source src{{{"notes.txt", entry_lines(20000)},
              {"random.bin", random_bytes(3000, 7)},
              {"empty.dat", ""},
              {"sub/deeper/save.dat", entry_lines(100) + random_bytes(100, 8)},
              {"sub/ünï.txt", "unicode name"}},
             utc(2022, 11, 5, 14, 30, 22)};
  for (const auto& [name, data] : src.files) {
    test::write_text(dir / name, data);
    // zip records each file's modification time, so it is set after the write that would change
    // it. The 22 seconds are even, which a DOS time, counting in steps of two, keeps exactly.
    const timeval times[2] = {{static_cast<time_t>(src.when), 0},
                              {static_cast<time_t>(src.when), 0}};
    ::utimes((dir / name).c_str(), times);
  }
  return src;
}

void expect_members(std::vector<Entry> got, const Source& src, uint64_t when) {
  // Tools may order members differently from src.files, so both sides are sorted by name before
  // they are compared by index.
  std::sort(got.begin(), got.end(), [](const Entry& a, const Entry& b) { return a.name < b.name; });
  auto want = src.files;
  std::sort(want.begin(), want.end());
  // Also checks that read returns no folder members: zip -r adds sub/ and kPythonWrite adds
  // folder/, yet only the files are counted. Stopping here keeps the loop from indexing past the
  // shorter list.
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].name, want[i].first);
    EXPECT_TRUE(got[i].data == want[i].second) << got[i].name;
    EXPECT_EQ(got[i].modified, when) << got[i].name;
  }
}

class Interop : public ::testing::Test {
 protected:
  test::TempDir dir;
  test::EnvVar tz{"TZ", "UTC"};  // the tools write DOS times in local time
};

TEST_F(Interop, OurArchivesPassUnzipAndReadBackInPython) {
  const std::vector<Entry> entries = {
      {"notes.txt", entry_lines(50000), utc(2023, 7, 1, 12, 0, 1)},
      {"random.bin", random_bytes(40000, 1), utc(2001, 2, 3, 4, 5, 6)},
      {"empty", "", utc(1975, 5, 5, 5, 5, 5)},
      {"saves/slot 1/PARAM.SFO", random_bytes(300, 2) + std::string(3000, '\0'),
       utc(2150, 6, 15, 1, 2, 3)},
      {"ação/ünïcode.txt", "olá", utc(2099, 12, 31, 23, 59, 59)},
  };
  const auto path = dir / "ours.zip";
  ASSERT_OK(write(path, entries));
  // With -t unzip checks each member's CRC without extracting anything.
  EXPECT_EQ(run_quiet({"unzip", "-tq", path.string()}), 0);

  const auto dump = dir / "dump.json";
  ASSERT_EQ(run_quiet({"python3", "-c", kPythonDump, path.string(), dump.string()}), 0);
  const auto got = nlohmann::json::parse(test::read_text(dump));
  ASSERT_EQ(got.size(), entries.size());
  // DOS times cover 1980 to 2107 in two-second steps. So 12:00:01 reads back as 12:00:00, the 1975
  // date becomes the first moment of 1980, and 2150 keeps its month, day and hour while the year
  // is held at 2107.
  const std::vector<std::vector<int>> times = {{2023, 7, 1, 12, 0, 0},
                                               {2001, 2, 3, 4, 5, 6},
                                               {1980, 1, 1, 0, 0, 0},
                                               {2107, 6, 15, 1, 2, 2},
                                               {2099, 12, 31, 23, 59, 58}};
  // infolist follows the archive's own directory, so comparing by index also requires write to
  // keep the order of entries.
  for (size_t i = 0; i < entries.size(); ++i) {
    EXPECT_EQ(got[i]["name"], entries[i].name);
    EXPECT_EQ(got[i]["data"], hex(entries[i].data)) << entries[i].name;
    EXPECT_EQ(got[i]["time"].get<std::vector<int>>(), times[i]) << entries[i].name;
  }
  // Method 8 is deflate and 0 is stored: the repeating lines shrink, while random bytes would gain
  // nothing.
  EXPECT_EQ(got[0]["method"], 8);
  EXPECT_EQ(got[1]["method"], 0);
}

TEST_F(Interop, NamesThatAreNotUtf8AreWrittenWithTheInvalidSequencesReplaced) {
  // File names on Linux are any bytes, but every member is flagged as having a UTF-8 name.
  const uint64_t when = utc(2024, 2, 29, 10, 20, 30);
  const std::vector<Entry> entries = {{"saves/caf\xE9.dat", "latin-1 name", when},
                                      {"saves/\xFF\xFEraw", "two stray bytes", when},
                                      {"saves/ok-\xC3\xBC.txt", "valid UTF-8 stays", when}};
  // Each EF BF BD is one U+FFFD. The lone E9 gives one, FF FE gives two as neither byte can start
  // a sequence, and the valid C3 BC stays.
  const std::vector<std::string> names = {
      "saves/caf\xEF\xBF\xBD.dat", "saves/\xEF\xBF\xBD\xEF\xBF\xBDraw", "saves/ok-\xC3\xBC.txt"};
  const auto path = dir / "names.zip";
  ASSERT_OK(write(path, entries));
  EXPECT_EQ(run_quiet({"unzip", "-tq", path.string()}), 0);

  const auto dump = dir / "dump.json";
  ASSERT_EQ(run_quiet({"python3", "-c", kPythonDump, path.string(), dump.string()}), 0);
  const auto got = nlohmann::json::parse(test::read_text(dump));
  ASSERT_EQ(got.size(), entries.size());
  for (size_t i = 0; i < entries.size(); ++i) {
    EXPECT_EQ(got[i]["name"], names[i]);
    EXPECT_EQ(got[i]["data"], hex(entries[i].data)) << names[i];
  }
}

TEST_F(Interop, ReadsArchivesOfInfoZip) {
  const auto src_dir = dir / "src";
  const Source src = sample_files(src_dir);
  // Level 0 stores every member and level 6 deflates those that shrink, so read meets both methods
  // from the same files.
  for (const char* level : {"-0", "-6"}) {
    const auto path = dir / (std::string("infozip") + level + ".zip");
    // env -C changes the folder of the child alone, so zip records names relative to src, just as
    // src.files holds them.
    ASSERT_EQ(run_quiet({"env", "-C", src_dir.string(), "zip", "-q", "-r", level, path.string(),
                         "notes.txt", "random.bin", "empty.dat", "sub"}),
              0);
    auto got = read(path, kRoomyInterop);
    ASSERT_OK(got);
    expect_members(*got, src, src.when);
  }
}

// The archive comment is 16 * 20 = 320 bytes and ends the file, so read cannot expect the end
// record at a fixed distance from the last byte.
TEST_F(Interop, ReadsArchivesOfPythonWithComments) {
  const auto src_dir = dir / "src";
  const Source src = sample_files(src_dir);
  const auto path = dir / "python.zip";
  std::vector<std::string> argv = {"python3", "-c", kPythonWrite, path.string(), src_dir.string()};
  // The script picks the method by position: arguments 0, 2 and 4 are stored, 1 and 3 deflated, so
  // random.bin is deflated here although it does not shrink.
  for (const auto& f : src.files) argv.push_back(f.first);
  ASSERT_EQ(run_quiet(argv), 0);
  auto got = read(path, kRoomyInterop);
  ASSERT_OK(got);
  // The script stamps its own date on every member, so the file times set by sample_files do not
  // count here.
  expect_members(*got, src, utc(2021, 3, 4, 5, 6, 8));
}

}  // namespace
}  // namespace ec::zip
