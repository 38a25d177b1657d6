#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support/expect.h"
#include "support/temp_dir.h"
#include "util/files.h"

namespace ec {
namespace {
namespace fs = std::filesystem;

TEST(WriteAtomic, ReplacesWholeFileAndLeavesNoTemporary) {
  test::TempDir dir;
  auto path = dir / "a.json";
  test::write_text(path, "old");
  ASSERT_OK(write_atomic(path, "new content"));
  EXPECT_EQ(test::read_text(path), "new content");
  EXPECT_FALSE(fs::exists(dir / "a.json.tmp"));
}

TEST(WriteAtomic, FailureKeepsTheOldFileAndNamesThePath) {
  if (::geteuid() == 0) GTEST_SKIP() << "root ignores folder permissions";
  test::TempDir dir;
  auto path = dir / "a.json";
  test::write_text(path, "old");
  ::chmod(dir.path().c_str(), 0555);
  EXPECT_ERROR(write_atomic(path, "new"), (dir / "a.json.tmp").string() + ": Permission denied");
  ::chmod(dir.path().c_str(), 0755);
  EXPECT_EQ(test::read_text(path), "old");
}

TEST(WriteAtomic, RenameOntoAFolderFailsAndKeepsIt) {
  test::TempDir dir;
  fs::create_directories(dir / "target/inside");
  auto r = write_atomic(dir / "target", "x");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().rfind((dir / "target").string() + ": ", 0), 0u) << r.error();
  EXPECT_TRUE(fs::is_directory(dir / "target/inside"));
}

TEST(ReadFile, ErrorNamesThePath) {
  test::TempDir dir;
  EXPECT_ERROR(read_file(dir / "none"), (dir / "none").string() + ": No such file or directory");
}

}  // namespace
}  // namespace ec
