/*
 * Writes a sibling ".tmp" file and renames it over the path, so a failed write leaves the old
 * content in place.
 */
#include "report/replace_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "util/files.h"

namespace ec::report {

Status replace_file(const std::filesystem::path& path, std::string_view bytes) {
  std::filesystem::path tmp = path;
  tmp += ".tmp";
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return fail(os_error(errno));
  int err = 0;
  while (!bytes.empty() && err == 0) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno != EINTR) err = errno;
    // After a short write of 4 of 10 bytes, the next pass sends the other 6.
    if (n > 0) bytes.remove_prefix(static_cast<size_t>(n));
  }
  // A delayed write error can surface at close and must prevent the rename.
  if (::close(fd) != 0 && err == 0) err = errno;
  if (err == 0 && ::rename(tmp.c_str(), path.c_str()) != 0) err = errno;
  if (err == 0) return {};
  ::unlink(tmp.c_str());
  return fail(os_error(err));
}

}  // namespace ec::report
