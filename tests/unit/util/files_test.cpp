/*
 * Checks write_atomic() and read_file() on real files. A write goes to a file named like the
 * target plus ".tmp", which is then renamed over the target, so a failure at either step leaves
 * what was there before. Reads are compared byte for byte, including a file whose size is not
 * known in advance. Errors begin with the path of the step that failed, which for a write can be
 * the temporary's.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>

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
  // A folder without write permission stops the temporary from being created, so the message names
  // a.json.tmp and the old file is never touched.
  EXPECT_ERROR(write_atomic(path, "new"), (dir / "a.json.tmp").string() + ": Permission denied");
  ::chmod(dir.path().c_str(), 0755);
  EXPECT_EQ(test::read_text(path), "old");
}

TEST(WriteAtomic, RenameOntoAFolderFailsAndKeepsIt) {
  test::TempDir dir;
  // A file cannot be renamed over a folder. The temporary can be written this time, so the error
  // names the target itself.
  fs::create_directories(dir / "target/inside");
  auto r = write_atomic(dir / "target", "x");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().rfind((dir / "target").string() + ": ", 0), 0u) << r.error();
  EXPECT_TRUE(fs::is_directory(dir / "target/inside"));
}

// Sizes about the first buffer and its doublings, bytes of every value (NULs too).
TEST(ReadFile, GivesEveryByteOfFilesOfAnySize) {
  test::TempDir dir;
  for (size_t size : {size_t{0}, size_t{1}, size_t{65535}, size_t{65536}, size_t{65537},
                      size_t{(3u << 20) + 7}}) {
    std::string bytes(size, '\0');
    // The step of 7 runs through all 256 byte values, and i / 251 shifts the pattern as it goes
    // on, so a block read twice or put in the wrong place shows up. At i = 251 the sum is 1758,
    // which gives 222.
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 7 + i / 251) & 0xff);
    const auto path = dir / ("f" + std::to_string(size));
    test::write_text(path, bytes);
    auto read = read_file(path);
    ASSERT_OK(read);
    // Compared outside EXPECT_EQ so that a mismatch does not print megabytes of bytes.
    EXPECT_TRUE(*read == bytes) << size << " bytes: got " << read->size();
  }
}

// Files under /proc report no size; they are read to their end all the same.
TEST(ReadFile, ReadsAFileThatGivesNoSize) {
  std::ifstream in("/proc/self/environ", std::ios::binary);
  const std::string expected{std::istreambuf_iterator<char>(in), {}};
  auto read = read_file("/proc/self/environ");
  ASSERT_OK(read);
  // Without this, two empty reads would pass as equal.
  EXPECT_FALSE(expected.empty());
  EXPECT_TRUE(*read == expected) << "got " << read->size() << " of " << expected.size();
}

TEST(ReadFile, ErrorNamesThePath) {
  test::TempDir dir;
  EXPECT_ERROR(read_file(dir / "none"), (dir / "none").string() + ": No such file or directory");
}

}  // namespace
}  // namespace ec
