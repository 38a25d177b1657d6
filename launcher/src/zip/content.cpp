/*
 * Passes content to an emit callback, in one piece from memory or in pieces of up to 256 KiB from
 * a descriptor, while totalling its CRC-32 and size. When reading, the size counted so far is also
 * the next offset. Content owns its descriptor: a move hands it over and leaves -1 behind, so it
 * is closed once.
 */
#include "zip/content.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <utility>

#include "util/files.h"
#include "util/text.h"
#include "zip/block.h"

namespace ec::zip {

Content::Content(Content&& other) noexcept
    : bytes_(other.bytes_), fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)) {}

Content& Content::operator=(Content&& other) noexcept {
  if (this != &other) {
    close();
    bytes_ = other.bytes_;
    fd_ = std::exchange(other.fd_, -1);
    path_ = std::move(other.path_);
  }
  return *this;
}

Content::~Content() { close(); }

void Content::close() {
  if (fd_ >= 0) ::close(std::exchange(fd_, -1));
}

Result<size_t> Content::read(uint64_t at, char* into, size_t len) const {
  // A read may return less than asked though the file goes on: only an empty one is its end.
  size_t got = 0;
  while (got < len) {
    // pread takes its offset as an argument, so the descriptor's own position is neither used nor
    // moved.
    const ssize_t r = ::pread(fd_, into + got, len - got, static_cast<off_t>(at + got));
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return fail(path_error(path_, errno));
    if (r == 0) break;
    got += static_cast<size_t>(r);
  }
  return got;
}

std::string Content::changed() const { return s(path_) + ": changed while being archived"; }

Result<Digest> copy_content(const Content& content, uint64_t max_size, const Emit& emit,
                            std::string& scratch) {
  constexpr size_t kPiece = 256 << 10;
  Digest d;
  if (content.in_memory()) {
    const std::string_view bytes = content.bytes().substr(0, max_size);
    d = {crc_of(bytes), bytes.size()};
    if (!bytes.empty()) EC_TRY(emit(bytes));
    return d;
  }
  for (;;) {
    // Never asks past max_size: with 300 KiB allowed, the pieces are 256 KiB and then 44 KiB.
    const size_t want = static_cast<size_t>(std::min<uint64_t>(kPiece, max_size - d.size));
    std::optional<std::string> error;
    overwrite(scratch, want, [&](char* p, size_t n) -> size_t {
      auto got = content.read(d.size, p, n);
      if (got) return *got;
      error = got.error();
      return 0;
    });
    if (error) return fail(*error);
    if (scratch.empty()) return d;
    d.crc = crc_of(scratch, d.crc);
    d.size += scratch.size();
    EC_TRY(emit(scratch));
    // Content::read comes up short only at the end of the file, so a short piece is the last.
    if (scratch.size() < want || d.size == max_size) return d;
  }
}

}  // namespace ec::zip
