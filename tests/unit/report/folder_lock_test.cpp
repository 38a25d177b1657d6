#include "report/folder_lock.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <future>

#include "fixtures.h"
#include "support/expect.h"
#include "support/temp_dir.h"

namespace ec::report {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ec::test::TempDir;

using fixtures::kBeingPacked;

TEST(FolderLock, OneHolderAtATimeAndAWaitEndsAtItsDeadline) {
  TempDir tmp;
  const fs::path folder = tmp / "s";
  fs::create_directories(folder);
  {
    auto first = FolderLock::take(folder, 0ms);
    ASSERT_OK(first);
    EXPECT_ERROR(FolderLock::take(folder, 0ms), kBeingPacked);
    EXPECT_ERROR(FolderLock::take(folder, 30ms), kBeingPacked);
  }
  ASSERT_OK(FolderLock::take(folder, 0ms));  // released with its holder

  // Another launcher's lock: a waiter within its deadline gets the folder once that one lets go.
  const int other = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_EQ(::flock(other, LOCK_EX), 0);
  EXPECT_ERROR(FolderLock::take(folder, 0ms), kBeingPacked);
  auto waiter = std::async(std::launch::async, [&] { return FolderLock::take(folder, 600s); });
  ::close(other);
  EXPECT_OK(waiter.get());
}

TEST(FolderLock, AFolderThatCannotBeOpenedIsNotLocked) {
  TempDir tmp;
  EXPECT_OK(FolderLock::take(tmp / "gone", 0ms));  // what the holder does next fails on its own
}

}  // namespace
}  // namespace ec::report
