// Writing slots: the protected-file translation between the two sides, the staged swap, its
// failures, and the recovery after a crash.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "saves/descriptors.h"
#include "saves/psf.h"
#include "saves/slots.h"
#include "saves/tree.h"
#include "saves/write_slot.h"
#include "support/expect.h"
#include "util/time.h"
#include "world.h"

namespace ec {
namespace {
namespace fs = std::filesystem;
using test::Files;
using test::PsfBuilder;
using test::SavesWorld;

// Turns a descriptor into a key-to-text map, so tests can compare entries without caring about
// their order in the bytes. Integers come out as decimal text, which is why the tests expect "1"
// or "0". Bytes that don't parse are recorded as a failure and give an empty map, and a key that
// occurs twice keeps its last value.
std::map<std::string, std::string> entry_values(const std::string& bytes) {
  std::map<std::string, std::string> values;
  const auto entries = psf_parse(bytes);
  EXPECT_TRUE(entries.has_value());
  // value_or returns a temporary vector, and the range-for keeps it alive until the loop ends.
  for (const PsfEntry& e : entries.value_or(std::vector<PsfEntry>{})) values[e.key] = e.as_string();
  return values;
}

// The result points into the caller's vector, so it holds only while that vector lives and is not
// changed. An unknown key gives nullptr. Tests use it where the entry's format or reserved length
// matters, which entry_values leaves out.
const PsfEntry* find_entry(const std::vector<PsfEntry>& entries, std::string_view key) {
  for (const PsfEntry& e : entries)
    if (e.key == key) return &e;
  return nullptr;
}

// Names are split at line ends, and blanks and carriage returns around them are trimmed. Blank
// lines are skipped and the last name needs no line end. A name may have at most 63 bytes: the
// case with 64 empties the whole list, just as a path separator does.
TEST(PfdNames, ReadTheProtectedList) {
  // The optional keeps a list that doesn't exist apart from one that is empty; both must give no
  // names.
  struct Case {
    std::optional<std::string> text;
    std::vector<std::string> names;
  } cases[] = {
      {"SAVE.DAT\nICON0.PNG\n", {"SAVE.DAT", "ICON0.PNG"}},
      {"SAVE.DAT\r\n  DATA2 \n\n\t\nLAST", {"SAVE.DAT", "DATA2", "LAST"}},
      {"", {}},
      {std::nullopt, {}},
      {"SAVE.DAT\n../etc/passwd\n", {}},  // one unsafe name empties the list
      {"SAVE.DAT\na/b\n", {}},
      {"SAVE.DAT\n" + std::string(64, 'A') + "\n", {}},
      {"SAVE.DAT\n" + std::string(63, 'A') + "\n", {"SAVE.DAT", std::string(63, 'A')}},
      {"SAVE.DAT\n\xff\xfe\n", {}},  // not UTF-8
  };
  for (const auto& c : cases) {
    // pfd_names takes a view, so the text stays in c.text, which outlives the call.
    std::optional<std::string_view> text;
    if (c.text) text = *c.text;
    EXPECT_EQ(pfd_names(text), c.names) << c.text.value_or("(none)");
  }
  // The opposite direction ends each name with a line feed, the last one included.
  EXPECT_EQ(pfd_text({"A", "B"}), "A\nB\n");
}

// Only an entry whose key starts with a star, whose format is integer and whose value is not zero
// names a protected file. *ICON0.PNG fails on its zero, *TEXT.DAT on its format, *SHORT.DAT on its
// cut value and PLAIN on the missing star. The 7 of *DATA2 counts just like a 1.
TEST(Rpcs3Protected, TakesNonZeroStarIntegersWithSafeNames) {
  const auto entries = psf_parse(PsfBuilder()
                                     .integer("*SAVE.DAT", 1)
                                     .integer("*ICON0.PNG", 0)
                                     .integer("*../X", 1)
                                     .text("*TEXT.DAT", "1")
                                     .raw("*SHORT.DAT", kPsfInteger, "\x01\x00\x00", 4)
                                     .integer("PLAIN", 1)
                                     .integer("*DATA2", 7)
                                     .bytes());
  ASSERT_TRUE(entries.has_value());
  // Names lose their star and keep the order of the entries. The unsafe *../X is dropped alone,
  // while in a PFD list one such name empties the whole result.
  EXPECT_EQ(rpcs3_protected(*entries), (std::vector<std::string>{"SAVE.DAT", "DATA2"}));
}

// Without an old descriptor the source is the base, but its own star entries and RPCS3_BLIST are
// thrown away and built anew from the file list. That is why *OLD.DAT must not come through.
TEST(Rpcs3Descriptor, NewSlotGetsTheListAndOneEntryPerFile) {
  // A port slot whose PARAM.PFD lists SAVE.DAT and ICON0.PNG, copied to a new RPCS3 slot whose
  // files are ICON0.PNG, PARAM.SFO and SAVE.DAT.
  const std::string source = PsfBuilder()
                                 .text("TITLE", "Ember")
                                 .integer("*OLD.DAT", 1)
                                 .text("RPCS3_BLIST", "OLD.DAT")
                                 .bytes();
  // The last argument lists the protected files. ICON0.PNG is in it and still gets 0, as does
  // PARAM.SFO, so being listed is not enough for these two; SAVE.DAT gets 1.
  const std::string out = rpcs3_descriptor(
      source, std::nullopt, {"ICON0.PNG", "PARAM.SFO", "SAVE.DAT"}, {"SAVE.DAT", "ICON0.PNG"});
  // The output is read twice: as entries for the format and reserved length, and as a map for the
  // values.
  const auto entries = psf_parse(out).value_or(std::vector<PsfEntry>{});
  const auto values = entry_values(out);
  EXPECT_EQ(values,
            (std::map<std::string, std::string>{{"*ICON0.PNG", "0"},
                                                {"*PARAM.SFO", "0"},
                                                {"*SAVE.DAT", "1"},
                                                {"RPCS3_BLIST", "ICON0.PNG/PARAM.SFO/SAVE.DAT"},
                                                {"TITLE", "Ember"}}));
  EXPECT_EQ(find_entry(entries, "*SAVE.DAT")->format, kPsfInteger);
  // The three names have 9, 9 and 8 characters and the two slashes make 28. With the NUL that is
  // 29, and the next multiple of 4 is 32.
  EXPECT_EQ(find_entry(entries, "RPCS3_BLIST")->max_len, 32u);  // 29 bytes and a NUL, to 4
}

// With an old descriptor the destination is the base and the source only supplies TITLE, SUB_TITLE
// and DETAIL. Other values such as ATTRIBUTE stay those of the destination, and star entries are
// added only for files that have none.
TEST(Rpcs3Descriptor, ExistingDestinationKeepsItsEntriesAndTakesTheTexts) {
  // TITLE reserves just 8 bytes here, so the longer source title has to be cut: 7 characters and
  // the NUL fit.
  const std::string old = PsfBuilder()
                              .text("TITLE", "Old", 8)
                              .text("SUB_TITLE", "Old sub", 64)
                              .text("DETAIL", "Old detail", 64)
                              .integer("*SAVE.DAT", 0)
                              .text("RPCS3_BLIST", "SAVE.DAT")
                              .integer("ATTRIBUTE", 5)
                              .bytes();
  const std::string source = PsfBuilder()
                                 .text("TITLE", "A much longer new title")
                                 .text("SUB_TITLE", "")
                                 .text("DETAIL", "New detail")
                                 .integer("ATTRIBUTE", 9)
                                 .bytes();
  const std::string out =
      rpcs3_descriptor(source, old, {"PARAM.SFO", "SAVE.DAT", "NEW.DAT"}, {"SAVE.DAT", "NEW.DAT"});
  const auto values = entry_values(out);
  EXPECT_EQ(values.at("TITLE"), "A much ");      // cut to its reserved 8 bytes with the NUL
  EXPECT_EQ(values.at("SUB_TITLE"), "Old sub");  // an empty source text changes nothing
  EXPECT_EQ(values.at("DETAIL"), "New detail");
  EXPECT_EQ(values.at("ATTRIBUTE"), "5");
  // SAVE.DAT is in the protected list passed in, but its entry already exists, so the 0 is not
  // raised to 1.
  EXPECT_EQ(values.at("*SAVE.DAT"), "0");  // kept as it was
  // An existing RPCS3_BLIST is left alone too, even though NEW.DAT and PARAM.SFO get star entries
  // of their own.
  EXPECT_EQ(values.at("RPCS3_BLIST"), "SAVE.DAT");
  EXPECT_EQ(values.at("*NEW.DAT"), "1");
  EXPECT_EQ(values.at("*PARAM.SFO"), "0");
  // The six old keys plus *NEW.DAT and *PARAM.SFO make 8; this catches a key added or lost that
  // the checks above don't name.
  EXPECT_EQ(values.size(), 8u);
}

// GoogleTest builds a new fixture for each test, so each one starts with its own world and a
// counter at zero.
class WriteSlot : public ::testing::Test {
 protected:
  // Writes a slot's files under a numbered parent and returns the slot folder. The folder is
  // called BLUS47001A each time, and the number keeps the sources of one test apart, so a second
  // call never adds to the first tree. Keys of the map are relative paths and may name subfolders.
  fs::path source_dir(const Files& files) {
    const fs::path dir = w.dir / "source" / std::to_string(++sources_) / "BLUS47001A";
    fs::create_directories(dir);
    for (const auto& [rel, content] : files) test::write_text(dir / rel, content);
    return dir;
  }

  SavesWorld w;
  int sources_ = 0;
};

// A copy within one side translates nothing: the descriptor and the PFD arrive byte for byte, and
// nested folders and time stamps come along.
TEST_F(WriteSlot, SameSideCopiesEverythingWithTimes) {
  Files files = test::port_slot_files();
  files["sub/deep/FILE"] = "deep";
  const fs::path source = source_dir(files);
  // Set after the files are written, since writing would stamp them with the current time.
  SavesWorld::set_mtime(source / "SAVE.DAT", 1234567);
  ASSERT_OK(write_slot(w.where, Side::Port, "", "BLUS47001A", source, Side::Port));
  const fs::path dest = w.where.port / "BLUS47001A";
  EXPECT_EQ(SavesWorld::read_tree(dest), files);
  EXPECT_EQ(mtime(dest / "SAVE.DAT"), 1234567u);
  // entries also lists hidden names, so a single result shows that no staging folder was left
  // beside the slot.
  EXPECT_EQ(SavesWorld::entries(w.where.port), (std::vector<std::string>{"BLUS47001A"}));

  // Writing again replaces the whole slot: files the new content lacks are gone.
  test::write_text(dest / "STALE.DAT", "stale");
  ASSERT_OK(write_slot(w.where, Side::Port, "", "BLUS47001A", source, Side::Port));
  EXPECT_EQ(SavesWorld::read_tree(dest), files);
  EXPECT_EQ(SavesWorld::entries(w.where.port), (std::vector<std::string>{"BLUS47001A"}));
}

// On the way to RPCS3 the PFD is not copied. Its names are turned into star entries inside
// PARAM.SFO, while the ordinary files are copied unchanged.
TEST_F(WriteSlot, PortToRpcs3TranslatesTheProtectedList) {
  const fs::path source =
      source_dir({{"PARAM.SFO", test::psf_save_descriptor("Title", "Sub", "Detail")},
                  {"PARAM.PFD", "SAVE.DAT\nICON0.PNG\n"},
                  {"SAVE.DAT", "data"},
                  {"ICON0.PNG", "icon"}});
  ASSERT_OK(write_slot(w.where, Side::Rpcs3, "00000001", "BLUS47001A", source, Side::Port));
  const fs::path dest = w.side_dir(Side::Rpcs3) / "BLUS47001A";
  const Files tree = SavesWorld::read_tree(dest);
  EXPECT_FALSE(tree.contains("PARAM.PFD"));
  const auto values = entry_values(tree.at("PARAM.SFO"));
  EXPECT_EQ(values.at("*ICON0.PNG"), "0");
  EXPECT_EQ(values.at("*PARAM.SFO"), "0");
  EXPECT_EQ(values.at("*SAVE.DAT"), "1");
  EXPECT_EQ(values.at("RPCS3_BLIST"), "ICON0.PNG/PARAM.SFO/SAVE.DAT");
  EXPECT_EQ(values.at("TITLE"), "Title");
  EXPECT_EQ(tree.at("SAVE.DAT"), "data");
}

// The other direction leaves PARAM.SFO byte for byte as it was, star entries included, and writes
// the names with a non-zero entry into a new PARAM.PFD. ICON0.PNG has 0 and is therefore not
// listed.
TEST_F(WriteSlot, Rpcs3ToPortWritesThePfdOnlyForProtectedFiles) {
  const std::string sfo =
      PsfBuilder().text("TITLE", "T").integer("*SAVE.DAT", 1).integer("*ICON0.PNG", 0).bytes();
  const fs::path source = source_dir({{"PARAM.SFO", sfo}, {"SAVE.DAT", "d"}, {"ICON0.PNG", "i"}});
  ASSERT_OK(write_slot(w.where, Side::Port, "", "BLUS47001A", source, Side::Rpcs3));
  Files tree = SavesWorld::read_tree(w.where.port / "BLUS47001A");
  EXPECT_EQ(tree.at("PARAM.SFO"), sfo);
  EXPECT_EQ(tree.at("PARAM.PFD"), "SAVE.DAT\n");

  const std::string none = PsfBuilder().text("TITLE", "T").integer("*SAVE.DAT", 0).bytes();
  const fs::path unprotected = source_dir({{"PARAM.SFO", none}, {"SAVE.DAT", "d"}});
  // Written over the slot from the first half, which had a PARAM.PFD. Its absence afterwards shows
  // both that an empty list creates no file and that the old one did not survive the swap.
  ASSERT_OK(write_slot(w.where, Side::Port, "", "BLUS47001A", unprotected, Side::Rpcs3));
  tree = SavesWorld::read_tree(w.where.port / "BLUS47001A");
  EXPECT_FALSE(tree.contains("PARAM.PFD"));
  EXPECT_EQ(tree.at("PARAM.SFO"), none);
}

// The protected list can only be translated into a source PARAM.SFO. Without one, a copy to RPCS3
// drops the PFD and makes no descriptor, while a copy to the same side keeps the PFD like any
// other file.
TEST_F(WriteSlot, WithoutASourceDescriptorOnlySameSideCopiesThePfd) {
  const fs::path source = source_dir({{"PARAM.PFD", "SAVE.DAT\n"}, {"SAVE.DAT", "d"}});
  ASSERT_OK(write_slot(w.where, Side::Port, "", "BLUS47001A", source, Side::Port));
  EXPECT_EQ(SavesWorld::read_tree(w.where.port / "BLUS47001A"),
            (Files{{"PARAM.PFD", "SAVE.DAT\n"}, {"SAVE.DAT", "d"}}));
  ASSERT_OK(write_slot(w.where, Side::Rpcs3, "00000001", "BLUS47001A", source, Side::Port));
  EXPECT_EQ(SavesWorld::read_tree(w.side_dir(Side::Rpcs3) / "BLUS47001A"),
            (Files{{"SAVE.DAT", "d"}}));
}

// Each refusal names the value at fault: a slot name that climbs out of the saves folder, a user
// folder with seven digits in place of eight, and a source that doesn't exist, which comes with
// the system's own error text.
TEST_F(WriteSlot, RefusesBadNamesUsersAndMissingSources) {
  const fs::path source = source_dir({{"SAVE.DAT", "d"}});
  EXPECT_ERROR(write_slot(w.where, Side::Port, "", "../BLUS47001A", source, Side::Port),
               "\"../BLUS47001A\": not a Ember Crown save");
  EXPECT_ERROR(write_slot(w.where, Side::Rpcs3, "1234567", "BLUS47001A", source, Side::Port),
               "\"1234567\": not an RPCS3 user folder");
  const fs::path missing = w.dir / "missing";
  EXPECT_ERROR(write_slot(w.where, Side::Port, "", "BLUS47001A", missing, Side::Port),
               missing.string() + ": No such file or directory");
  // Nothing is left behind, not even the staging folder.
  EXPECT_TRUE(SavesWorld::entries(w.where.port).empty());
}

// Immutable folders refuse renames even to root; where chattr cannot set the flag (another
// file system, no capability) the test is skipped.
bool set_immutable(const fs::path& path, bool on) {
  // The path is in single quotes so that blanks in it don't split the argument. Errors are
  // discarded because a refusal is an expected outcome that the caller turns into a skip.
  const std::string cmd =
      std::string("chattr ") + (on ? "+i" : "-i") + " '" + path.string() + "' 2>/dev/null";
  return std::system(cmd.c_str()) == 0;
}

// The flag sits on the slot itself while its parent stays writable, so the new tree can be staged
// and only the swap is refused. Both values of EC_TEST_NO_EXCHANGE must end with the same error,
// the old tree and no staging folder.
TEST_F(WriteSlot, AFailingSwapLeavesTheDestinationAsItWas) {
  const Files old_files = test::port_slot_files("Old", "old progress");
  const fs::path dest = w.slot(Side::Port, "BLUS47001A", old_files);
  const fs::path source = source_dir(test::port_slot_files("New", "new progress"));
  // The check comes before the first write, so a skipped test has changed nothing that needs
  // undoing.
  if (!set_immutable(dest, true)) GTEST_SKIP() << "chattr +i is not available here";
  for (const char* no_exchange : {"0", "1"}) {
    test::EnvVar env("EC_TEST_NO_EXCHANGE", no_exchange);
    auto written = write_slot(w.where, Side::Port, "", "BLUS47001A", source, Side::Port);
    EXPECT_ERROR(written, dest.string() + ": Operation not permitted");
    EXPECT_EQ(SavesWorld::read_tree(dest), old_files);
    EXPECT_EQ(SavesWorld::entries(w.where.port), (std::vector<std::string>{"BLUS47001A"}));
  }
  // The flag has to go before the fixture is torn down, because files in an immutable folder can't
  // be deleted. The checks in the loop don't leave the test early, so this line is reached even
  // when one fails.
  set_immutable(dest, false);
}

// Here the parent is immutable, so the write already fails at creating the staging folder, and the
// error names .BLUS47001A.incoming and not the slot.
TEST_F(WriteSlot, AReadOnlyParentLeavesTheDestinationAsItWas) {
  const Files old_files = test::port_slot_files("Old", "old progress");
  const fs::path dest = w.slot(Side::Port, "BLUS47001A", old_files);
  const fs::path source = source_dir(test::port_slot_files("New", "new progress"));
  if (!set_immutable(w.where.port, true)) GTEST_SKIP() << "chattr +i is not available here";
  auto written = write_slot(w.where, Side::Port, "", "BLUS47001A", source, Side::Port);
  // Cleared before any check, so that the temporary folder can be removed whatever the checks
  // find.
  set_immutable(w.where.port, false);
  EXPECT_ERROR(written,
               (w.where.port / ".BLUS47001A.incoming").string() + ": Operation not permitted");
  EXPECT_EQ(SavesWorld::read_tree(dest), old_files);
  EXPECT_EQ(SavesWorld::entries(w.where.port), (std::vector<std::string>{"BLUS47001A"}));
}

TEST_F(WriteSlot, BothSwapWaysReplaceTheSlotAndLeaveNoStaging) {
  for (const char* no_exchange : {"0", "1"}) {
    // Each pass needs its own world: in a shared one the second pass would start from the slot the
    // first had already replaced.
    SavesWorld fresh;
    test::EnvVar env("EC_TEST_NO_EXCHANGE", no_exchange);
    fresh.slot(Side::Port, "BLUS47001A", test::port_slot_files("Old", "old"));
    const Files new_files = test::port_slot_files("New", "new");
    const fs::path source = source_dir(new_files);
    ASSERT_OK(write_slot(fresh.where, Side::Port, "", "BLUS47001A", source, Side::Port));
    EXPECT_EQ(SavesWorld::read_tree(fresh.where.port / "BLUS47001A"), new_files);
    EXPECT_EQ(SavesWorld::entries(fresh.where.port), (std::vector<std::string>{"BLUS47001A"}));
  }
}

// Recovery decides by what is present. A .previous folder is renamed back only when its slot is
// missing; when the slot exists, the hidden folders are leftovers and are deleted.
TEST(Recovery, PutsBackAMissingSlotAndRemovesStaging) {
  SavesWorld w;
  const Files old_files = test::port_slot_files("Old", "old");
  // A crash between the two renames: only the hidden folders are left.
  w.slot(Side::Port, ".BLUS47001A.previous", old_files);
  // The new tree may be half written, so it is dropped and the slot comes back from .previous.
  w.slot(Side::Port, ".BLUS47001A.incoming", test::port_slot_files("New", "half"));
  // A crash after the exchange: the slot is new, the old tree waits in .incoming.
  w.slot(Side::Port, "BLUS47001B", test::port_slot_files("New", "new"));
  w.slot(Side::Port, ".BLUS47001B.incoming", old_files);
  // With BLUS47001B in place, this old tree must be deleted and must not overwrite the new one.
  w.slot(Side::Port, ".BLUS47001B.previous", old_files);
  // A crash while a slot was being deleted.
  w.slot(Side::Port, ".BLUS47001C.deleted", {{"SAVE.DAT", "half"}});
  // Hidden folders that are none of ours stay.
  w.slot(Side::Port, ".other.previous", {{"X", "x"}});
  // Placed under another user than the other tests use, so recovery has to look into that user's
  // folder as well.
  w.slot(Side::Rpcs3, ".BLUS47001R.previous", old_files, "00000003");
  test::write_text(w.where.backups / ".import-20250101-000000/BLUS47001A/SAVE.DAT", "x");
  test::write_text(w.where.backups / ".20250101-000000-port-manual.partial/backup.json", "{");
  test::write_text(w.where.backups / ".20250101-000000-port-auto.deleted/backup.json", "{");
  // The one backup without a leading dot is complete and stays; the hidden import, partial and
  // deleted folders around it go.
  test::write_text(w.where.backups / "20250101-000000-port-auto/backup.json", "{}");

  recover_saves(w.where);
  EXPECT_EQ(SavesWorld::entries(w.where.port),
            (std::vector<std::string>{".other.previous", "BLUS47001A", "BLUS47001B"}));
  EXPECT_EQ(SavesWorld::read_tree(w.where.port / "BLUS47001A"), old_files);
  EXPECT_EQ(SavesWorld::read_tree(w.where.port / "BLUS47001B"),
            test::port_slot_files("New", "new"));
  EXPECT_EQ(SavesWorld::entries(w.side_dir(Side::Rpcs3, "00000003")),
            (std::vector<std::string>{"BLUS47001R"}));
  EXPECT_EQ(SavesWorld::entries(w.where.backups),
            (std::vector<std::string>{"20250101-000000-port-auto"}));
}

TEST(CopyTree, SkipsTopLevelNamesAndLinksAndKeepsTimes) {
  test::TempDir dir;
  test::write_text(dir / "from/PARAM.SFO", "sfo");
  test::write_text(dir / "from/keep", "k");
  test::write_text(dir / "from/sub/PARAM.SFO", "nested is kept");
  fs::create_symlink("/etc/hostname", dir / "from/link");
  SavesWorld::set_mtime(dir / "from/sub/PARAM.SFO", 42);
  ::chmod((dir / "from/keep").c_str(), 0600);
  // Neither "to" nor "to/deep" exists yet, so copy_tree has to create the parents as well.
  ASSERT_OK(copy_tree(dir / "from", dir / "to/deep", {"PARAM.SFO"}));
  EXPECT_EQ(SavesWorld::read_tree(dir / "to/deep"),
            (Files{{"keep", "k"}, {"sub/PARAM.SFO", "nested is kept"}}));
  // symlink_status looks at the link itself. Plain exists would follow it and also say no for a
  // copied link whose target is absent.
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "to/deep/link")));
  EXPECT_EQ(mtime(dir / "to/deep/sub/PARAM.SFO"), 42u);
  // The mask leaves just the read, write and execute bits, which must still be the 0600 set on the
  // source.
  EXPECT_EQ(fs::status(dir / "to/deep/keep").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_ERROR(copy_tree(dir / "nope", dir / "to2"),
               (dir / "nope").string() + ": No such file or directory");
}

}  // namespace
}  // namespace ec
