// The streaming writer and reader: members from files and into files, checked against the
// in-memory archive and against independent tools (Info-ZIP's unzip and zip, python3's zipfile).
#include <gtest/gtest.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <random>

#include "support/expect.h"
#include "support/temp_dir.h"
#include "util/process.h"
#include "zip/block.h"
#include "zip/zip.h"
#include "sample_data.h"

namespace ec::zip {
namespace {
namespace fs = std::filesystem;

constexpr Limits kRoomyStream{1000, 16 << 20, 64 << 20};

// Extracts every member of argv[1] under argv[2] and writes their names and methods to argv[3].
const char* kPythonExtract = R"(
import json, sys, zipfile
with zipfile.ZipFile(sys.argv[1]) as z:
    assert z.testzip() is None
    z.extractall(sys.argv[2])
    json.dump([[i.filename, i.compress_type] for i in z.infolist()], open(sys.argv[3], "w"))
)";

using test::random_bytes;

// Random hex digits: deflate shrinks them to a little over half.
std::string hex_noise(size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::string out(n, '\0');
  for (char& c : out) c = "0123456789abcdef"[gen() & 15];
  return out;
}

std::string frame_log(size_t n) {
  std::string out;
  for (size_t i = 0; out.size() < n; ++i)
    out +=
        "frame " + std::to_string(i * 7919 % 100000) + " took " + std::to_string(i % 17) + "ms\n";
  out.resize(n);
  return out;
}

// A sink that only counts what it is given.
struct Counting : Sink {
  uint64_t written = 0;
  bool committed = false;
  Status write(std::string_view piece) override {
    written += piece.size();
    return {};
  }
  Status commit() override {
    committed = true;
    return {};
  }
};

// The names in a folder, for checking that nothing was left behind.
std::vector<std::string> listing(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

class Stream : public ::testing::Test {
 protected:
  test::TempDir dir;

  // Writes each entry's data to src/{name} and adds it as a file member, every third one from
  // memory instead (owned or viewed).
  Status write_mixed(const fs::path& target, const std::vector<Entry>& entries,
                     size_t threads = 0) {
    auto writer = Writer::create(target, threads);
    if (!writer) return fail(writer.error());
    for (size_t i = 0; i < entries.size(); ++i) {
      const Entry& e = entries[i];
      if (i % 3 == 1) {
        EC_TRY(writer->add(e.name, e.data, e.modified));
      } else if (i % 3 == 2) {
        EC_TRY(writer->add_view(e.name, e.data, e.modified));
      } else {
        const fs::path file = dir / "src" / e.name;
        test::write_text(file, e.data);
        EC_TRY(writer->add_file(e.name, file, e.modified));
      }
    }
    return writer->finish();
  }
};

// --- Writer --------------------------------------------------------------------------------

TEST_F(Stream, FileMembersGiveTheArchiveBuiltInMemoryAndToolsReadIt) {
  // Members of one block and of several, stored and deflated; many small members after the
  // large ones keep several threads busy at once.
  std::vector<Entry> entries = {
      {"empty", "", 1700000000},
      {"one", "x", 1700000000},
      {"random.bin", random_bytes(300000, 1), 1600000000},  // stored, over a slice
      {"noise.hex", hex_noise(9 << 19, 2), 1600000002},     // deflated, five blocks
      {"log.txt", frame_log(1500000), 1600000004},          // deflated, two blocks
      {"blob.bin", random_bytes(3 << 20, 3), 1600000006},   // stored, read again
      {"slice.txt", frame_log(256 << 10), 1600000008},      // exactly one slice
      {"two-slices.bin", random_bytes(512 << 10, 4), 1600000010},
      {"noise2.hex", hex_noise(9 << 19, 5), 1600000012},
      {"blob2.bin", random_bytes(5 << 19, 6), 1600000014},
  };
  for (int i = 0; i < 60; ++i) {
    std::string data = i % 2 ? frame_log(1000 + 977 * i) : random_bytes(500 + 31 * i, 10 + i);
    entries.push_back({"small/f" + std::to_string(i), std::move(data), 1650000000u + 2 * i});
  }
  const auto target = dir / "out.zip";
  ASSERT_OK(write_mixed(target, entries));
  auto in_memory = build(entries);
  ASSERT_OK(in_memory);
  EXPECT_TRUE(test::read_text(target) == *in_memory) << "streamed and built archives differ";
  EXPECT_FALSE(fs::exists(dir / "out.zip.partial"));

  EXPECT_EQ(run_quiet({"unzip", "-tq", target.string()}), 0);
  const auto out = dir / "python";
  const auto names = dir / "names.json";
  ASSERT_EQ(
      run_quiet({"python3", "-c", kPythonExtract, target.string(), out.string(), names.string()}),
      0);
  const auto listed = nlohmann::json::parse(test::read_text(names));
  ASSERT_EQ(listed.size(), entries.size());
  for (size_t i = 0; i < entries.size(); ++i) {
    EXPECT_EQ(listed[i][0], entries[i].name);
    EXPECT_TRUE(test::read_text(out / entries[i].name) == entries[i].data) << entries[i].name;
  }
  const int methods[] = {0, 0, 0, 8, 8, 0, 8, 0, 8, 0};
  for (size_t i = 0; i < std::size(methods); ++i)
    EXPECT_EQ(listed[i][1], methods[i]) << entries[i].name;
}

// Members of a few blocks, with sizes around the block boundaries: compressible ones (deflated),
// random ones (stored after all, written over their deflate stream) and ones that change halfway.
// The archive must be the same whatever the number of threads, from files or from memory, and
// the independent tools must read every member back.
TEST_F(Stream, MembersCutIntoBlocksGiveOneArchiveForAnyThreadCountAndToolsReadIt) {
  const size_t sizes[] = {kBlock - 1, kBlock,         kBlock + 1,
                          2 * kBlock, 2 * kBlock + 1, 3 * kBlock - 1};
  std::vector<Entry> entries;
  for (size_t i = 0; i < std::size(sizes); ++i) {
    const std::string n = std::to_string(sizes[i]);
    entries.push_back({"text-" + n, frame_log(sizes[i]), 1700000000});
    entries.push_back({"random-" + n, random_bytes(sizes[i], 40 + i), 1700000002});
    entries.push_back({"small-" + n, frame_log(100 + i), 1700000004});
  }
  // Random then text: some blocks do not shrink, the member does.
  entries.push_back({"mixed.bin", random_bytes(kBlock + 5000, 60) + frame_log(kBlock), 1700000006});
  entries.push_back({"tail.txt", frame_log(3000), 1700000008});

  auto reference = build(entries);
  ASSERT_OK(reference);
  for (const size_t threads : {1, 2, 3, 5}) {
    SCOPED_TRACE(threads);
    const auto target = dir / ("t" + std::to_string(threads) + ".zip");
    ASSERT_OK(write_mixed(target, entries, threads));
    EXPECT_TRUE(test::read_text(target) == *reference) << "archives differ";
    Writer in_memory = Writer::in_memory(threads);
    for (const Entry& e : entries) ASSERT_OK(in_memory.add_view(e.name, e.data, e.modified));
    ASSERT_OK(in_memory.finish());
    EXPECT_TRUE(in_memory.bytes() == *reference) << "archives in memory differ";
  }

  const auto target = dir / "t1.zip";
  EXPECT_EQ(run_quiet({"unzip", "-tq", target.string()}), 0);
  const auto out = dir / "python";
  const auto names = dir / "names.json";
  ASSERT_EQ(
      run_quiet({"python3", "-c", kPythonExtract, target.string(), out.string(), names.string()}),
      0);
  const auto listed = nlohmann::json::parse(test::read_text(names));
  ASSERT_EQ(listed.size(), entries.size());
  for (size_t i = 0; i < entries.size(); ++i) {
    EXPECT_EQ(listed[i][0], entries[i].name);
    EXPECT_TRUE(test::read_text(out / entries[i].name) == entries[i].data) << entries[i].name;
    const bool stored = entries[i].name.starts_with("random-");
    EXPECT_EQ(listed[i][1], stored ? 0 : 8) << entries[i].name;
  }
}

// Raw deflate at level 6 of the whole content in one go.
size_t one_stream_size(const std::string& data) {
  z_stream z{};
  EXPECT_EQ(deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY), Z_OK);
  std::string out(deflateBound(&z, data.size()), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  deflateEnd(&z);
  return z.total_out;
}

// Each block is primed with the content before it: a random 20 KiB piece repeated over three
// blocks is written out once and referred to ever after, also across block boundaries, as in
// one unbroken stream (unprimed blocks would each spell the piece out again, 40 KiB more).
TEST_F(Stream, BlocksArePrimedWithTheContentBeforeThem) {
  const std::string piece = random_bytes(20 << 10, 70);
  std::string data;
  while (data.size() < 3 * kBlock) data += piece;
  auto archive = build({{"repeats", data, 1700000000}});
  ASSERT_OK(archive);
  const size_t overhead = 30 + 46 + 2 * std::string("repeats").size() + 22;
  EXPECT_LT(archive->size() - overhead, one_stream_size(data) + piece.size() / 4);
  auto back = parse(*archive, "r.zip", kRoomyStream);
  ASSERT_OK(back);
  EXPECT_TRUE(back->at(0).data == data);
}

// Long members go out block by block and need no temporary file: where none can be made, the
// archive must come out the same.
TEST_F(Stream, WithoutTemporaryFilesLongStreamsAreDeflatedAgain) {
  std::vector<Entry> entries = {{"head", frame_log(300000), 1700000000}};
  for (int i = 0; i < 2; ++i) {
    entries.push_back({"noise" + std::to_string(i), hex_noise(9 << 19, 20 + i), 1700000000});
    entries.push_back({"blob" + std::to_string(i), random_bytes(3 << 19, 30 + i), 1700000000});
  }
  auto reference = build(entries);
  ASSERT_OK(reference);
  test::EnvVar tmpdir("TMPDIR", "/proc");  // no one may create files there
  const auto target = dir / "redo.zip";
  ASSERT_OK(write_mixed(target, entries));
  EXPECT_TRUE(test::read_text(target) == *reference) << "archives differ";
  auto back = read(target, kRoomyStream);
  ASSERT_OK(back);
  ASSERT_EQ(back->size(), entries.size());
  for (size_t i = 0; i < entries.size(); ++i)
    EXPECT_TRUE(back->at(i).data == entries[i].data) << entries[i].name;
}

// One failure per row, in the middle of an archive large enough to be packed on threads; the
// archive named by the target must be the old one and no partial file may be left.
TEST_F(Stream, AFailureMidwayLeavesTheOldTargetAndNoPartialFile) {
  const auto target = dir / "saves.zip";
  const auto missing = dir / "src" / "gone.dat";
  struct Case {
    const char* what;
    std::function<Status(Writer&)> failing_member;
    std::function<void()> prepare;
    std::string error;
  };
  const Case cases[] = {
      {"a file that cannot be opened",
       [&](Writer& w) { return w.add_file("gone.dat", missing, 0); }, [] {},
       missing.string() + ": No such file or directory"},
      {"a folder given as a file", [&](Writer& w) { return w.add_file("folder", dir / "src", 0); },
       [] {}, (dir / "src").string() + ": Is a directory"},
      {"a name too long for the header",
       [&](Writer& w) { return w.add(std::string(70000, 'n'), "x", 0); }, [] {},
       std::string(70000, 'n') + ": name too long"},
      {"a full disk under the partial file", [&](Writer& w) { return w.add("last", "x", 0); },
       [&] { fs::create_symlink("/dev/full", dir / "saves.zip.partial"); },
       (dir / "saves.zip.partial").string() + ": No space left on device"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    test::write_text(target, "old archive");
    fs::create_directories(dir / "src");
    c.prepare();
    auto writer = Writer::create(target);
    ASSERT_OK(writer);
    Status outcome;
    for (int i = 0; outcome && i < 8; ++i)
      outcome =
          writer->add("big" + std::to_string(i), frame_log(1 << 20) + random_bytes(1 << 18, i), 0);
    if (outcome) outcome = c.failing_member(*writer);
    for (int i = 0; outcome && i < 8; ++i)
      outcome = writer->add("after" + std::to_string(i), "y", 0);
    if (outcome) outcome = writer->finish();
    EXPECT_ERROR(outcome, c.error);
    // The writer stays failed.
    EXPECT_ERROR(writer->add("more", "z", 0), c.error);
    EXPECT_ERROR(writer->finish(), c.error);
    EXPECT_EQ(test::read_text(target), "old archive");
    EXPECT_EQ(listing(dir.path()), (std::vector<std::string>{"saves.zip", "src"}));
  }
}

TEST_F(Stream, TheFirstFailingMemberDecidesEvenWhenALaterOneFailsFirst) {
  // The small member's failure is known at once; the earlier one only when it is packed.
  const auto target = dir / "order.zip";
  auto writer = Writer::create(target);
  ASSERT_OK(writer);
  Status end = writer->add("a", random_bytes(2 << 20, 1), 0);
  if (end) end = writer->add_file("b", dir / "missing", 0);
  if (end) end = writer->add(std::string(65536, 'n'), "x", 0);
  if (end) end = writer->finish();
  EXPECT_ERROR(end, (dir / "missing").string() + ": No such file or directory");
  EXPECT_FALSE(fs::exists(dir / "order.zip.partial"));
}

TEST_F(Stream, AnUnfinishedWriterRemovesItsPartialFile) {
  const auto target = dir / "x.zip";
  test::write_text(target, "old");
  {
    auto writer = Writer::create(target);
    ASSERT_OK(writer);
    ASSERT_OK(writer->add("a", frame_log(3 << 20), 0));
    EXPECT_TRUE(fs::exists(dir / "x.zip.partial"));
  }
  EXPECT_EQ(listing(dir.path()), std::vector<std::string>{"x.zip"});
  EXPECT_EQ(test::read_text(target), "old");
}

// --- Reader --------------------------------------------------------------------------------

TEST_F(Stream, ExtractsInfoZipMembersToFilesInChunks) {
  const std::vector<std::pair<std::string, std::string>> files = {
      {"log.txt", frame_log(3 << 20)},                 // deflated over many chunks
      {"noise.hex", hex_noise(1 << 20, 5)},            // deflated
      {"random.bin", random_bytes((1 << 20) + 7, 6)},  // stored (-n .bin), several chunks
      {"empty", ""},
  };
  const auto src = dir / "src";
  for (const auto& [name, data] : files) test::write_text(src / name, data);
  const auto archive = dir / "infozip.zip";
  ASSERT_EQ(run_quiet({"env", "-C", src.string(), "zip", "-q", "-6", "-n", ".bin", archive.string(),
                       "log.txt", "noise.hex", "random.bin", "empty"}),
            0);
  auto reader = Reader::open(archive, kRoomyStream);
  ASSERT_OK(reader);
  ASSERT_EQ(reader->members().size(), files.size());
  fs::create_directories(dir / "out");
  for (size_t i = 0; i < files.size(); ++i) {
    const Member& m = reader->members()[i];
    EXPECT_EQ(m.name, files[i].first);
    EXPECT_EQ(m.size, files[i].second.size());
    ASSERT_OK(reader->extract_to(i, dir / "out" / m.name));
    EXPECT_TRUE(test::read_text(dir / "out" / m.name) == files[i].second) << m.name;
    auto in_memory = reader->extract(i);
    ASSERT_OK(in_memory);
    EXPECT_TRUE(*in_memory == files[i].second) << m.name;
  }
  EXPECT_EQ(reader->members()[2].method, 0);
  EXPECT_EQ(reader->members()[0].method, 8);
  EXPECT_EQ(listing(dir / "out"),
            (std::vector<std::string>{"empty", "log.txt", "noise.hex", "random.bin"}));
}

// The damage lies past the first chunk of output, so part of the member has been written out
// before it shows; the destination must still be untouched.
TEST_F(Stream, ADamagedMemberLeavesItsDestinationAsItWas) {
  const std::string data = frame_log(2 << 20);
  auto good = build({{"a.txt", data, 1700000000}});
  ASSERT_OK(good);
  const size_t cd = good->size() - 22 - 46 - 5;  // the only central header
  auto patch32 = [](std::string& b, size_t at, uint32_t v) {
    for (int k = 0; k < 4; ++k) b[at + k] = static_cast<char>(v >> (8 * k) & 0xFF);
  };
  struct Case {
    const char* what;
    std::function<void(std::string&)> damage;
    std::string error;
  };
  const Case cases[] = {
      {"CRC", [&](std::string& b) { patch32(b, cd + 16, 0x12345678); },
       "a.txt: damaged (size or CRC mismatch)"},
      {"longer than recorded", [&](std::string& b) { patch32(b, cd + 24, 300000); },
       "a.txt: damaged (size or CRC mismatch)"},
      {"stream cut short", [&](std::string& b) { patch32(b, cd + 20, 100000); },
       "a.txt: unexpected end of compressed data"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string bytes = *good;
    c.damage(bytes);
    const auto archive = dir / "bad.zip";
    test::write_text(archive, bytes);
    auto reader = Reader::open(archive, kRoomyStream);
    ASSERT_OK(reader);
    const auto out = dir / "out";
    fs::create_directories(out);
    test::write_text(out / "a.txt", "the old save");
    EXPECT_ERROR(reader->extract_to(0, out / "a.txt"), c.error);
    EXPECT_ERROR(reader->extract_to(0, out / "new.txt"), c.error);
    EXPECT_EQ(test::read_text(out / "a.txt"), "the old save");
    EXPECT_EQ(listing(out), std::vector<std::string>{"a.txt"});
  }
}

TEST_F(Stream, InflatingStopsOneBytePastTheRecordedSize) {
  auto good = build({{"a.txt", frame_log(1 << 20), 0}});
  ASSERT_OK(good);
  std::string bytes = *good;
  const size_t cd = bytes.size() - 22 - 46 - 5;
  bytes[cd + 24] = 100;  // recorded size 100 (low byte) ...
  for (int k = 1; k < 4; ++k) bytes[cd + 24 + k] = 0;
  auto reader = Reader::open(bytes, "s.zip", kRoomyStream);
  ASSERT_OK(reader);
  Counting sink;
  EXPECT_ERROR(reader->extract(0, sink), "a.txt: damaged (size or CRC mismatch)");
  EXPECT_LE(sink.written, 100u);
  EXPECT_FALSE(sink.committed);
}

// Opening checks every header before inflating anything, so a refused header decides even when
// an earlier member's data is damaged; extracting then finds the damage in member order.
TEST_F(Stream, OpeningChecksTheWholeDirectoryAndExtractAllKeepsMemberOrder) {
  std::vector<Entry> entries;
  for (int i = 0; i < 30; ++i)
    entries.push_back({"m" + std::to_string(i), frame_log(100000 + i), 1700000000});
  auto built = build(entries);
  ASSERT_OK(built);
  auto header = [&](const std::string& b, int i) {
    size_t at = b.size() - 22 - 30 * 46;
    for (int k = 0; k < 30; ++k) at -= entries[k].name.size();
    for (int k = 0; k < i; ++k) at += 46 + entries[k].name.size();
    return at;
  };
  std::string refused = *built;
  refused[header(refused, 25) + 10] = 12;  // method 12
  refused[header(refused, 7) + 16] ^= 1;   // CRC
  EXPECT_ERROR(Reader::open(refused, "r.zip", kRoomyStream),
               "m25: compression method 12 is not supported");
  EXPECT_ERROR(parse(refused, "r.zip", kRoomyStream), "m7: damaged (size or CRC mismatch)");

  std::string damaged = *built;
  damaged[header(damaged, 21) + 16] ^= 1;
  damaged[header(damaged, 12) + 16] ^= 1;
  auto reader = Reader::open(damaged, "d.zip", kRoomyStream);
  ASSERT_OK(reader);
  std::vector<int> committed(entries.size(), 0);
  struct Marking : Sink {
    int& flag;
    explicit Marking(int& f) : flag(f) {}
    Status write(std::string_view) override { return {}; }
    Status commit() override {
      flag = 1;
      return {};
    }
  };
  EXPECT_ERROR(reader->extract_all([&](size_t i) -> Result<std::unique_ptr<Sink>> {
    return std::make_unique<Marking>(committed[i]);
  }),
               "m12: damaged (size or CRC mismatch)");
  for (int i = 0; i < 12; ++i) EXPECT_EQ(committed[i], 1) << i;
  EXPECT_EQ(committed[12], 0);
  EXPECT_EQ(committed[21], 0);
  // Without sinks, members are only verified.
  EXPECT_OK(Reader::open(*built, "b.zip", kRoomyStream)->extract_all([](size_t) {
    return Result<std::unique_ptr<Sink>>(nullptr);
  }));
}

}  // namespace
}  // namespace ec::zip
