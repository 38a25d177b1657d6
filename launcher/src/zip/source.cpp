/*
 * Supplies archive bytes from memory or from an open file. State::bytes checks the range and calls
 * view: the buffer version returns a slice of the original bytes, while the file version uses the
 * base method, which fills the caller's scratch through read_at. Nothing here checks offsets
 * again, so callers must keep them within the size.
 */
#include "zip/source.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "util/files.h"
#include "util/text.h"

namespace ec::zip {
namespace fs = std::filesystem;

Result<std::string_view> Source::view(uint64_t at, size_t len, std::string& scratch) const {
  std::optional<std::string> error;
  // The callback can return only a count, so a read error leaves through `error`. The view
  // returned points into `scratch` and lasts until that changes.
  overwrite(scratch, len, [&](char* p, size_t n) -> size_t {
    auto got = read_at(at, n, p);
    if (got) return *got;
    error = got.error();
    return 0;
  });
  if (error) return fail(*error);
  return std::string_view(scratch);
}

namespace {

class BufferSource : public Source {
 public:
  explicit BufferSource(std::string_view bytes) : bytes_(bytes) {}
  uint64_t size() const override { return bytes_.size(); }
  Result<size_t> read_at(uint64_t at, size_t len, char* into) const override {
    std::memcpy(into, bytes_.data() + at, len);
    return len;
  }
  Result<std::string_view> view(uint64_t at, size_t len, std::string&) const override {
    return bytes_.substr(static_cast<size_t>(at), len);
  }

 private:
  std::string_view bytes_;
};

class FileSource : public Source {
 public:
  FileSource(int fd, uint64_t size, const fs::path& path) : fd_(fd), size_(size), path_(path) {}
  FileSource(const FileSource&) = delete;
  FileSource& operator=(const FileSource&) = delete;
  ~FileSource() override { ::close(fd_); }
  uint64_t size() const override { return size_; }
  // Positional reads, so members can be read from several threads at once.
  Result<size_t> read_at(uint64_t at, size_t len, char* into) const override {
    size_t got = 0;
    // pread may return fewer bytes than asked; 0 means the file now ends sooner, and the short
    // count makes State::bytes report a damaged archive.
    while (got < len) {
      const ssize_t r = ::pread(fd_, into + got, len - got, static_cast<off_t>(at + got));
      if (r < 0 && errno == EINTR) continue;
      if (r < 0) return fail(path_error(path_, errno));
      if (r == 0) break;
      got += static_cast<size_t>(r);
    }
    return got;
  }

 private:
  int fd_;
  uint64_t size_;
  fs::path path_;
};

}  // namespace

std::unique_ptr<Source> buffer_source(std::string_view bytes) {
  return std::make_unique<BufferSource>(bytes);
}

Result<std::unique_ptr<Source>> file_source(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(path_error(path, errno));
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    // Saved because close may change errno.
    const int err = errno;
    ::close(fd);
    return fail(path_error(path, err));
  }
  // The size is fixed here; growth after opening goes unseen.
  return std::make_unique<FileSource>(fd, static_cast<uint64_t>(st.st_size), path);
}

}  // namespace ec::zip
