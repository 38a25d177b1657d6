#pragma once
// Where a read archive's bytes come from: a buffer, or a file read at offsets, so the archive is
// never held in memory whole and members can be read from several threads at once.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.h"
#include "zip/zip.h"

namespace ec::zip {

class Source {
 public:
  virtual ~Source() = default;
  virtual uint64_t size() const = 0;
  // Copies up to `len` bytes at `at` (which the caller keeps within the size) into `into`: the
  // count, short only when the file has shrunk meanwhile, or the read error.
  virtual Result<size_t> read_at(uint64_t at, size_t len, char* into) const = 0;
  // The bytes [at, at + len) in place where they are in memory, else read into `scratch`; short
  // only when the file has shrunk meanwhile.
  virtual Result<std::string_view> view(uint64_t at, size_t len, std::string& scratch) const;
};

// Views the bytes, which must outlive it.
std::unique_ptr<Source> buffer_source(std::string_view bytes);

// Opens the file; the error reads "{path}: {error}".
Result<std::unique_ptr<Source>> file_source(const std::filesystem::path& path);

struct Reader::State {
  std::unique_ptr<Source> source;
  std::string path;  // as shown in errors
  Limits limits;
  std::vector<Member> members;
  uint64_t total = 0;  // uncompressed bytes of the members
  // The first failed check of the directory walk; `members` are those before it.
  std::optional<std::string> refusal;

  std::string damaged() const { return path + ": not a zip file (or a damaged one)"; }
  bool holds(uint64_t at, uint64_t len) const {
    return at <= source->size() && len <= source->size() - at;
  }
  // The bytes [at, at + len); those the archive does not hold make it a damaged one.
  Result<std::string_view> bytes(uint64_t at, uint64_t len, std::string& scratch) const {
    if (!holds(at, len)) return fail(damaged());
    auto got = source->view(at, static_cast<size_t>(len), scratch);
    if (got && got->size() < len) return fail(damaged());
    return got;
  }
};

// Checks the archive's size, end record and member count, then walks its central directory,
// locating every member; the walk stops at the first member that fails a check, noted as the
// refusal. Nothing is inflated.
Result<std::unique_ptr<Reader::State>> scan(std::unique_ptr<Source> source, std::string path,
                                            const Limits& limits);

}  // namespace ec::zip
