/*
 * Collects byte pieces and hands them back in the order they came. Pieces gather in memory_ until
 * one would pass the bound; to_file then writes what was gathered to a fresh temporary file, and
 * from there on each piece goes to that file. An open fd_ is the mark of that switch, and replay
 * picks its source by it. A failed keep drops everything.
 */
#include "zip/spill.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <new>
#include <utility>

#include "util/files.h"

namespace ec::zip {
namespace fs = std::filesystem;
namespace {

fs::path temp_folder() {
  std::error_code ec;
  fs::path dir = fs::temp_directory_path(ec);
  return ec ? fs::path("/tmp") : dir;
}

// A temporary file already unlinked: it vanishes with its descriptor, even after a crash.
int unnamed_temp() {
  std::string name = (temp_folder() / "ec-zip-XXXXXX").string();
  const int fd = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd >= 0) ::unlink(name.c_str());
  return fd;
}

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    // Interrupted before a byte went out, so the same bytes are tried again; a short write only
    // advances past what was taken.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

void release(std::string& buffer) {
  buffer.clear();
  buffer.shrink_to_fit();
}

}  // namespace

bool Spill::keep(std::string_view piece) {
  // With a bound of 100 and 90 bytes held, a piece of 10 stays in memory and one of 11 opens the
  // file. Once the file is open even tiny pieces go there, which keeps the order.
  if (fd_ < 0 && memory_.size() + piece.size() <= in_memory_) {
    try {
      memory_.append(piece);
      return true;
    } catch (const std::bad_alloc&) {
      drop();
      return false;
    }
  }
  if (to_file(piece)) return true;
  drop();
  return false;
}

bool Spill::to_file(std::string_view piece) {
  if (fd_ < 0) {
    fd_ = unnamed_temp();
    if (fd_ < 0 || !write_all(fd_, memory_)) return false;
    in_file_ = memory_.size();
    release(memory_);
  }
  if (!write_all(fd_, piece)) return false;
  in_file_ += piece.size();
  return true;
}

Status Spill::replay(const Emit& emit, std::string& scratch) const {
  if (fd_ < 0) return memory_.empty() ? Status{} : emit(memory_);
  scratch.resize(kSlice);
  for (uint64_t at = 0; at < in_file_;) {
    // Reading at explicit offsets leaves the descriptor's write position at the end, where to_file
    // appends.
    const ssize_t n = ::pread(fd_, scratch.data(), std::min<uint64_t>(kSlice, in_file_ - at),
                              static_cast<off_t>(at));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(path_error(temp_folder(), errno));
    // The file ended before in_file_ bytes; pread sets no errno for that, so EIO stands in.
    if (n == 0) return fail(path_error(temp_folder(), EIO));
    EC_TRY(emit(std::string_view(scratch.data(), static_cast<size_t>(n))));
    at += static_cast<uint64_t>(n);
  }
  return {};
}

void Spill::drop() {
  release(memory_);
  // Resetting fd_ to -1 lets drop run again, as the destructor does after a failed keep, without
  // closing twice.
  if (fd_ >= 0) ::close(std::exchange(fd_, -1));
  in_file_ = 0;
}

}  // namespace ec::zip
