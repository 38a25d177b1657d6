#include "report/folder_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <thread>
#include <utility>

namespace ec::report {
namespace {

// How often a waiting taker asks again: flock itself has no deadline.
constexpr std::chrono::milliseconds kAskEvery(20);

}  // namespace

Result<FolderLock> FolderLock::take(const std::filesystem::path& folder,
                                    std::chrono::milliseconds patience) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return FolderLock(-1);
  FolderLock lock(fd);
  const auto deadline = std::chrono::steady_clock::now() + patience;
  for (;;) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return lock;
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) return FolderLock(-1);  // closes fd: not lockable, not locked
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return fail(std::string(kBeingPacked));
    std::this_thread::sleep_for(
        std::min<std::chrono::steady_clock::duration>(kAskEvery, deadline - now));
  }
}

FolderLock::FolderLock(FolderLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

FolderLock::~FolderLock() {
  if (fd_ >= 0) ::close(fd_);  // closing releases the lock
}

}  // namespace ec::report
