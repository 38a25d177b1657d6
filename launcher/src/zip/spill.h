#pragma once
// A deflate stream kept while its member waits for its turn in the archive: in memory up to a
// bound, beyond it in an unnamed temporary file, so a large member costs no more memory than a
// small one.

#include <cstdint>
#include <string>
#include <string_view>

#include "util/result.h"
#include "zip/content.h"

namespace ec::zip {

class Spill {
 public:
  explicit Spill(size_t in_memory) : in_memory_(in_memory) {}
  Spill(const Spill&) = delete;
  Spill& operator=(const Spill&) = delete;
  ~Spill() { drop(); }

  // Keeps the piece after those before it; false (and nothing kept any more) when it cannot,
  // for want of memory or of a temporary file.
  bool keep(std::string_view piece);
  // Everything kept, in order, handed to `emit`.
  Status replay(const Emit& emit, std::string& scratch) const;
  // Forgets everything kept, freeing its memory and file.
  void drop();

 private:
  bool to_file(std::string_view piece);

  size_t in_memory_;
  std::string memory_;
  int fd_ = -1;
  uint64_t in_file_ = 0;
};

}  // namespace ec::zip
