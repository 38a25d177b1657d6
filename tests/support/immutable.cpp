#include "support/immutable.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace ec::test {

namespace {

// The kernel reads and writes these flags as an int, whatever the ioctl's declared type.
bool change_flag(int fd, int flag, bool on) {
  int flags = 0;
  if (::ioctl(fd, FS_IOC_GETFLAGS, &flags) != 0) return false;
  flags = on ? (flags | flag) : (flags & ~flag);
  return ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
}

}  // namespace

Immutable::Immutable(const std::filesystem::path& path)
    : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK)) {
  set_ = fd_ >= 0 && change_flag(fd_, FS_IMMUTABLE_FL, true);
}

Immutable::~Immutable() {
  if (set_) change_flag(fd_, FS_IMMUTABLE_FL, false);
  if (fd_ >= 0) ::close(fd_);
}

}  // namespace ec::test
