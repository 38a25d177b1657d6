// Unpacking update packages: the bundle comes out whole; names and links that would reach
// outside it refuse the package.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/expect.h"
#include "support/feed_server.h"
#include "support/temp_dir.h"
#include "update/unpack.h"
#include "util/child.h"

namespace ec {
namespace {

namespace fs = std::filesystem;
using test::dir_member;
using test::file_member;
using test::link_member;
using test::TarMember;
using test::TempDir;

// The bundle folder's name, spaces included. The error texts in HostileMembersRefuseThePackage
// spell it out again, so a renamed bundle needs both places changed.
const std::string B = "Ember Crown Launcher.app";

// bundle_member() gives back a member's cleaned-up path, or nullopt when the package must be
// refused. A leading "./", a doubled slash, an inner "/./" and a closing slash are dropped, so B +
// "//Contents/./Info.plist" becomes B + "/Contents/Info.plist". The first component has to equal
// the bundle's name in full: "Ember Crown Launcher.app.bak/x" shares the beginning and is still
// refused.
TEST(BundleMember, NamesInsideTheBundleOnly) {
  struct Case {
    std::string name;
    std::optional<std::string> member;
  };
  const Case cases[] = {
      {B, B},
      {B + "/", B},
      {"./" + B + "/Contents/MacOS/x", B + "/Contents/MacOS/x"},
      {B + "//Contents/./Info.plist", B + "/Contents/Info.plist"},
      {"/" + B + "/Contents", std::nullopt},
      {B + "/../evil", std::nullopt},
      {B + "/Contents/../../evil", std::nullopt},
      {"../" + B, std::nullopt},
      {"Other.app/Contents", std::nullopt},
      {"Ember Crown Launcher.app.bak/x", std::nullopt},
      {"", std::nullopt},
      {".", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(bundle_member(c.name), c.member) << c.name;
}

// A link's target is read from the folder that holds the link, not from the bundle's root. For
// Contents/MacOS/root, "../.." climbs from MacOS to Contents to the bundle itself, which is still
// inside; one more ".." for Contents/MacOS/up reaches the staging folder and is refused. An
// absolute or an empty target is refused as well.
TEST(BundleMember, LinksStayInside) {
  struct Case {
    std::string member;
    std::string target;
    bool inside;
  };
  const Case cases[] = {
      {B + "/Contents/Frameworks/F.framework/Versions/Current", "A", true},
      {B + "/Contents/Frameworks/F.framework/F", "Versions/Current/F", true},
      {B + "/Contents/MacOS/tool", "../Resources/tool", true},
      {B + "/Contents/MacOS/root", "../..", true},
      {B + "/Contents/MacOS/up", "../../..", false},
      {B + "/Contents/x", "../../etc/passwd", false},
      {B + "/Contents/x", "/etc", false},
      {B + "/Contents/x", "", false},
      {B + "/Contents/x", "a/../..", false},  // ".." after a name could climb out of a link
      {B + "/Contents/x", "./a/./b", true},
      {B, "Contents", false},  // the bundle itself is never a link
  };
  for (const auto& c : cases)
    EXPECT_EQ(link_stays_inside(c.member, c.target), c.inside) << c.member << " -> " << c.target;
}

// A temporary folder with the package at its top and the destination two levels down. `t` has to
// stay the first member, since `package` and `into` are built from it and members are initialised
// in the order of their declaration.
struct Unpack : ::testing::Test {
  TempDir t;
  fs::path package = t / "package.tar.gz";
  fs::path into = t / "staging/new";
  void SetUp() override { fs::create_directories(into); }
  // Nothing but the staging folder's own files was written: no file next to it or above it.
  void expect_nothing_outside() {
    // The iterator does not follow links to folders, so a link that was unpacked is listed itself
    // but what it points at is not walked.
    for (const auto& e : fs::recursive_directory_iterator(t.path())) {
      auto rel = e.path().lexically_relative(t.path()).string();
      // Names starting with "p" are the archives the tests themselves put here: package.tar.gz,
      // p.tar.gz and plain.tar.
      EXPECT_TRUE(rel.starts_with("p") || rel.starts_with("staging")) << rel;
    }
  }
};

TEST_F(Unpack, ABundleComesOutWhole) {
  // Contents/MacOS and Contents/Versions/A have no folder member of their own, so unpacking has to
  // create missing parents. The last member is a hard link (the `true`): its target is a path from
  // the archive's root, unlike the symbolic link's "A", and the file it names has to come before
  // it in the archive.
  test::make_tar_gz(package,
                    {
                        dir_member(B),
                        dir_member(B + "/Contents"),
                        file_member(B + "/Contents/MacOS/launcher", "#!/bin/sh\n", 04755),
                        file_member(B + "/Contents/Info.plist", "<plist/>", 0644),
                        file_member(B + "/Contents/Versions/A/lib", "lib", 0644),
                        link_member(B + "/Contents/Versions/Current", "A"),
                        link_member(B + "/Contents/lib", B + "/Contents/Versions/A/lib", true),
                    });
  int members = 0;
  // The callback runs once for each member, whatever its kind: two folders, three files and two
  // links make seven.
  ASSERT_OK(unpack_package(package, into, [&] { ++members; }));
  EXPECT_EQ(members, 7);
  const fs::path bundle = into / B;
  EXPECT_EQ(test::read_text(bundle / "Contents/MacOS/launcher"), "#!/bin/sh\n");
  struct stat st {};
  ASSERT_EQ(::stat((bundle / "Contents/MacOS/launcher").c_str(), &st), 0);
  EXPECT_TRUE(st.st_mode & S_IXUSR);
  EXPECT_FALSE(st.st_mode & S_ISUID);  // never restored
  EXPECT_EQ(fs::read_symlink(bundle / "Contents/Versions/Current"), "A");
  // Reading through Current shows that the link resolves to the unpacked folder A, not just that
  // its text is right.
  EXPECT_EQ(test::read_text(bundle / "Contents/Versions/Current/lib"), "lib");
  // Two names for one file: the hard link was restored as a link, not as a second copy of the
  // bytes.
  EXPECT_EQ(fs::hard_link_count(bundle / "Contents/lib"), 2u);
  expect_nothing_outside();
}

// Each refusal quotes the member's name as the archive stores it, not the cleaned-up path, and
// tells a bad name ("lies outside") from a bad link target ("links outside"). The first case puts
// a good member before the bad one, so a package is refused even after a good start.
TEST_F(Unpack, HostileMembersRefuseThePackage) {
  struct Case {
    std::vector<TarMember> members;
    std::string error;
  };
  const std::string refused = "the update package is refused: ";
  const Case cases[] = {
      {{file_member(B + "/Contents/x", "x"), file_member(B + "/../../evil", "evil")},
       refused + B + "/../../evil lies outside Ember Crown Launcher.app"},
      {{file_member("../evil", "evil")}, refused + "../evil lies outside Ember Crown Launcher.app"},
      {{file_member("/tmp/evil", "evil")},
       refused + "/tmp/evil lies outside Ember Crown Launcher.app"},
      {{link_member(B + "/Contents/etc", "/etc")},
       refused + B + "/Contents/etc links outside Ember Crown Launcher.app"},
      {{link_member(B + "/Contents/up", "../../..")},
       refused + B + "/Contents/up links outside Ember Crown Launcher.app"},
      {{link_member(B + "/Contents/h", "../outside", true)},
       refused + B + "/Contents/h links outside Ember Crown Launcher.app"},
      {{file_member("Other.app/Contents/x", "x")},
       refused + "Other.app/Contents/x lies outside Ember Crown Launcher.app"},
  };
  for (const auto& c : cases) {
    // Each case starts with an empty destination, so files from the case before cannot affect it.
    fs::remove_all(into);
    fs::create_directories(into);
    test::make_tar_gz(package, c.members);
    EXPECT_ERROR(unpack_package(package, into), c.error);
    expect_nothing_outside();
  }
}

TEST_F(Unpack, WritingThroughAnInsideLinkIsRefused) {
  // The link itself stays inside, but a later member would be written through it.
  test::make_tar_gz(package,
                    {link_member(B + "/Contents/l", "."), file_member(B + "/Contents/l/x", "x")});
  // "l" points at Contents itself, so l/x would land at Contents/x, within the bundle. It is
  // refused all the same, which means checking names and targets one by one is not enough; the
  // path being written must not pass through a link. Only the refusal is checked, not its wording.
  auto unpacked = unpack_package(package, into);
  EXPECT_FALSE(unpacked);
  expect_nothing_outside();
}

// Four damaged or unsuitable packages in turn, all written to the same package path. The error
// tells them apart where it can: unreadable, not compressed, cut short, or without members.
TEST_F(Unpack, OnlyGzipCompressedTars) {
  test::write_text(package, "this is not a tar");
  EXPECT_ERROR(unpack_package(package, into),
               "the update package is not a gzip-compressed tar: Unrecognized archive format");
  // A plain tar of a good bundle is still refused.
  test::make_tar_gz(t / "p.tar.gz", {file_member(B + "/Contents/x", "x")});
  fs::rename(t / "p.tar.gz", t / "plain.tar.gz");
  // gzip -d replaces plain.tar.gz with plain.tar. Renamed to package.tar.gz, the plain tar then
  // carries a gzip name, so the refusal has to come from the content and not from the file's
  // extension.
  auto gunzip = run_captured(ChildCommand{{"gzip", "-d", (t / "plain.tar.gz").string()}, {}, {}});
  ASSERT_TRUE(gunzip && gunzip->status == 0);
  fs::rename(t / "plain.tar", package);
  EXPECT_ERROR(unpack_package(package, into), "the update package is not a gzip-compressed tar");
  // A gzip stream that ends early.
  test::make_tar_gz(t / "p.tar.gz", {file_member(B + "/Contents/x", std::string(1 << 20, 'x'))});
  // Half of the compressed bytes are kept, so the stream begins as a proper gzip tar and breaks
  // off before its end.
  std::string bytes = test::read_text(t / "p.tar.gz");
  test::write_text(package, bytes.substr(0, bytes.size() / 2));
  fs::remove_all(into);
  fs::create_directories(into);
  auto truncated = unpack_package(package, into);
  ASSERT_FALSE(truncated);
  // Only the common beginning of the message is compared, so the test does not depend on the point
  // at which reading fails.
  EXPECT_TRUE(truncated.error().starts_with("the update package is")) << truncated.error();
  // An archive with no member.
  test::make_tar_gz(package, {});
  // A valid archive with nothing in it is an error; otherwise the caller would take an unpack that
  // produced no bundle for a success.
  EXPECT_ERROR(unpack_package(package, into), "the update package is empty");
}

}  // namespace
}  // namespace ec
