// Save archives against independent tools: Info-ZIP's zip and unzip, and python's zipfile.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "saves/archive.h"
#include "saves/slots.h"
#include "support/expect.h"
#include "util/child.h"
#include "world.h"

namespace ec {
namespace {
namespace fs = std::filesystem;
using nlohmann::json;
using test::Files;
using test::SavesWorld;
using Names = std::vector<std::string>;

using test::kNow;

// Records a test failure when the child cannot be run and hands back an empty Ran, so the caller
// can go on. A nonzero exit is no failure here; callers check status themselves.
Ran run(Argv argv, std::optional<fs::path> cwd = std::nullopt) {
  ChildCommand command;
  command.argv = std::move(argv);
  command.cwd = std::move(cwd);
  auto ran = run_captured(command);
  EXPECT_TRUE(ran.has_value()) << command.argv[0] << ": " << ran.error();
  return ran.value_or(Ran{});
}

// Python's zipfile reads the archive: one JSON line per member (name, content as latin-1 text,
// modification time as a tuple).
json python_members(const fs::path& archive) {
  // testzip reads each member and compares its CRC; the assert turns a mismatch into a nonzero
  // exit. Latin-1 maps every byte to one character, so binary content passes through the JSON
  // unchanged.
  const Ran ran = run({"python3", "-c",
                       "import json, sys, zipfile\n"
                       "z = zipfile.ZipFile(sys.argv[1])\n"
                       "assert z.testzip() is None\n"
                       "print(json.dumps([[i.filename, z.read(i).decode('latin-1'),"
                       " list(i.date_time)] for i in z.infolist()]))\n",
                       archive.string()});
  EXPECT_EQ(ran.status, 0) << ran.err;
  // After a failed run the output is not parsed, and callers get an empty list.
  return ran.status == 0 ? json::parse(ran.out) : json::array();
}

// Python's zipfile writes an archive with members named exactly as given (latin-1 contents).
void python_zip(const fs::path& archive,
                const std::vector<std::pair<std::string, std::string>>& members) {
  // The members travel to Python as one JSON argument, a list of name and content pairs. A list
  // keeps their order and allows the same name twice, which the import tests rely on.
  json list = json::array();
  for (const auto& [name, data] : members) list.push_back({name, data});
  const Ran ran = run({"python3", "-c",
                       "import json, sys, zipfile\n"
                       "with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED) as z:\n"
                       "    for name, data in json.loads(sys.argv[2]):\n"
                       "        z.writestr(zipfile.ZipInfo(name), data.encode('latin-1'))\n",
                       archive.string(), list.dump()});
  // A fatal assertion ends only this helper; the calling test continues and meets the bad archive
  // in its own checks.
  ASSERT_EQ(ran.status, 0) << ran.err;
}

// googletest builds a new fixture for each test, so every test starts with its own SavesWorld and
// no slots but those it makes.
class Archives : public ::testing::Test {
 protected:
  SavesWorld w;
};

TEST_F(Archives, ExportWritesEachSlotsFilesThenTheManifest) {
  const Files a = test::port_slot_files("A", "aaaa");
  Files b = test::port_slot_files("B", std::string(5000, 'b'));
  b["sub/NESTED.DAT"] = "nested";
  w.slot(Side::Port, "BLUS47001A", a);
  w.slot(Side::Port, "BLUS47001B", b);
  SavesWorld::set_mtime(w.where.port / "BLUS47001A/SAVE.DAT", 1700000000);  // 2023-11-14 22:13:20
  const fs::path target = w.dir / "out.zip";
  ASSERT_OK(export_zip(w.where, std::nullopt, target, kNow));

  // Info-ZIP tests the archive on its own, so a fault that Python's reader would tolerate can
  // still show up.
  EXPECT_EQ(run({"unzip", "-tq", target.string()}).status, 0);
  const json members = python_members(target);
  Names names;
  for (const auto& m : members) names.push_back(m[0]);
  // Slots come in listing order and their files sorted by path, with the manifest last. Capitals
  // sort before small letters, which puts sub/NESTED.DAT after SAVE.DAT, and the folder sub gets
  // no member of its own. The numeric indexes below depend on this order.
  EXPECT_EQ(names, (Names{"BLUS47001A/ICON0.PNG", "BLUS47001A/PARAM.PFD", "BLUS47001A/PARAM.SFO",
                          "BLUS47001A/SAVE.DAT", "BLUS47001B/ICON0.PNG", "BLUS47001B/PARAM.PFD",
                          "BLUS47001B/PARAM.SFO", "BLUS47001B/SAVE.DAT",
                          "BLUS47001B/sub/NESTED.DAT", "ember-crown-saves.json"}));
  EXPECT_EQ(members[3][1], "aaaa");
  // Member times are written in UTC, as 1700000000 is 22:13:20 there. Zip times have steps of two
  // seconds, so the even seconds here survive exactly.
  EXPECT_EQ(members[3][2], json({2023, 11, 14, 22, 13, 20}));
  // The manifest has no file behind it and takes the time passed to the export, 1738333530.
  EXPECT_EQ(members[9][2], json({2025, 1, 31, 14, 25, 30}));

  const std::string manifest = members[9][1];
  const auto parsed = json::parse(manifest);
  // nlohmann's plain json type sorts keys and dumps without blanks, so equality with its own dump
  // proves both.
  EXPECT_EQ(manifest, parsed.dump()) << "compact, keys sorted";
  EXPECT_EQ(parsed["created"], kNow);
  EXPECT_EQ(parsed["game"], "BLUS47001");
  ASSERT_EQ(parsed["saves"].size(), 2u);
  const Slot slot_a = read_slot(w.where.port / "BLUS47001A", false);
  // The expected numbers come from reading the slot again, not from constants. The hash is stored
  // as hex text, and the icon is null although the slot has an ICON0.PNG.
  EXPECT_EQ(parsed["saves"][0], json({{"bytes", slot_a.bytes},
                                      {"detail", "Detail"},
                                      {"hash", hex16(slot_a.hash)},
                                      {"icon", nullptr},
                                      {"kind", "profile"},
                                      {"modified", slot_a.modified},
                                      {"name", "BLUS47001A"},
                                      {"path", slot_a.path},
                                      {"subtitle", "Sub A"},
                                      {"title", "A"}}));
  EXPECT_TRUE(
      manifest.starts_with(R"({"created":1738333530,"game":"BLUS47001","saves":[{"bytes":)"))
      << manifest;
}

TEST_F(Archives, ExportKeepsOnlyTheNamedSlotsInListingOrder) {
  w.slot(Side::Port, "BLUS47001A", {{"A", "1"}});
  w.slot(Side::Port, "BLUS47001B", {{"B", "2"}});
  const fs::path target = w.dir / "some.zip";
  // The names act as a filter only: their order has no effect, and the unknown BLUS47001Z is
  // skipped without an error as long as another name matches.
  ASSERT_OK(export_zip(w.where, Names{"BLUS47001B", "BLUS47001Z", "BLUS47001A"}, target, kNow));
  Names names;
  for (const auto& m : python_members(target)) names.push_back(m[0]);
  EXPECT_EQ(names, (Names{"BLUS47001A/A", "BLUS47001B/B", "ember-crown-saves.json"}));
  // An empty list is not the same as nullopt: nullopt exports every slot, an empty list selects
  // none and fails.
  EXPECT_ERROR(export_zip(w.where, Names{}, w.dir / "none.zip", kNow), "no saves to export");
  EXPECT_ERROR(export_zip(w.where, Names{"BLUS47001Z"}, w.dir / "none.zip", kNow),
               "no saves to export");
  // None of the failed exports may leave a file behind, not even an empty archive.
  EXPECT_FALSE(fs::exists(w.dir / "none.zip"));
  SavesWorld empty;
  EXPECT_ERROR(export_zip(empty.where, std::nullopt, w.dir / "none.zip", kNow),
               "no saves to export");
}

TEST_F(Archives, ExportIntoAnExportedSlotLeavesTheArchivesOut) {
  w.slot(Side::Port, "BLUS47001A", {{"SAVE.DAT", "a"}});
  // The target lies inside the slot being exported, so a listing that took in every file would
  // pack the archive into itself.
  const fs::path target = w.where.port / "BLUS47001A/exports/saves.zip";
  fs::create_directories(target.parent_path());
  // The second export finds the first one's archive in the slot, and replaces it.
  for (int round = 1; round <= 2; ++round) {
    SCOPED_TRACE(round);
    ASSERT_OK(export_zip(w.where, std::nullopt, target, kNow));
    Names names;
    for (const auto& m : python_members(target)) names.push_back(m[0]);
    // The same two members in both rounds show that neither the archive being written nor the one
    // from the round before is packed.
    EXPECT_EQ(names, (Names{"BLUS47001A/SAVE.DAT", "ember-crown-saves.json"}));
  }
  // Only the finished archive remains in the folder, with no working file beside it.
  EXPECT_EQ(SavesWorld::entries(target.parent_path()), (Names{"saves.zip"}));
}

TEST_F(Archives, ExportThenImportGivesTheSameSlots) {
  const Files a = test::port_slot_files("A", std::string(100000, 'a'));
  w.slot(Side::Port, "BLUS47001A", a);
  // Taken before the export, so it describes the original files and not something read back from
  // the archive.
  const uint64_t hash = slot_hash(w.where.port / "BLUS47001A");
  const fs::path target = w.dir / "round.zip";
  ASSERT_OK(export_zip(w.where, std::nullopt, target, kNow));
  // A second world has no slot of this name, so there is nothing to replace and the report carries
  // no backup.
  SavesWorld other;
  auto report = import_zip(other.where, target, kNow);
  ASSERT_OK(report);
  EXPECT_EQ(report->slots, (Names{"BLUS47001A"}));
  EXPECT_EQ(report->backup, std::nullopt);
  EXPECT_EQ(SavesWorld::read_tree(other.where.port / "BLUS47001A"), a);  // byte for byte
  // The hash is equal in another world's folder, so it cannot depend on where the slot lies.
  EXPECT_EQ(slot_hash(other.where.port / "BLUS47001A"), hash);
  EXPECT_TRUE(SavesWorld::entries(other.where.backups).empty()) << "the staging folder is gone";
}

TEST_F(Archives, ImportsAZippedSavedataFolder) {
  // Info-ZIP's zip -r of a whole RPCS3-style savedata folder: prefix folders, folder members,
  // an RPCS3 slot (its descriptor has "*" entries, no PARAM.PFD) and a port slot.
  const fs::path tree = w.dir / "tree";
  // The descriptor marks its files with "*" entries, and this slot deliberately has no PARAM.PFD,
  // so that the import has to supply one.
  const std::string rpcs3_sfo = test::PsfBuilder()
                                    .text("TITLE", "From RPCS3")
                                    .integer("*SAVE.DAT", 1)
                                    .integer("*PARAM.SFO", 0)
                                    .text("RPCS3_BLIST", "PARAM.SFO/SAVE.DAT")
                                    .bytes();
  test::write_text(tree / "savedata/BLUS47001R/PARAM.SFO", rpcs3_sfo);
  test::write_text(tree / "savedata/BLUS47001R/SAVE.DAT", "rpcs3 data");
  const Files port_files = test::port_slot_files("Port", "port data");
  for (const auto& [rel, content] : port_files)
    test::write_text(tree / "savedata/BLUS47001P" / rel, content);
  test::write_text(tree / "savedata/README.txt", "not a save");
  const fs::path archive = w.dir / "by-zip.zip";
  // zip runs inside the tree, so the member names begin with savedata/ and the slot folders sit
  // one level down.
  ASSERT_EQ(run({"zip", "-q", "-r", archive.string(), "savedata"}, tree).status, 0);

  auto report = import_zip(w.where, archive, kNow);
  ASSERT_OK(report);
  // The report lists the slots sorted by name. README.txt sits outside any slot folder and is
  // passed over.
  EXPECT_EQ(report->slots, (Names{"BLUS47001P", "BLUS47001R"}));
  // A slot that brings its own PARAM.PFD arrives unchanged.
  EXPECT_EQ(SavesWorld::read_tree(w.where.port / "BLUS47001P"), port_files);
  const Files rpcs3 = SavesWorld::read_tree(w.where.port / "BLUS47001R");
  // PARAM.PFD was not in the archive: the import created it with the one line SAVE.DAT, and the
  // descriptor does not list itself. PARAM.SFO keeps its original bytes.
  EXPECT_EQ(
      rpcs3,
      (Files{{"PARAM.PFD", "SAVE.DAT\n"}, {"PARAM.SFO", rpcs3_sfo}, {"SAVE.DAT", "rpcs3 data"}}));
  EXPECT_EQ(SavesWorld::entries(w.where.port), (Names{"BLUS47001P", "BLUS47001R"}));
}

TEST_F(Archives, ImportsAcrossFileSystems) {
  // The staging folder lies in the backups root: when that is on another file system than the
  // save folder, the staged files cannot move and are copied.
  if (!fs::is_directory("/dev/shm")) GTEST_SKIP() << "no /dev/shm";
  // Has to be set before other_fs is constructed, since the variable decides where that folder is
  // made.
  test::EnvVar tmp("TMPDIR", "/dev/shm");
  test::TempDir other_fs;
  struct stat a {
  }, b{};
  ::stat(other_fs.path().c_str(), &a);
  ::stat(w.dir.path().c_str(), &b);
  // On one file system a rename would succeed and the copying path would not be reached, so the
  // test would prove nothing.
  if (a.st_dev == b.st_dev) GTEST_SKIP() << "/dev/shm is on the same file system";
  // A copy of the locations in which only the backups root moves; the save folder stays in the
  // first world.
  Locations where = w.where;
  where.backups = other_fs / "backups";
  w.slot(Side::Port, "BLUS47001A", {{"SAVE.DAT", "old"}});
  const fs::path archive = w.dir / "in.zip";
  python_zip(archive, {{"BLUS47001A/SAVE.DAT", "new"}, {"BLUS47001A/ICON0.PNG", "icon"}});
  auto report = import_zip(where, archive, kNow);
  ASSERT_OK(report);
  // The new file next to the replaced one shows that both staged files crossed to the save
  // folder's file system.
  EXPECT_EQ(SavesWorld::read_tree(w.where.port / "BLUS47001A"),
            (Files{{"ICON0.PNG", "icon"}, {"SAVE.DAT", "new"}}));
  EXPECT_EQ(SavesWorld::read_tree(where.backups / *report->backup / "savedata/BLUS47001A"),
            (Files{{"SAVE.DAT", "old"}}));
  // The backup is the only entry, so the staging folder is removed after copying as well.
  EXPECT_EQ(SavesWorld::entries(where.backups), (Names{*report->backup}));
}

TEST_F(Archives, ImportOverAnExistingSlotBacksItUpFirst) {
  const Files old_files = test::port_slot_files("Old", "old");
  w.slot(Side::Port, "BLUS47001A", old_files);
  w.slot(Side::Port, "BLUS47001B", {{"KEEP", "untouched"}});
  const fs::path archive = w.dir / "in.zip";
  // The same name appears twice on purpose: the later member has to win over the earlier one.
  python_zip(archive, {{"BLUS47001A/SAVE.DAT", "first"},
                       {"BLUS47001A/SAVE.DAT", "later wins"},
                       {"BLUS47001C/SAVE.DAT", "new slot"}});
  auto report = import_zip(w.where, archive, kNow);
  ASSERT_OK(report);
  EXPECT_EQ(report->slots, (Names{"BLUS47001A", "BLUS47001C"}));
  // The name is built from the time passed in, 1738333530 being 2025-01-31 14:25:30 in UTC, so a
  // fixed clock gives a fixed folder name.
  EXPECT_EQ(report->backup, "20250131-142530-port-before-import");
  EXPECT_EQ(SavesWorld::read_tree(w.where.backups / *report->backup / "savedata/BLUS47001A"),
            old_files);
  // Only the slot about to be replaced is backed up: BLUS47001C did not exist before and
  // BLUS47001B is not in the archive.
  EXPECT_EQ(SavesWorld::entries(w.where.backups / *report->backup / "savedata"),
            (Names{"BLUS47001A"}));
  // The import replaces a slot as a whole and does not merge: the old slot's other files are gone,
  // and only the archive's file remains.
  EXPECT_EQ(SavesWorld::read_tree(w.where.port / "BLUS47001A"),
            (Files{{"SAVE.DAT", "later wins"}}));
  EXPECT_EQ(SavesWorld::read_tree(w.where.port / "BLUS47001B"), (Files{{"KEEP", "untouched"}}));
  EXPECT_EQ(SavesWorld::read_tree(w.where.port / "BLUS47001C"), (Files{{"SAVE.DAT", "new slot"}}));
}

TEST_F(Archives, ImportIgnoresMembersThatWouldLeaveTheSlot) {
  const fs::path archive = w.dir / "hostile.zip";
  // A member counts only when its file stands directly in a slot folder and its path is relative,
  // without "." or ".." parts, a drive or a __MACOSX folder. Backslashes are read as separators
  // first, so BLUS47001A\BACKSLASH.DAT becomes a file of the slot. The others are skipped, and the
  // import still succeeds.
  python_zip(archive, {{"__MACOSX/BLUS47001A/._SAVE.DAT", "resource fork"},
                       {"BLUS47001A/SAVE.DAT", "good"},
                       {"BLUS47001A/../../../../escaped.txt", "x"},
                       {"../../BLUS47001A/UP.DAT", "x"},
                       {"/abs/BLUS47001A/ABS.DAT", "x"},
                       {"/BLUS47001A/ROOT.DAT", "x"},
                       {"BLUS47001A/sub/NESTED.DAT", "x"},
                       {"BLUS47001A\\BACKSLASH.DAT", "read as a/b"},
                       {"C:/BLUS47001A/DRIVE.DAT", "x"},
                       {"BLUS47001A/./DOT.DAT", "x"}});
  auto report = import_zip(w.where, archive, kNow);
  ASSERT_OK(report);
  EXPECT_EQ(report->slots, (Names{"BLUS47001A"}));
  EXPECT_EQ(SavesWorld::read_tree(w.where.port / "BLUS47001A"),
            (Files{{"BACKSLASH.DAT", "read as a/b"}, {"SAVE.DAT", "good"}}));
  // Nothing anywhere else in the world.
  Names everything;
  for (auto& e : fs::recursive_directory_iterator(w.dir.path()))
    if (e.is_regular_file()) everything.push_back(fs::relative(e.path(), w.dir.path()).string());
  // Directory iteration has no defined order, so the names are sorted before the comparison.
  std::sort(everything.begin(), everything.end());
  // The walk covers the save folder, the backups and everything around them, so a stray or
  // leftover staged file would show up in this list. Only regular files are listed; empty folders
  // would not appear.
  EXPECT_EQ(everything,
            (Names{"hostile.zip", "play/dev_hdd0/home/00000001/savedata/BLUS47001A/BACKSLASH.DAT",
                   "play/dev_hdd0/home/00000001/savedata/BLUS47001A/SAVE.DAT"}));
}

TEST_F(Archives, LinksOnTheWayAreNeverWrittenThrough) {
  // A slot that is a link to a folder elsewhere, and an archive whose member was a link
  // (zip --symlinks stores the link's target as its content).
  const fs::path outside = w.dir / "outside";
  test::write_text(outside / "SAVE.DAT", "outside data");
  fs::create_directories(w.where.port);
  // The slot's name already exists as a link, so writing to BLUS47001A/SAVE.DAT would change the
  // file in the outside folder.
  fs::create_directory_symlink(outside, w.where.port / "BLUS47001A");
  const fs::path tree = w.dir / "tree";
  test::write_text(tree / "BLUS47001A/SAVE.DAT", "imported");
  fs::create_symlink("/etc/passwd", tree / "BLUS47001A/LINK");
  const fs::path archive = w.dir / "links.zip";
  // Without --symlinks zip would follow the link and store the content of the file it points to.
  ASSERT_EQ(run({"zip", "-q", "-r", "--symlinks", archive.string(), "BLUS47001A"}, tree).status, 0);

  auto report = import_zip(w.where, archive, kNow);
  ASSERT_OK(report);
  const fs::path slot = w.where.port / "BLUS47001A";
  EXPECT_FALSE(fs::is_symlink(slot)) << "the link itself was replaced";
  // The link member arrives as an ordinary file whose text is the link's target; no link is
  // created from the archive.
  EXPECT_EQ(SavesWorld::read_tree(slot),
            (Files{{"LINK", "/etc/passwd"}, {"SAVE.DAT", "imported"}}));
  EXPECT_FALSE(fs::is_symlink(slot / "LINK"));
  // The outside file keeps its content, so the slot's link was removed without touching what it
  // pointed to.
  EXPECT_EQ(SavesWorld::read_tree(outside), (Files{{"SAVE.DAT", "outside data"}}));
  // What the link showed was backed up.
  EXPECT_EQ(SavesWorld::read_tree(w.where.backups / *report->backup / "savedata/BLUS47001A"),
            (Files{{"SAVE.DAT", "outside data"}}));
}

TEST_F(Archives, ArchivesWithoutSavesChangeNothing) {
  w.slot(Side::Port, "BLUS47001A", {{"SAVE.DAT", "mine"}});
  const fs::path only_manifest = w.dir / "manifest.zip";
  // A manifest alone does not make an archive of saves; slot folders with files do.
  python_zip(only_manifest, {{"ember-crown-saves.json", "{}"}});
  EXPECT_ERROR(import_zip(w.where, only_manifest, kNow), "no Ember Crown saves in this archive");
  const fs::path unrelated = w.dir / "unrelated.zip";
  // BLUS47001A.BAK begins like a slot but is not one, so the whole folder name has to fit.
  python_zip(unrelated, {{"photos/cat.jpg", "meow"}, {"BLUS47001A.BAK/SAVE.DAT", "x"}});
  EXPECT_ERROR(import_zip(w.where, unrelated, kNow), "no Ember Crown saves in this archive");
  // Even the backups root must not appear, so the refusal comes before any folder for staging or
  // backup is left on disk.
  EXPECT_FALSE(fs::exists(w.where.backups)) << "nothing was backed up";
  EXPECT_ERROR(import_zip(w.where, w.dir / "missing.zip", kNow),
               (w.dir / "missing.zip").string() + ": No such file or directory");
}

TEST_F(Archives, ADamagedMemberIsReportedBeforeTheLackOfSaves) {
  const fs::path archive = w.dir / "damaged.zip";
  // The archive holds no save at all, so an error naming this member shows that members the import
  // has no use for are read and checked too.
  python_zip(archive, {{"photos/cat.jpg", std::string(1000, 'c')}});
  // Flip a byte of the member's compressed data: it no longer inflates to what it was.
  std::string bytes = test::read_text(archive);
  // The first match is the name in the member's local header, and the data follows it directly. 14
  // is the length of the name and 3 steps to the fourth data byte, so the header stays intact.
  bytes[bytes.find("photos/cat.jpg") + 14 + 3] ^= 0x55;
  test::write_text(archive, bytes);
  auto report = import_zip(w.where, archive, kNow);
  ASSERT_FALSE(report.has_value());
  // Only the start of the message is compared: the member's name is fixed, the reason after it is
  // not.
  EXPECT_TRUE(report.error().starts_with("photos/cat.jpg: ")) << report.error();
  EXPECT_FALSE(fs::exists(w.where.backups));
}

TEST_F(Archives, ADamagedArchiveChangesNothing) {
  w.slot(Side::Port, "BLUS47001A", {{"SAVE.DAT", "mine"}});
  const fs::path archive = w.dir / "damaged.zip";
  // The first member is intact and would replace an existing slot; the damage comes only in the
  // second. An import that wrote slots while reading would have changed BLUS47001A before
  // noticing.
  python_zip(archive, {{"BLUS47001A/SAVE.DAT", std::string(1000, 'n')},
                       {"BLUS47001B/SAVE.DAT", std::string(1000, 'm')}});
  // Flip a byte of the second member's compressed data: its CRC no longer matches.
  std::string bytes = test::read_text(archive);
  const size_t second = bytes.find("BLUS47001B/SAVE.DAT");
  // The name has 19 characters, so this flips the fourth byte of the second member's data.
  bytes[second + 19 + 3] ^= 0x55;
  test::write_text(archive, bytes);
  auto report = import_zip(w.where, archive, kNow);
  ASSERT_FALSE(report.has_value());
  EXPECT_TRUE(report.error().starts_with("BLUS47001B/SAVE.DAT: ")) << report.error();
  // The old content is still in place, so all members have to be read successfully before the
  // first slot is replaced.
  EXPECT_EQ(SavesWorld::read_tree(w.where.port / "BLUS47001A"), (Files{{"SAVE.DAT", "mine"}}));
  EXPECT_EQ(SavesWorld::entries(w.where.port), (Names{"BLUS47001A"}));
  // Neither a backup nor the staged first member stays behind after the failure.
  EXPECT_TRUE(SavesWorld::entries(w.where.backups).empty());
}

}  // namespace
}  // namespace ec
