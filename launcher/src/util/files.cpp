/*
 * Turns errno values and error codes into messages that name the path, and reads and writes whole
 * files on raw descriptors. The atomic write goes through a temporary file in a fixed order:
 * write, fsync, close, rename, keeping the first error. UniqueFd holds one descriptor, with -1
 * standing for none.
 */
#include "util/files.h"

#include <algorithm>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "util/text.h"

namespace ec {
namespace fs = std::filesystem;

std::string os_error(int err) { return std::strerror(err); }

std::string path_error(const fs::path& path, int err) { return s(path) + ": " + os_error(err); }

std::string path_error(const fs::path& path, const std::error_code& ec) {
  // Only in these two categories is the value an errno that os_error can describe; others number
  // their errors their own way.
  return ec.category() == std::system_category() || ec.category() == std::generic_category()
             ? path_error(path, ec.value())
             : s(path) + ": " + ec.message();
}

namespace {

Status write_all(int fd, std::string_view bytes, const fs::path& path) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(path_error(path, errno));
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

}  // namespace

Status write_atomic(const fs::path& path, std::string_view bytes, const fs::path& tmp) {
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return fail(path_error(tmp, errno));
  Status written = write_all(fd, bytes, tmp);
  // The data must reach the disk before the rename, or a crash could leave the final name on an
  // incomplete file.
  if (written && ::fsync(fd) != 0) written = fail(path_error(tmp, errno));
  // Closes even after a failure, so the descriptor is not leaked; its error counts only if nothing
  // failed earlier.
  if (::close(fd) != 0 && written) written = fail(path_error(tmp, errno));
  if (!written) {
    ::unlink(tmp.c_str());
    return written;
  }
  if (::rename(tmp.c_str(), path.c_str()) != 0) return fail(path_error(path, errno));
  return {};
}

Status write_atomic(const fs::path& path, std::string_view bytes) {
  fs::path tmp = path;
  tmp += ".tmp";
  return write_atomic(path, bytes, tmp);
}

bool is_file(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

bool is_dir(const fs::path& path) {
  std::error_code ec;
  return fs::is_directory(path, ec);
}

bool path_exists(const fs::path& path) {
  std::error_code ec;
  return fs::exists(path, ec);
}

Result<std::string> read_file(const fs::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(path_error(path, errno));
  // Read straight into a buffer of the file's size (one byte more, so that the read that meets
  // the end needs no larger one): a large file, a disc's art, is then neither copied nor grown
  // step by step. Files that give no size (those under /proc) grow from 64 KiB.
  struct stat st {};
  const size_t first = ::fstat(fd, &st) == 0 && st.st_size > 0 ? size_t(st.st_size) + 1 : 65536;
  std::string out;
  size_t used = 0;
  for (;;) {
    // A 100-byte file starts with a buffer of 101: one read takes 100 and the next meets the end
    // in the spare byte. If the file has grown meanwhile, 101 becomes 202.
    if (used == out.size()) out.resize(std::max(first, out.size() * 2));
    ssize_t n = ::read(fd, out.data() + used, out.size() - used);
    if (n < 0) {
      if (errno == EINTR) continue;
      // The close below may overwrite errno, so it is saved first.
      int err = errno;
      ::close(fd);
      return fail(path_error(path, err));
    }
    if (n == 0) break;
    used += static_cast<size_t>(n);
  }
  ::close(fd);
  out.resize(used);
  return out;
}

UniqueFd::~UniqueFd() {
  if (fd_ >= 0) ::close(fd_);
}

UniqueFd::UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

int UniqueFd::close() {
  if (fd_ < 0) return 0;
  // fd_ becomes -1 even when the close fails, so the destructor does not close the same number
  // again.
  const int r = ::close(std::exchange(fd_, -1));
  return r == 0 ? 0 : errno;
}

}  // namespace ec
