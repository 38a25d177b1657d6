#include "report/pack.h"

#include <gtest/gtest.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "fixtures.h"
#include "report/ppm_png.h"
#include "report/sessions.h"
#include "support/expect.h"
#include "support/temp_dir.h"

namespace ec::report {
namespace {
namespace fs = std::filesystem;
using ec::test::read_text;
using ec::test::TempDir;
using ec::test::write_text;
using nlohmann::json;

// Reads the archive with python's zipfile: every member's name, size, time and content (text
// members whole, others as their first bytes in hex), after testing every CRC.
constexpr const char* kReadBack = R"PY(
import json, sys, zipfile, calendar
z = zipfile.ZipFile(sys.argv[1])
assert z.testzip() is None
out = []
for i in z.infolist():
    data = z.read(i)
    out.append({"name": i.filename, "size": i.file_size,
                "time": calendar.timegm(i.date_time + (0, 0, 0)),
                "text": data.decode("utf-8") if not i.filename.endswith((".png", ".ppm", ".pgm", ".bin")) else None,
                "head": data[:8].hex()})
print(json.dumps(out))
)PY";

json read_back(const fs::path& zip) {
  return json::parse(fixtures::python(kReadBack, {zip.string()}));
}

class Pack : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_OK(create(tmp / "reports", "20240310-070500")); }

  TempDir tmp;
  fs::path folder = tmp / "reports/20240310-070500";
  fs::path zip = tmp / "reports/ember-crown-report-20240310-070500.zip";
};

TEST_F(Pack, ASessionComesBackWithFramesAsPngAndTheHomeHidden) {
  const std::string home = "/Users/ann";
  write_text(folder / "game.log", "start /Users/ann/Library/x\nuser /Users/annie stays\n");
  write_text(folder / "frame.ppm", fixtures::ppm(64, 48, 1));
  write_text(folder / "shots/shot1.ppm", fixtures::ppm(32, 16, 2));
  write_text(folder / "passes/passes.txt", "pass list for /Users/ann\n");
  write_text(folder / "passes/depth.pgm", fixtures::pgm(16, 16, 3));
  write_text(folder / "passes/deep.ppm", "P6 1 1 65535\n123456");             // 16-bit: as it is
  write_text(folder / "passes/cut.ppm", fixtures::ppm(8, 8).substr(0, 100));  // truncated: as it is
  write_text(folder / "notes.txt", "it froze in /Users/ann's castle\n");
  write_text(folder / "crash.ips", "{\"path\": \"/Users/ann/game\"}");
  write_text(folder / "data.bin", std::string("/Users/ann\0\xFF", 12));
  write_text(folder / ".dump-now", "");
  write_text(folder / "old.zip", "zip");
  write_text(folder / "half.partial", "p");
  write_text(folder / "bad-utf8.log", "a\xFF /Users/ann/b");
  ASSERT_OK(event(folder, 1710054300000, "2024-03-10 07:05:00", "start", "pid=1"));
  fixtures::set_mtime(folder / "game.log", 1710054360);

  auto size = pack(folder, zip, home);
  ASSERT_OK(size);
  EXPECT_EQ(*size, fs::file_size(zip));
  EXPECT_FALSE(fs::exists(zip.string() + ".partial"));

  const json members = read_back(zip);
  std::vector<std::string> names;
  for (const json& m : members) names.push_back(m["name"]);
  EXPECT_EQ(names, (std::vector<std::string>{"bad-utf8.log", "crash.ips", "data.bin", "events.tsv",
                                             "frame.png", "game.log", "notes.txt", "passes/cut.ppm",
                                             "passes/deep.ppm", "passes/depth.png",
                                             "passes/passes.txt", "shots/shot1.png"}));
  for (const json& m : members) {
    const std::string name = m["name"];
    if (!m["text"].is_null()) {
      EXPECT_EQ(m["text"].get<std::string>().find("/Users/ann/"), std::string::npos) << name;
    }
    if (name.ends_with(".png")) {
      EXPECT_EQ(m["head"], "89504e470d0a1a0a") << name;
    }
  }
  auto member = [&](const std::string& name) {
    for (const json& m : members)
      if (m["name"] == name) return m;
    return json();
  };
  EXPECT_EQ(member("game.log")["text"], "start ~/Library/x\nuser /Users/annie stays\n");
  EXPECT_EQ(member("game.log")["time"], 1710054360);
  EXPECT_EQ(member("notes.txt")["text"], "it froze in ~'s castle\n");
  EXPECT_EQ(member("bad-utf8.log")["text"], "a\xEF\xBF\xBD ~/b");
  EXPECT_EQ(member("data.bin")["size"], 12);  // other kinds keep their bytes
  EXPECT_EQ(member("passes/deep.ppm")["size"], 19);
  EXPECT_EQ(member("passes/cut.ppm")["size"], 100);

  // Independent readers agree: Info-ZIP tests it, and every frame decodes as a PNG.
  const fixtures::Outcome tested = fixtures::run({"unzip", "-t", zip.string()});
  EXPECT_EQ(tested.status, 0) << tested.out;
  const fs::path out = tmp / "out";
  ASSERT_EQ(fixtures::run({"unzip", "-q", zip.string(), "-d", out.string()}).status, 0);
  for (const char* png : {"frame.png", "shots/shot1.png", "passes/depth.png"}) {
    const fixtures::Outcome checked = fixtures::run({"pngcheck", (out / png).string()});
    EXPECT_EQ(checked.status, 0) << checked.out;
  }
  const std::string frame = fixtures::ppm(64, 48, 1);
  const fixtures::Outcome pixels = fixtures::run({"pngtopnm", (out / "frame.png").string()});
  EXPECT_TRUE(pixels.out == "P6\n64 48\n255\n" + std::string(parse_pnm(frame)->pixels));
}

// A frame is converted while it is read, by rows: what follows its pixels is never loaded, so a
// frame whose file runs on far beyond the machine's memory (a sparse 64 GiB tail) still packs.
TEST_F(Pack, AFrameIsConvertedAsItIsReadNotHeldWhole) {
  const std::string frame = fixtures::ppm(64, 48, 4);
  write_text(folder / "frame.ppm", frame);
  fs::resize_file(folder / "frame.ppm", uint64_t{64} << 30);
  ASSERT_OK(pack(folder, zip, "."));
  const json members = read_back(zip);
  ASSERT_EQ(members.size(), 1u);
  EXPECT_EQ(members[0]["name"], "frame.png");
  EXPECT_EQ(members[0]["size"], png_from_pnm(frame)->size());
}

TEST_F(Pack, OnlyTheDumpRequestIsNothingToPack) {
  fs::remove_all(folder / "passes");
  fs::remove_all(folder / "shots");
  write_text(folder / ".dump-now", "");
  EXPECT_ERROR(pack(folder, zip, "/Users/ann"), folder.string() + ": nothing to pack");
  EXPECT_FALSE(fs::exists(zip));
  EXPECT_FALSE(fs::exists(zip.string() + ".partial"));
}

TEST_F(Pack, PackingAgainReplacesTheZipBesideTheFolder) {
  write_text(folder / "game.log", "one\n");
  ASSERT_OK(pack(folder, zip, "."));
  write_text(folder / "game.log", "two, longer\n");
  ASSERT_OK(pack(folder, zip, "."));
  const json members = read_back(zip);
  ASSERT_EQ(members.size(), 1u);
  EXPECT_EQ(members[0]["text"], "two, longer\n");
  EXPECT_TRUE(fs::is_regular_file(zip));
  EXPECT_EQ(files(folder).size(), 1u);
}

TEST_F(Pack, AFileGoneBeforeItIsReadIsLeftOut) {
  write_text(folder / "game.log", "log\n");
  auto listed = files(folder);
  listed.insert(listed.begin(), folder / "frame.ppm");  // listed, then deleted by the game
  ASSERT_OK(pack_files(folder, listed, zip, "."));
  const json members = read_back(zip);
  ASSERT_EQ(members.size(), 1u);
  EXPECT_EQ(members[0]["name"], "game.log");
}

TEST_F(Pack, ManyMembersKeepTheirOrder) {
  for (int i = 0; i < 40; ++i) {
    if (i % 3 == 0)
      write_text(folder / fmt::format("passes/p{:02}.ppm", i), fixtures::ppm(200 + i, 120, i));
    else
      write_text(folder / fmt::format("passes/p{:02}.txt", i), std::string(1000 * i, 'x'));
  }
  ASSERT_OK(pack(folder, zip, "."));
  const json members = read_back(zip);
  ASSERT_EQ(members.size(), 40u);
  for (int i = 0; i < 40; ++i)
    EXPECT_EQ(members[i]["name"], fmt::format("passes/p{:02}.{}", i, i % 3 == 0 ? "png" : "txt"));
}

// What macOS and the game write with the home folder in it: a crash report is JSON with escaped
// slashes, and a file:// URL percent-encodes the blank of this home.
TEST_F(Pack, NoSpellingOfTheHomeReachesTheZip) {
  const std::string home = "/Users/Ann Smith";
  write_text(folder / "crash.ips", R"({"procPath":"\/Users\/Ann Smith\/port\/EmberCrownRecomp",)"
                                   R"("url":"file:\/\/\/Users\/Ann%20Smith\/port\/"})");
  write_text(folder / "game.log",
             "open file:///Users/Ann%20Smith/port/x\nsave /Users/Ann Smith/Library/y\n");
  write_text(folder / "system.txt", "  PS3_DIR='/Users/Ann Smith/port'\n");
  ASSERT_OK(pack(folder, zip, home));
  const json members = read_back(zip);
  ASSERT_EQ(members.size(), 3u);
  for (const json& m : members)
    EXPECT_EQ(m["text"].get<std::string>().find("Ann"), std::string::npos) << m["text"];
  EXPECT_EQ(members[1]["text"], "open file://~/port/x\nsave ~/Library/y\n");
}

// With HOME unset (".") or one character long nothing is replaced, so a text file is not decoded
// either: its bytes go into the zip as they are.
TEST(Transform, WithoutAHomeToHideTextKeepsItsBytes) {
  const std::string bytes = "a\xFF /x \xC3 \xC3\xA9";
  for (const char* home : {".", "/", "", "//", "\xC3\xA9"})
    EXPECT_EQ(transform("game.log", bytes, home).data, bytes) << home;
  EXPECT_EQ(transform("game.log", "a\xFF /Users/ann", "/Users/ann").data, "a\xEF\xBF\xBD ~");
}

TEST(Transform, ByTheEndOfTheName) {
  // A 1x1 PGM is a grey PNG whose only row is the Sub filter byte and the grey byte.
  Packed grey = transform("passes/one.pgm", std::string("P5\n1 1\n255\n\x7f"), ".");
  EXPECT_EQ(grey.name, "passes/one.png");
  EXPECT_EQ(grey.data, encode_png(*parse_pnm("P5 1 1 255\n\x7f")));
  EXPECT_EQ(grey.data[25], 0);  // colour type grey
  Packed commented = transform("frame.ppm", "P6\n# by the game\n1 1\n255\n\x01\x02\x03", ".");
  EXPECT_EQ(commented.name, "frame.png");
  EXPECT_EQ(transform("frame.PPM", "P6 1 1 255\n123", ".").name, "frame.PPM");
  EXPECT_EQ(transform("a.md", "/", "/").data, "/");  // the home "/" hides nothing
  EXPECT_EQ(transform("a.json", "/Users/ann/x", "/Users/ann").data, "~/x");
  EXPECT_EQ(transform("a.dat", "/Users/ann/x", "/Users/ann").data, "/Users/ann/x");
  EXPECT_EQ(member_name("/r/s", "/r/s/shots/shot1.ppm"), "shots/shot1.ppm");
  EXPECT_EQ(member_name("/r/s", "/r/s/bad\xFF.txt"), "bad\xEF\xBF\xBD.txt");
  EXPECT_TRUE(left_out(".dump-now"));
  EXPECT_TRUE(left_out("x.zip"));
  EXPECT_TRUE(left_out("a/b.partial"));
  EXPECT_FALSE(left_out("passes/.dump-now"));
}

}  // namespace
}  // namespace ec::report
