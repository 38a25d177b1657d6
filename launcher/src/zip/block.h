#pragma once
// Deflating a member in blocks that can be packed on several threads at once and still join into
// one raw deflate stream: each block is primed with the window of content before it and, unless
// it is the member's last, ends byte-aligned with a sync flush (the last ends the stream). The
// cut depends only on the content, so the stream does not depend on how many threads packed it.

#include <zlib.h>

#include <cstddef>
#include <string>
#include <string_view>

#include "util/result.h"

namespace ec::zip {

// Content bytes per block. Large enough that priming each block with the window before it costs
// little (about half a percent more work than one unbroken stream), small enough that a few
// blocks per thread in flight keep memory low.
inline constexpr size_t kBlock = 1 << 20;
// The deflate window: how much of the content before a block primes it.
inline constexpr size_t kWindow = 32 << 10;

// The CRC-32 of `bytes`, or of the bytes with CRC `before` followed by them.
uint32_t crc_of(std::string_view bytes, uint32_t before = 0);

// The CRC-32 of a content made of a part with CRC `before` followed by `len` bytes with CRC
// `after`.
uint32_t crc_joined(uint32_t before, uint32_t after, uint64_t len);

// One thread's deflate state, reused from block to block.
class BlockDeflater {
 public:
  BlockDeflater();
  BlockDeflater(const BlockDeflater&) = delete;
  BlockDeflater& operator=(const BlockDeflater&) = delete;
  ~BlockDeflater();

  // Replaces `out` with the raw deflate (level 6) of `data`, primed with `window` (the content
  // right before `data`, at most kWindow bytes, empty for the first block); `last` ends the
  // stream, else the block ends with a sync flush. The same arguments give the same bytes on any
  // thread. Fails only for want of memory.
  Status deflate(std::string_view window, std::string_view data, bool last, std::string& out);

 private:
  z_stream z_{};
  bool ready_ = false;
};

}  // namespace ec::zip
