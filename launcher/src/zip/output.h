#pragma once
// Where the writer's archive goes: a partial file renamed over the target once complete, or a
// string. A member's local header is patched once the member is complete, and a member that
// turns out not to shrink is written again, stored, over its deflate stream.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "util/result.h"

namespace ec::zip {

class Output {
 public:
  virtual ~Output() = default;
  // Appends to the archive.
  Status put(std::string_view bytes) {
    size_ += bytes.size();
    return write(bytes);
  }
  // Bytes put so far.
  uint64_t size() const { return size_; }
  // Drops the bytes from `at` (at most the size) on: the next ones put go there.
  Status rewind(uint64_t at) {
    EC_TRY(cut(at));
    size_ = at;
    return {};
  }
  // Overwrites bytes already put, starting at `at`.
  virtual Status patch(uint64_t at, std::string_view bytes) = 0;
  // Makes the archive complete where it belongs.
  virtual Status commit() = 0;
  // Drops what was written; nothing of it is left behind.
  virtual void discard() = 0;
  // The archive, for an output kept in memory.
  virtual std::string& bytes() = 0;

 protected:
  virtual Status write(std::string_view bytes) = 0;
  virtual Status cut(uint64_t at) = 0;

 private:
  uint64_t size_ = 0;
};

// Opens "{target with extension zip.partial}" for writing; committing flushes it to disk and
// renames it over `target`, discarding (or destroying an uncommitted output) removes it.
Result<std::unique_ptr<Output>> partial_file(const std::filesystem::path& target);

std::unique_ptr<Output> string_output();

}  // namespace ec::zip
