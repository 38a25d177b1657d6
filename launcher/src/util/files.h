#pragma once
// File helpers: OS error texts and atomic writes.

#include <filesystem>
#include <string>
#include <string_view>

#include "util/result.h"

namespace ec {

// The OS's own description of an errno value ("Permission denied").
std::string os_error(int err);

// "{path}: {error}" with the path as lossy UTF-8 and the OS's description of errno `err`.
std::string path_error(const std::filesystem::path& path, int err);
std::string path_error(const std::filesystem::path& path, const std::error_code& ec);

// Writes the bytes to `tmp` (replacing it), flushes them to disk, then renames `tmp` over
// `path`, so a reader sees either the old file or the whole new one. On a failed write the
// temporary file is removed; the error reads "{path}: {error}" for the file that failed.
Status write_atomic(const std::filesystem::path& path, std::string_view bytes,
                    const std::filesystem::path& tmp);

// The same with the temporary name "{path}.tmp".
Status write_atomic(const std::filesystem::path& path, std::string_view bytes);

// Whether the path is a regular file, a folder, or anything at all (following links); a path
// that cannot be examined counts as none of them.
bool is_file(const std::filesystem::path& path);
bool is_dir(const std::filesystem::path& path);
bool path_exists(const std::filesystem::path& path);

// An open file descriptor, closed when it goes out of scope.
class UniqueFd {
 public:
  explicit UniqueFd(int fd = -1) : fd_(fd) {}
  ~UniqueFd();
  UniqueFd(UniqueFd&& other) noexcept;
  UniqueFd& operator=(UniqueFd&& other) noexcept;
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  int get() const { return fd_; }
  bool ok() const { return fd_ >= 0; }
  // Closes now: 0, or the errno of a failed close (a write may only fail there).
  int close();

 private:
  int fd_;
};

// Reads a whole file; the error reads "{path}: {error}".
Result<std::string> read_file(const std::filesystem::path& path);

}  // namespace ec
