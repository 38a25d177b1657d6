#pragma once
// A writer member's content: bytes in memory, or an open file read at offsets (so it can be read
// in order while earlier parts are being packed, and read again from the start).

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "util/result.h"

namespace ec::zip {

// Where bytes go as they are produced.
using Emit = std::function<Status(std::string_view)>;

class Content {
 public:
  Content() = default;
  explicit Content(std::string_view bytes) : bytes_(bytes) {}
  // Takes over the open descriptor.
  Content(int fd, std::filesystem::path path) : fd_(fd), path_(std::move(path)) {}
  Content(Content&& other) noexcept;
  Content& operator=(Content&& other) noexcept;
  ~Content();

  bool in_memory() const { return fd_ < 0; }
  // The bytes of content in memory.
  std::string_view bytes() const { return bytes_; }
  // Copies the file's bytes from `at` into `into`: `len` of them unless the file ends sooner.
  Result<size_t> read(uint64_t at, char* into, size_t len) const;
  // Lets go of the file once it need not be read again.
  void close();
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
  uint64_t size = 0;
};

// The content's first `max_size` bytes as they are (all of it, when shorter), handed to `emit`
// in pieces; `scratch` holds what is read from a file.
Result<Digest> copy_content(const Content& content, uint64_t max_size, const Emit& emit,
                            std::string& scratch);

}  // namespace ec::zip
