#include "zip/block.h"

#include "util/text.h"

namespace ec::zip {
namespace {

// zlib's memory level 9 (its largest hash table) finds the same matches with shorter hash chains
// than the default 8: about 5% fewer instructions at level 6 on save data, and a slightly
// smaller stream.
constexpr int kLevel = 6;
constexpr int kMemLevel = 9;
// Room a sync flush adds beyond deflateBound (an empty stored block and the bits before it).
constexpr size_t kFlushRoom = 64;

Bytef* bytes_of(std::string_view v) {
  return reinterpret_cast<Bytef*>(const_cast<char*>(v.data()));
}

}  // namespace

uint32_t crc_of(std::string_view bytes, uint32_t before) {
  // (zlib answers a null buffer with the initial CRC, whatever CRC it was given)
  if (bytes.empty()) return before;
  return static_cast<uint32_t>(crc32_z(before, bytes_of(bytes), bytes.size()));
}

uint32_t crc_joined(uint32_t before, uint32_t after, uint64_t len) {
  return static_cast<uint32_t>(crc32_combine(before, after, static_cast<z_off_t>(len)));
}

BlockDeflater::BlockDeflater() {
  ready_ = deflateInit2(&z_, kLevel, Z_DEFLATED, -15, kMemLevel, Z_DEFAULT_STRATEGY) == Z_OK;
}

BlockDeflater::~BlockDeflater() {
  if (ready_) deflateEnd(&z_);
}

Status BlockDeflater::deflate(std::string_view window, std::string_view data, bool last,
                              std::string& out) {
  if (!ready_ || deflateReset(&z_) != Z_OK) return fail("out of memory");
  if (!window.empty() &&
      deflateSetDictionary(&z_, bytes_of(window), static_cast<uInt>(window.size())) != Z_OK)
    return fail("deflate failed");
  // All the input and room for all the output at once: one call does the whole block.
  const size_t room = deflateBound(&z_, static_cast<uLong>(data.size())) + kFlushRoom;
  z_.next_in = bytes_of(data);
  z_.avail_in = static_cast<uInt>(data.size());
  const int flush = last ? Z_FINISH : Z_SYNC_FLUSH;
  size_t made = 0;
  for (size_t size = room;; size *= 2) {
    overwrite(out, size, [](char*, size_t n) { return n; });
    z_.next_out = reinterpret_cast<Bytef*>(out.data() + made);
    z_.avail_out = static_cast<uInt>(out.size() - made);
    const int rc = ::deflate(&z_, flush);
    made = out.size() - z_.avail_out;
    if (rc == Z_STREAM_ERROR) return fail("deflate failed");
    const bool complete = last ? rc == Z_STREAM_END : z_.avail_in == 0 && z_.avail_out > 0;
    if (complete) break;
    if (z_.avail_out > 0) return fail("deflate failed");  // stuck with room left
  }
  out.resize(made);
  return {};
}

}  // namespace ec::zip
