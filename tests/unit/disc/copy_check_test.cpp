/*
 * Pins down when a disc copy, given as a folder or an .iso image, is accepted or refused, down to
 * the exact wording of the error. Small helpers come first (ID cleaning, the wrong-disc message,
 * the TITLE_ID lookup in PS3_DISC.SFB), then check_copy runs on copies built in a temporary
 * folder. The folder and image tables start from a good DiscFiles, alter it through a callback,
 * write the copy and compare the outcome. Image rows can also edit the directory tree, after it is
 * built from the DiscFiles and before the image is written. The last test counts open descriptors
 * through /proc, so it needs Linux.
 */
#include "disc/copy_check.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <functional>

#include <gtest/gtest.h>

#include "support/expect.h"
#include "support/iso_writer.h"
#include "support/temp_dir.h"

namespace ec {
namespace {
namespace fs = std::filesystem;
using test::DiscFiles;
using test::IsoNode;
using test::TempDir;

// Texts that begin with a space or a colon follow the path as the caller gave it; the others are
// whole sentences that name no path. They are compared in full, so a change of wording in the
// checker must be made here too.
const std::string kNotThere =
    " isn't there: pick your Ember Crown disc image (.iso) or its folder again.";
const std::string kNoGameFolder =
    " has no PS3_GAME folder: pick the folder that holds PS3_GAME, or the disc image (.iso).";
const std::string kFolderSfo = "Its PS3_GAME/PARAM.SFO can't be read: the copy may be incomplete.";
const std::string kNoEboot =
    "That folder has no PS3_GAME/USRDIR/EBOOT.BIN: the copy is incomplete.";
const std::string kNotImage =
    " isn't a disc image (.iso): pick your Ember Crown disc image or its folder.";
const std::string kNotPs3 = " isn't a PS3 game disc (it has no PS3_GAME folder).";
const std::string kImageSfo =
    ": its PS3_GAME/PARAM.SFO can't be read (is it a decrypted disc image?).";
const std::string kNoId =
    "That disc's ID can't be read: this port needs your Ember Crown US disc, BLUS47001.";

std::string other_disc(const std::string& title) {
  return "That disc is " + title +
         ", not Ember Crown's US disc BLUS47001 (other regions don't work yet).";
}

TEST(IdKey, KeepsLettersAndDigitsInUpperCase) {
  // Bytes outside ASCII letters and digits are dropped, not converted: in "é-1a" the accented
  // letter and the hyphen both go, and "1a" becomes "1A". Another region's ID is still kept whole,
  // since id_key only cleans and does not judge.
  const std::pair<const char*, const char*> cases[] = {
      {"BLUS47001", "BLUS47001"},
      {"blus-47001", "BLUS47001"},
      {" BLUS_47001\n", "BLUS47001"},
      {"", ""},
      {"é-1a", "1A"},
      {"BLES47001", "BLES47001"},
  };
  for (auto [in, out] : cases) EXPECT_EQ(id_key(in), out) << in;
}

// An empty title stands for an ID that could not be read, so it gets its own message instead of a
// sentence with a gap in it.
TEST(WrongDisc, NamesTheTitleOrSaysItCannotBeRead) {
  EXPECT_EQ(wrong_disc("BLES47001"), other_disc("BLES47001"));
  EXPECT_EQ(wrong_disc(""), kNoId);
}

// SFB bytes with one entry at index k: key, value offset and length as given.
std::string sfb_with(size_t size, size_t k, std::string_view key, uint32_t offset, uint32_t length,
                     std::string_view value) {
  // Entry k starts at 32 + 32k: up to 16 bytes of key, then the offset at 48 + 32k and the length
  // at 52 + 32k. The size must reach at least 56 + 32k, or the writes below fall outside the
  // string.
  std::string b(size, '\0');
  b.replace(0, 4, ".SFB");
  b.replace(32 + 32 * k, key.size(), key);
  for (int i = 0; i < 4; ++i) {
    // Both numbers are stored big-endian, so offset 0x200 becomes the bytes 00 00 02 00.
    b[48 + 32 * k + i] = static_cast<char>(offset >> (8 * (3 - i)));
    b[52 + 32 * k + i] = static_cast<char>(length >> (8 * (3 - i)));
  }
  // The value is stored only where it fits. With offset 0xFFFFFFF0 and an empty value the test
  // fails, and the replace, which would throw for a position past the end, is skipped.
  if (offset + value.size() <= size) b.replace(offset, value.size(), value);
  return b;
}

TEST(SfbTitleId, Cases) {
  struct Case {
    const char* what;
    std::string data;
    std::optional<std::string> expected;
  };
  // Entry 0 claims bytes 1020 to 1035 of a 1024-byte file, so it can't be read.
  std::string bad_first = sfb_with(1024, 0, "TITLE_ID", 1020, 16, "");
  bad_first.replace(64, 8, "TITLE_ID");  // a good second entry is never looked at
  // The second entry starts at 64, so its offset ends at byte 83 and its length at byte 87.
  // Setting those to 0x40 and 0x10 makes a value that lies well inside the file; a search that
  // went on after the bad entry would return a title.
  bad_first.replace(83, 1, "\x40");
  bad_first.replace(87, 1, "\x10");
  // The sizes sit on the limits. Header and one entry take 32 + 32 = 64 bytes, so 63 is too short.
  // A value at 1015 with length 9 ends exactly at 1024, while 1020 + 5 is one byte too far. Entry
  // 14 fills bytes 480 to 511 and entry 15 starts at 512. 0xFFFFFFF0 + 0x20 wraps to 0x10 in 32
  // bits, which would look like a value inside the file.
  const Case cases[] = {
      {"the writer's file", test::disc_sfb("BLUS47001"), "BLUS47001"},
      {"value ends at its first zero and is trimmed",
       sfb_with(1024, 0, "TITLE_ID", 0x200, 16, " BLUS47001 \0junk"), "BLUS47001"},
      {"63 bytes", sfb_with(1024, 0, "TITLE_ID", 40, 9, "BLUS47001").substr(0, 63), {}},
      {"wrong magic", "XSFB" + test::disc_sfb("BLUS47001").substr(4), {}},
      {"key must be exactly TITLE_ID", sfb_with(1024, 0, "TITLE_IDX", 0x200, 9, "BLUS47001"), {}},
      {"value past the end", sfb_with(1024, 0, "TITLE_ID", 1020, 5, ""), {}},
      {"value ending at the end", sfb_with(1024, 0, "TITLE_ID", 1015, 9, "BLUS47001"), "BLUS47001"},
      {"the first TITLE_ID decides", bad_first, {}},
      {"entries past 512 bytes are not read",
       sfb_with(1024, 15, "TITLE_ID", 0x300, 9, "BLUS47001"),
       {}},
      {"the last entry inside 512 bytes is read",
       sfb_with(1024, 14, "TITLE_ID", 0x300, 9, "BLUS47001"), "BLUS47001"},
      {"a 64-byte file has one entry", sfb_with(64, 0, "TITLE_ID", 56, 8, "BLUS4700"), "BLUS4700"},
      {"invalid UTF-8 is replaced", sfb_with(1024, 0, "TITLE_ID", 0x200, 2, "A\xFF"),
       "A\xEF\xBF\xBD"},
      {"offset and length that overflow 32 bits",
       sfb_with(1024, 0, "TITLE_ID", 0xFFFFFFF0u, 0x20, ""),
       {}},
  };
  for (const auto& c : cases) EXPECT_EQ(sfb_title_id(c.data), c.expected) << c.what;
}

// --- folder copies -------------------------------------------------------------------------

struct FolderCase {
  const char* what;
  // Edits the default disc before it is written; a row that needs no change passes a function that
  // does nothing.
  std::function<void(DiscFiles&)> disc;
  std::string given;  // path checked, relative to the temp folder; the copy is at "copy"
  std::string error;  // "" = passes; "{}" stands for the path as given
  // The root expected in the result, relative to the temp folder. It stays "copy" even when the
  // path checked is the PS3_GAME folder inside it.
  std::string root = "copy";
  std::optional<std::string> version = {};
};

// Only the first "{}" is replaced, and a text without one comes back unchanged, so messages that
// name no path go through the same call.
std::string with_path(std::string text, const std::string& path) {
  if (auto at = text.find("{}"); at != std::string::npos) text.replace(at, 2, path);
  return text;
}

TEST(CheckCopy, Folders) {
  const auto none = [](DiscFiles&) {};
  // The rows also show how far the search for a root goes: PS3_GAME itself is accepted and leads
  // to its parent, but PS3_GAME/USRDIR is refused, although a complete copy surrounds it.
  const FolderCase cases[] = {
      {"the disc root", none, "copy", ""},
      {"the PS3_GAME folder is checked from its parent", none, "copy/PS3_GAME", ""},
      {"a trailing separator after PS3_GAME", none, "copy/PS3_GAME/", ""},
      {"VERSION is preferred",
       [](DiscFiles& d) {
         d.sfo = {{"TITLE_ID", "BLUS47001"}, {"APP_VER", "01.00"}, {"VERSION", "01.02"}};
       },
       "copy", "", "copy", "01.02"},
      {"APP_VER when there is no VERSION",
       [](DiscFiles& d) {
         d.sfo = {{"TITLE_ID", "BLUS47001"}, {"APP_VER", "01.00"}};
       },
       "copy", "", "copy", "01.00"},
      {"a lower-case ID with a hyphen",
       [](DiscFiles& d) {
         d.sfo = {{"TITLE_ID", "blus-47001"}};
       },
       "copy", ""},
      {"no PS3_DISC.SFB", [](DiscFiles& d) { d.sfb_title.reset(); }, "copy", ""},
      {"another region",
       [](DiscFiles& d) {
         d.sfo = {{"TITLE_ID", "BLES47001"}};
       },
       "copy", other_disc("BLES47001")},
      {"no TITLE_ID",
       [](DiscFiles& d) {
         d.sfo = {{"TITLE", "Ember Crown"}};
       },
       "copy", kNoId},
      {"an SFB of another region", [](DiscFiles& d) { d.sfb_title = "BLJS47001"; }, "copy",
       other_disc("BLJS47001")},
      {"an unreadable PARAM.SFO", [](DiscFiles& d) { d.param_sfo_bytes = "encrypted"; }, "copy",
       kFolderSfo},
      {"no EBOOT.BIN", [](DiscFiles& d) { d.eboot = false; }, "copy", kNoEboot},
      {"a folder without PS3_GAME", none, "copy/PS3_GAME/USRDIR", "{}" + kNoGameFolder},
      {"a missing path", none, "nowhere", "{}" + kNotThere},
  };
  for (const auto& c : cases) {
    TempDir dir;
    DiscFiles disc;
    c.disc(disc);
    test::write_disc_folder(dir / "copy", disc);
    // Kept as a string, so the trailing separator in "copy/PS3_GAME/" reaches check_copy. The last
    // component of such a path is empty, which a plain comparison of the file name with PS3_GAME
    // would miss.
    std::string given = (dir / c.given).string();
    SCOPED_TRACE(c.what);
    auto result = check_copy(given);
    // A refused copy carries no GameCopy, so the row ends after its message is compared.
    if (!c.error.empty()) {
      EXPECT_ERROR(result, with_path(c.error, given));
      continue;
    }
    EXPECT_OK(result);
    if (result) {
      EXPECT_EQ(*result, (GameCopy{CopyKind::Folder, dir / c.root, c.version}));
    }
  }
}

TEST(CheckCopy, FolderWithAnSfbThatHasNoTitleIsRefused) {
  TempDir dir;
  test::write_disc_folder(dir / "copy", {});
  // Replaces the file with one that opens normally but holds no title, which a folder copy must
  // not pass.
  test::write_text(dir / "copy" / "PS3_DISC.SFB", "not an SFB");
  EXPECT_ERROR(check_copy(dir / "copy"), kNoId);
  // An SFB that cannot be read at all is not checked.
  fs::remove(dir / "copy" / "PS3_DISC.SFB");
  // A directory now stands under the file's name, so the entry exists but has no bytes to read.
  // The file has to be removed first, because create_directory does not replace it.
  fs::create_directory(dir / "copy" / "PS3_DISC.SFB");
  EXPECT_OK(check_copy(dir / "copy"));
}

// The lookup accepts the root or its PS3_GAME folder and nothing else: it does not climb from a
// file inside PS3_GAME, nor descend from the temp folder into "copy".
TEST(DiscRootOf, FindsTheFolderHoldingPs3Game) {
  TempDir dir;
  test::write_disc_folder(dir / "copy", {});
  EXPECT_EQ(disc_root_of(dir / "copy"), dir / "copy");
  EXPECT_EQ(disc_root_of(dir / "copy" / "PS3_GAME"), dir / "copy");
  EXPECT_EQ(disc_root_of(dir / "copy" / "PS3_GAME" / "PARAM.SFO"), std::nullopt);
  EXPECT_EQ(disc_root_of(dir.path()), std::nullopt);
  // The folder must be named exactly PS3_GAME.
  fs::rename(dir / "copy" / "PS3_GAME", dir / "copy" / "ps3_game");
  EXPECT_EQ(disc_root_of(dir / "copy" / "ps3_game"), std::nullopt);
}

TEST(DiscTitleId, ReadsParamSfoOrNothing) {
  TempDir dir;
  DiscFiles disc;
  disc.sfo = {{"TITLE_ID", "blus47001"}, {"TITLE", "Ember Crown"}};
  test::write_disc_folder(dir / "copy", disc);
  // The ID comes back as stored, in lower case; cleaning it up with id_key is a separate step.
  EXPECT_EQ(disc_title_id(dir / "copy"), "blus47001");
  disc.sfo = {{"TITLE", "Ember Crown"}};
  test::write_disc_folder(dir / "other", disc);
  EXPECT_EQ(disc_title_id(dir / "other"), std::nullopt);
  EXPECT_EQ(disc_title_id(dir / "nowhere"), std::nullopt);
}

// --- images --------------------------------------------------------------------------------

// Renames the nodes of a tree as a writer storing lower-case identifiers would.
void lower_names(IsoNode& node) {
  // The cast to unsigned char matters because tolower is undefined for negative values, which a
  // plain char can hold.
  for (char& c : node.name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (IsoNode& child : node.children) lower_names(child);
}

// Matches by prefix and case, so "PARAM" finds the node whatever follows in its identifier. The
// pointer refers into dir.children and lasts only while that vector is left alone. It is null when
// nothing matches, and the callers here dereference it directly, so the node must exist.
IsoNode* child_named(IsoNode& dir, std::string_view prefix) {
  for (IsoNode& c : dir.children)
    if (c.name.starts_with(prefix)) return &c;
  return nullptr;
}

struct ImageCase {
  const char* what;
  std::function<void(DiscFiles&)> disc;
  // Runs on the finished tree, for layouts and damage that DiscFiles does not describe, such as
  // identifiers, recorded sizes and block options.
  std::function<void(IsoNode&, test::IsoOptions&)> tree;
  std::string error;  // "" = passes; "{}" stands for the image path
  std::optional<std::string> version = {};
};

TEST(CheckCopy, Images) {
  const auto same = [](DiscFiles&) {};
  const auto as_is = [](IsoNode&, test::IsoOptions&) {};
  // Unlike a folder, an image passes when its SFB yields no title, but a title that is read must
  // match. In the last row 512 blank blocks of 2048 bytes make exactly 1 MiB, which moves PS3_GAME
  // beyond the part of the root that is searched.
  const ImageCase cases[] = {
      {"the supported disc", same, as_is, ""},
      {"VERSION is preferred",
       [](DiscFiles& d) {
         d.sfo = {{"TITLE_ID", "BLUS47001"}, {"APP_VER", "01.00"}, {"VERSION", "01.02"}};
       },
       as_is, "", "01.02"},
      {"APP_VER when there is no VERSION",
       [](DiscFiles& d) {
         d.sfo = {{"APP_VER", "01.00"}, {"TITLE_ID", "BLUS47001"}};
       },
       as_is, "", "01.00"},
      {"lower-case identifiers", same, [](IsoNode& root, auto&) { lower_names(root); }, ""},
      {"identifiers ending in a dot", same,
       [](IsoNode& root, auto&) {
         child_named(root, "PS3_GAME")->name = "PS3_GAME.";
         // The folder was renamed to "PS3_GAME." just before, and the prefix lookup still finds
         // it.
         child_named(*child_named(root, "PS3_GAME"), "PARAM")->name = "PARAM.SFO.;1";
       },
       ""},
      {"PS3_GAME after zero padding in the root", same,
       [](IsoNode& root, auto&) { child_named(root, "PS3_GAME")->new_block_before = true; }, ""},
      {"a lower-case ID",
       [](DiscFiles& d) {
         d.sfo = {{"TITLE_ID", "blus47001"}};
       },
       as_is, ""},
      {"no PS3_DISC.SFB", [](DiscFiles& d) { d.sfb_title.reset(); }, as_is, ""},
      {"512-byte blocks", same, [](IsoNode&, test::IsoOptions& o) { o.block_size = 512; }, ""},
      {"a block size field of 0 means 2048", same,
       [](IsoNode&, test::IsoOptions& o) { o.block_size_field_zero = true; }, ""},
      {"another region",
       [](DiscFiles& d) {
         d.sfo = {{"TITLE_ID", "BLES47001"}};
       },
       as_is, other_disc("BLES47001")},
      {"no TITLE_ID",
       [](DiscFiles& d) {
         d.sfo = {{"TITLE", "Ember Crown"}};
       },
       as_is, kNoId},
      {"an SFB of another region", [](DiscFiles& d) { d.sfb_title = "BLJS47001"; }, as_is,
       other_disc("BLJS47001")},
      {"PARAM.SFO is checked before the SFB",
       [](DiscFiles& d) {
         // The two files name different regions, so the ID in the message tells which of them was
         // checked first.
         d.sfo = {{"TITLE_ID", "BLES47001"}};
         d.sfb_title = "BLJS47001";
       },
       as_is, other_disc("BLES47001")},
      {"an SFB with no title is not checked", same,
       [](IsoNode& root, auto&) { child_named(root, "PS3_DISC")->data = "garbage"; }, ""},
      {"an SFB that runs past the image is not checked",
       [](DiscFiles& d) { d.sfb_title = "BLJS47001"; },
       [](IsoNode& root, auto&) { child_named(root, "PS3_DISC")->recorded_size = 1u << 30; }, ""},
      {"an encrypted PARAM.SFO", [](DiscFiles& d) { d.param_sfo_bytes = std::string(800, 'Z'); },
       as_is, "{}" + kImageSfo},
      {"PARAM.SFO that runs past the image", same,
       [](IsoNode& root, auto&) {
         // The recorded size claims 1 GiB, far more than the image holds, while the node's data
         // stays as it was.
         child_named(*child_named(root, "PS3_GAME"), "PARAM")->recorded_size = 1u << 30;
       },
       "{}" + kImageSfo},
      {"PARAM.SFO as a directory", same,
       [](IsoNode& root, auto&) {
         IsoNode& param = *child_named(*child_named(root, "PS3_GAME"), "PARAM");
         param = IsoNode::dir("PARAM.SFO", {});
       },
       "{}" + kImageSfo},
      {"no PS3_GAME", same,
       [](IsoNode& root, auto&) { child_named(root, "PS3_GAME")->name = "PS3_GAMES"; },
       "{}" + kNotPs3},
      {"PS3_GAME as a file", same,
       [](IsoNode& root, auto&) { *child_named(root, "PS3_GAME") = IsoNode::file("PS3_GAME", ""); },
       "{}" + kNotPs3},
      {"PS3_GAME past the first 1 MiB of the root", same,
       [](IsoNode& root, auto&) { child_named(root, "PS3_GAME")->blank_blocks_before = 512; },
       "{}" + kNotPs3},
  };
  for (const auto& c : cases) {
    TempDir dir;
    DiscFiles disc;
    c.disc(disc);
    // The order counts: the DiscFiles must be edited before the tree is made from it, and the tree
    // before make_iso lays it out.
    IsoNode root = test::ps3_tree(disc);
    test::IsoOptions options;
    c.tree(root, options);
    fs::path image = dir / "disc.iso";
    test::make_iso(root, options).write(image);
    SCOPED_TRACE(c.what);
    auto result = check_copy(image);
    if (!c.error.empty()) {
      EXPECT_ERROR(result, with_path(c.error, image.string()));
      continue;
    }
    EXPECT_OK(result);
    if (result) {
      EXPECT_EQ(*result, (GameCopy{CopyKind::Iso, image, c.version}));
    }
  }
}

// The same PS3_DISC.SFB in a folder copy and in an image: a folder refuses an SFB it can read
// but that names no disc; an image checks only a title it could read.
TEST(CheckCopy, SfbTitleInFoldersAndImages) {
  struct Case {
    const char* what;
    std::string sfb;
    std::string folder_error;  // "" = passes
    std::string image_error;
  };
  // The last two rows separate no title from an empty one. An entry at 1020 with length 9 would
  // end at 1029 in a 1024-byte file, so nothing is read and the image passes. Length 0 reads as an
  // empty string, which counts as a title that was read and is refused in both kinds of copy.
  const Case cases[] = {
      {"the supported disc", test::disc_sfb("BLUS47001"), "", ""},
      {"another region", test::disc_sfb("BLES47001"), other_disc("BLES47001"),
       other_disc("BLES47001")},
      {"not an SFB at all", "not an SFB", kNoId, ""},
      {"an SFB without a TITLE_ID entry", sfb_with(1024, 0, "VERSION", 0x200, 5, "01.00"), kNoId,
       ""},
      {"a TITLE_ID running past the file", sfb_with(1024, 0, "TITLE_ID", 1020, 9, ""), kNoId, ""},
      {"an empty TITLE_ID is read, and names no disc", sfb_with(1024, 0, "TITLE_ID", 0x200, 0, ""),
       kNoId, kNoId},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    test::write_disc_folder(dir / "copy", {});
    test::write_text(dir / "copy" / "PS3_DISC.SFB", c.sfb);
    IsoNode root = test::ps3_tree({});
    // The image gets the same bytes as the folder, so a difference in outcome comes from the kind
    // of copy.
    child_named(root, "PS3_DISC")->data = c.sfb;
    test::make_iso(root).write(dir / "disc.iso");
    for (auto [path, error] :
         {std::pair{dir / "copy", c.folder_error}, std::pair{dir / "disc.iso", c.image_error}}) {
      SCOPED_TRACE(path.filename().string());
      if (error.empty())
        EXPECT_OK(check_copy(path));
      else
        EXPECT_ERROR(check_copy(path), error);
    }
  }
}

TEST(CheckCopy, FilesThatAreNotImages) {
  TempDir dir;
  test::write_text(dir / "notes.iso", "these are my notes\n");
  test::write_text(dir / "empty.iso", "");
  // The volume descriptors begin at sector 16, 16 * 2048 = 32768. That byte is the descriptor's
  // type and the identifier "CD001" starts at 32769, so each edit below spoils one field of an
  // otherwise good image.
  std::string almost = test::make_iso(test::ps3_tree({})).bytes();
  almost[32769] = 'X';  // "CX001"
  test::write_text(dir / "bad-magic.iso", almost);
  // Puts the identifier right again, so that the next file is refused for its type alone.
  almost[32769] = 'C';
  almost[32768] = 2;  // a supplementary descriptor, not the primary one
  test::write_text(dir / "bad-type.iso", almost);
  // Nothing ever opens the other end, so a blocking open for reading would wait forever.
  ASSERT_EQ(::mkfifo((dir / "pipe.iso").c_str(), 0600), 0);  // must not hang the check
  for (const char* name : {"notes.iso", "empty.iso", "bad-magic.iso", "bad-type.iso", "pipe.iso"})
    EXPECT_ERROR(check_copy(dir / name), (dir / name).string() + kNotImage);
}

TEST(CheckCopy, AnUnopenableImageGivesTheSystemError) {
  TempDir dir;
  // A socket file exists, yet open fails on it with ENXIO, even for root. That reaches the branch
  // for a path that is there but can't be opened.
  fs::path socket_path = dir / "disc.iso";
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // strcpy does not check the size of sun_path. The length must be strictly smaller to leave room
  // for the final zero, so a long temp path stops the test here.
  ASSERT_LT(socket_path.string().size(), sizeof addr.sun_path);
  std::strcpy(addr.sun_path, socket_path.c_str());
  // bind is what creates the socket file at that path.
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  EXPECT_ERROR(check_copy(socket_path),
               "Couldn't read " + socket_path.string() + ": No such device or address");
  ::close(fd);
}

TEST(CheckCopy, ReportsThePathAsGiven) {
  TempDir dir;
  test::make_iso(test::ps3_tree({})).write(dir / "disc.iso");
  // The checker must hand back this relative form and not an absolute one, because the path is
  // stored and shown as the user gave it.
  fs::path relative = fs::relative(dir / "disc.iso", fs::current_path());
  auto result = check_copy(relative);
  ASSERT_OK(result);
  EXPECT_EQ(result->path, relative);
  EXPECT_ERROR(check_copy("no/such.iso"), "no/such.iso" + kNotThere);
}

}  // namespace
}  // namespace ec

namespace ec {
namespace {

// The iterator holds a descriptor of its own while it counts. Both readings include it, so it
// cancels out when they are compared.
size_t open_descriptors() {
  size_t n = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator("/proc/self/fd")) ++n;
  return n;
}

TEST(CheckCopy, ClosesTheImageOnEveryPath) {
  TempDir dir;
  // Each image ends the check at another point: a pass, a bad PARAM.SFO, a foreign SFB title, a
  // root without PS3_GAME, and a text file that is no image.
  DiscFiles good, encrypted, other;
  encrypted.param_sfo_bytes = "encrypted";
  other.sfb_title = "BLES47001";
  test::make_iso(test::ps3_tree(good)).write(dir / "good.iso");
  test::make_iso(test::ps3_tree(encrypted)).write(dir / "encrypted.iso");
  test::make_iso(test::ps3_tree(other)).write(dir / "other.iso");
  test::make_iso(IsoNode::dir("", {})).write(dir / "empty.iso");
  test::write_text(dir / "text.iso", "text");
  // Taken after the images are written, so only check_copy can change the count.
  size_t before = open_descriptors();
  for (const char* name : {"good.iso", "encrypted.iso", "other.iso", "empty.iso", "text.iso"})
    (void)check_copy(dir / name);
  EXPECT_EQ(open_descriptors(), before);
}

}  // namespace
}  // namespace ec
