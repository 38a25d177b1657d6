/*
 * Implements the two destinations behind Output: a file built under a temporary name, and a
 * string. In the file version, bytes before `flushed_` are in the file and the rest wait in
 * `buffer_`, so patch and cut first work out on which side an offset falls. The target path is
 * touched only by the rename in commit; a failed commit, a discard or destruction before commit
 * removes the partial file.
 */
#include "zip/output.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include "util/files.h"
#include "zip/zip.h"

namespace ec::zip {
namespace fs = std::filesystem;
namespace {

// Small records gather here; large pieces go straight to the file.
constexpr size_t kBuffer = 256 << 10;

class PartialFile : public Output {
 public:
  PartialFile(int fd, fs::path target, fs::path partial)
      : fd_(fd), target_(std::move(target)), partial_(std::move(partial)) {
    buffer_.reserve(kBuffer);
  }
  PartialFile(const PartialFile&) = delete;
  PartialFile& operator=(const PartialFile&) = delete;
  ~PartialFile() override {
    if (!committed_) discard();
  }

  Status patch(uint64_t at, std::string_view bytes) override {
    // The part already in the file is written there, the rest into the buffer.
    if (at < flushed_) {
      // With 100 bytes flushed, 10 bytes patched at 96 put 4 in the file; the other 6 start at
      // buffer offset 0.
      const size_t in_file = static_cast<size_t>(std::min<uint64_t>(bytes.size(), flushed_ - at));
      EC_TRY(write_at(at, bytes.substr(0, in_file)));
      bytes.remove_prefix(in_file);
      at += in_file;
    }
    if (!bytes.empty()) buffer_.replace(static_cast<size_t>(at - flushed_), bytes.size(), bytes);
    return {};
  }

  Status commit() override {
    // The order matters: the whole archive must be in the file before it is cut to size and
    // synced, and synced before the rename shows it under the target name.
    Status done = flush();
    // Bytes written past the end before a rewind must not stay behind.
    if (done && rewound_ && ::ftruncate(fd_, static_cast<off_t>(size())) != 0)
      done = fail(path_error(partial_, errno));
    if (done && ::fsync(fd_) != 0) done = fail(path_error(partial_, errno));
    // Closed even after an earlier failure, whose error is kept; the -1 stops discard from closing
    // it again.
    if (::close(std::exchange(fd_, -1)) != 0 && done) done = fail(path_error(partial_, errno));
    if (done && ::rename(partial_.c_str(), target_.c_str()) != 0)
      done = fail(path_error(target_, errno));
    if (!done) discard();
    committed_ = done.has_value();
    return done;
  }

  void discard() override {
    if (fd_ >= 0) ::close(std::exchange(fd_, -1));
    // `removed_` limits the unlink to once, so a later call or the destructor cannot remove a
    // newer file of the same name.
    if (!removed_ && !committed_) ::unlink(partial_.c_str());
    removed_ = true;
  }

  std::string& bytes() override { return buffer_; }

 protected:
  Status write(std::string_view bytes) override {
    // Flushing first keeps the bytes in order: when a large piece bypasses the buffer below, the
    // buffer is empty.
    if (buffer_.size() + bytes.size() > kBuffer) EC_TRY(flush());
    if (bytes.size() >= kBuffer) return write_on(bytes);
    buffer_.append(bytes);
    return {};
  }

  Status cut(uint64_t at) override {
    if (at >= flushed_) {
      buffer_.resize(static_cast<size_t>(at - flushed_));
    } else {
      buffer_.clear();
      // The file keeps its old length for now; later writes go over it and commit truncates what
      // remains.
      flushed_ = at;
      rewound_ = true;
    }
    return {};
  }

 private:
  Status flush() {
    Status done = write_on(buffer_);
    buffer_.clear();
    return done;
  }

  // Appends to what is in the file.
  Status write_on(std::string_view bytes) {
    EC_TRY(write_at(flushed_, bytes));
    flushed_ += bytes.size();
    return {};
  }

  Status write_at(uint64_t at, std::string_view bytes) {
    while (!bytes.empty()) {
      // Naming the offset lets patch write earlier bytes without moving where appends go; after a
      // short write the loop continues with the rest.
      const ssize_t n = ::pwrite(fd_, bytes.data(), bytes.size(), static_cast<off_t>(at));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return fail(path_error(partial_, errno));
      bytes.remove_prefix(static_cast<size_t>(n));
      at += static_cast<uint64_t>(n);
    }
    return {};
  }

  int fd_;
  fs::path target_;
  fs::path partial_;
  std::string buffer_;    // the bytes from `flushed_` on
  uint64_t flushed_ = 0;  // bytes in the file before the buffer
  bool rewound_ = false;
  bool committed_ = false;
  bool removed_ = false;
};

class StringOutput : public Output {
 public:
  Status patch(uint64_t at, std::string_view bytes) override {
    bytes_.replace(static_cast<size_t>(at), bytes.size(), bytes);
    return {};
  }
  Status commit() override { return {}; }
  void discard() override { bytes_.clear(); }
  std::string& bytes() override { return bytes_; }

 protected:
  Status write(std::string_view bytes) override {
    bytes_.append(bytes);
    return {};
  }
  Status cut(uint64_t at) override {
    bytes_.resize(static_cast<size_t>(at));
    return {};
  }

 private:
  std::string bytes_;
};

}  // namespace

Result<std::unique_ptr<Output>> partial_file(const fs::path& target) {
  fs::path partial = Writer::partial_path(target);
  // O_TRUNC empties a partial file left under this name, matching `flushed_` starting at 0.
  const int fd = ::open(partial.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return fail(path_error(partial, errno));
  return std::make_unique<PartialFile>(fd, target, std::move(partial));
}

std::unique_ptr<Output> string_output() { return std::make_unique<StringOutput>(); }

}  // namespace ec::zip
