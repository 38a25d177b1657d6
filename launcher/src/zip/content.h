#pragma once
// A writer member's content, read in fixed slices, and the two ways it goes into an archive:
// raw-deflated or stored. Both stream; the same content always reads in the same slices, so
// deflating it again gives the very same stream.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "util/result.h"

namespace ec::zip {

inline constexpr size_t kSlice = 256 << 10;

// Where the bytes go as they are produced.
using Emit = std::function<Status(std::string_view)>;

// Bytes in memory, or an open file read at offsets (so it can be read twice, from any thread).
class Content {
 public:
  Content() = default;
  explicit Content(std::string_view bytes) : bytes_(bytes) {}
  // Takes over the open descriptor.
  Content(int fd, std::filesystem::path path) : fd_(fd), path_(std::move(path)) {}
  Content(Content&& other) noexcept;
  Content& operator=(Content&& other) noexcept;
  ~Content();

  // The bytes from `at`: a whole slice unless the content ends sooner (then the rest, maybe
  // nothing). File bytes are read into `scratch`.
  Result<std::string_view> slice(uint64_t at, std::string& scratch) const;
  // "{path}: changed while being archived" (a file that read differently the second time).
  std::string changed() const;

 private:
  std::string_view bytes_;
  int fd_ = -1;
  std::filesystem::path path_;
};

// What reading the content gave.
struct Digest {
  uint32_t crc = 0;
  uint64_t size = 0;    // content bytes
  uint64_t packed = 0;  // deflate stream bytes
};

// Working room for one thread.
struct Scratch {
  std::string in;
  std::string out;
};

// Raw deflate at level 6 of the content's first `max_size` bytes (or all of it, when shorter),
// each piece of the stream handed to `emit`.
Result<Digest> deflate_content(const Content& content, uint64_t max_size, const Emit& emit,
                               Scratch& scratch);

// The content's first `max_size` bytes as they are, handed to `emit`.
Result<Digest> copy_content(const Content& content, uint64_t max_size, const Emit& emit,
                            Scratch& scratch);

}  // namespace ec::zip
