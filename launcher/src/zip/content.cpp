#include "zip/content.h"

#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <limits>
#include <utility>

#include "util/files.h"
#include "util/text.h"

namespace ec::zip {

Content::Content(Content&& other) noexcept
    : bytes_(other.bytes_), fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)) {}

Content& Content::operator=(Content&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    bytes_ = other.bytes_;
    fd_ = std::exchange(other.fd_, -1);
    path_ = std::move(other.path_);
  }
  return *this;
}

Content::~Content() {
  if (fd_ >= 0) ::close(fd_);
}

Result<std::string_view> Content::slice(uint64_t at, std::string& scratch) const {
  if (fd_ < 0) {
    if (at >= bytes_.size()) return std::string_view();
    return bytes_.substr(static_cast<size_t>(at), kSlice);
  }
  // A read may return less than asked though the file goes on; the slice is filled regardless,
  // so that every reading of the same file cuts it the same way.
  scratch.resize(kSlice);
  size_t got = 0;
  while (got < kSlice) {
    const ssize_t r =
        ::pread(fd_, scratch.data() + got, kSlice - got, static_cast<off_t>(at + got));
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return fail(path_error(path_, errno));
    if (r == 0) break;
    got += static_cast<size_t>(r);
  }
  return std::string_view(scratch.data(), got);
}

std::string Content::changed() const { return s(path_) + ": changed while being archived"; }

namespace {

Bytef* bytes_of(std::string_view v) {
  return reinterpret_cast<Bytef*>(const_cast<char*>(v.data()));
}

// Calls `each` on the content's slices, up to `max_size` bytes in all, keeping the CRC and size.
template <class Each>
Result<Digest> read_slices(const Content& content, uint64_t max_size, Scratch& scratch, Each each) {
  Digest d;
  for (;;) {
    auto piece = content.slice(d.size, scratch.in);
    if (!piece) return fail(piece.error());
    std::string_view p = *piece;
    // A short slice is the content's end; so is the size wanted. Either way the last slice is
    // the same each time unchanged content is read.
    bool last = p.size() < kSlice;
    if (p.size() > max_size - d.size) {
      p = p.substr(0, static_cast<size_t>(max_size - d.size));
      last = true;
    }
    // (zlib answers a null buffer with the initial CRC, whatever CRC it was given)
    if (!p.empty()) d.crc = static_cast<uint32_t>(crc32_z(d.crc, bytes_of(p), p.size()));
    d.size += p.size();
    EC_TRY(each(p, last, d));
    if (last) return d;
  }
}

}  // namespace

Result<Digest> deflate_content(const Content& content, uint64_t max_size, const Emit& emit,
                               Scratch& scratch) {
  z_stream z{};
  if (deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    // Without a deflate stream the content can only be stored: it is only measured.
    auto measured = read_slices(content, max_size, scratch,
                                [](std::string_view, bool, Digest&) -> Status { return {}; });
    if (measured) measured->packed = std::numeric_limits<uint64_t>::max();
    return measured;
  }
  scratch.out.resize(kSlice);
  auto digest = read_slices(
      content, max_size, scratch, [&](std::string_view p, bool last, Digest& d) -> Status {
        z.next_in = bytes_of(p);
        z.avail_in = static_cast<uInt>(p.size());
        const int flush = last ? Z_FINISH : Z_NO_FLUSH;
        int rc = Z_OK;
        do {
          z.next_out = reinterpret_cast<Bytef*>(scratch.out.data());
          z.avail_out = static_cast<uInt>(scratch.out.size());
          rc = deflate(&z, flush);
          const size_t made = scratch.out.size() - z.avail_out;
          d.packed += made;
          if (made > 0) EC_TRY(emit(std::string_view(scratch.out.data(), made)));
        } while (z.avail_out == 0 || (last && rc != Z_STREAM_END && rc != Z_STREAM_ERROR));
        if (rc == Z_STREAM_ERROR) return fail("deflate failed");
        return {};
      });
  deflateEnd(&z);
  return digest;
}

Result<Digest> copy_content(const Content& content, uint64_t max_size, const Emit& emit,
                            Scratch& scratch) {
  return read_slices(content, max_size, scratch, [&](std::string_view p, bool, Digest&) -> Status {
    if (!p.empty()) EC_TRY(emit(p));
    return {};
  });
}

}  // namespace ec::zip
