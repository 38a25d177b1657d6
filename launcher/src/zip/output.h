#pragma once
// Where the writer's archive goes: a partial file renamed over the target once complete, or a
// string.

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
  // Makes the archive complete where it belongs.
  virtual Status commit() = 0;
  // Drops what was written; nothing of it is left behind.
  virtual void discard() = 0;
  // The archive, for an output kept in memory.
  virtual std::string& bytes() = 0;

 protected:
  virtual Status write(std::string_view bytes) = 0;

 private:
  uint64_t size_ = 0;
};

// Opens "{target with extension zip.partial}" for writing; committing flushes it to disk and
// renames it over `target`, discarding (or destroying an uncommitted output) removes it.
Result<std::unique_ptr<Output>> partial_file(const std::filesystem::path& target);

std::unique_ptr<Output> string_output();

}  // namespace ec::zip
