#include <zlib.h>

#include <algorithm>
#include <new>
#include <system_error>

#include "util/files.h"
#include "util/parallel.h"
#include "util/text.h"
#include "zip/le.h"
#include "zip/zip.h"

namespace ec::zip {
namespace fs = std::filesystem;
namespace {

constexpr uint64_t kMax32 = 0xFFFFFFFF;
constexpr uint16_t kUtf8Names = 0x0800;
constexpr uint16_t kStored = 0;
constexpr uint16_t kDeflated = 8;

// A member's data as it goes into the archive: raw-deflated at level 6 when that is strictly
// shorter, else stored. Packing is a function of the entry alone, so members pack in parallel.
struct Packed {
  uint32_t crc = 0;
  bool deflated = false;
  std::string bytes;  // the deflate stream when `deflated`
};

// The room given is one byte less than the data, so a stream that does not fit in it means
// "store the data instead".
bool deflate_into(std::string& out, std::string_view data) {
  if (data.size() < 2) return false;
  z_stream z{};
  if (deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) return false;
  int rc = Z_STREAM_ERROR;
  overwrite(out, data.size() - 1, [&](char* room, size_t n) {
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = reinterpret_cast<Bytef*>(room);
    z.avail_out = static_cast<uInt>(n);
    rc = deflate(&z, Z_FINISH);
    return rc == Z_STREAM_END ? static_cast<size_t>(z.total_out) : 0;
  });
  deflateEnd(&z);
  return rc == Z_STREAM_END;
}

void release(std::string& buffer) {
  buffer.clear();
  buffer.shrink_to_fit();
}

// Entries the archive cannot hold are left unpacked; building the archive refuses them.
bool packable(const Entry& e) { return e.name.size() <= 0xFFFF && e.data.size() <= kMax32; }

Packed pack(const Entry& e) {
  Packed p;
  p.crc = static_cast<uint32_t>(
      crc32_z(0, reinterpret_cast<const Bytef*>(e.data.data()), e.data.size()));
  try {
    p.deflated = deflate_into(p.bytes, e.data);
  } catch (const std::bad_alloc&) {
    p.deflated = false;  // stored needs no further memory
  }
  if (!p.deflated) release(p.bytes);
  return p;
}

std::vector<Packed> pack_all(const std::vector<Entry>& entries) {
  uint64_t total = 0;
  for (const Entry& e : entries) total += e.data.size();
  std::vector<Packed> packed(entries.size());
  parallel_for(entries.size(), worker_count(entries.size(), total), [&](size_t i) {
    if (packable(entries[i])) packed[i] = pack(entries[i]);
  });
  return packed;
}

struct Member {
  uint16_t method;
  uint32_t crc;
  uint32_t size;
  DosStamp stamp;
};

// The fields from offset 4 of a local header (8 of a central one) up to the extra length.
void put_common(std::string& out, const Member& m, uint32_t stored, uint16_t name_len) {
  le::put16(out, 20);  // version needed
  le::put16(out, kUtf8Names);
  le::put16(out, m.method);
  le::put16(out, m.stamp.time);
  le::put16(out, m.stamp.date);
  le::put32(out, m.crc);
  le::put32(out, stored);
  le::put32(out, m.size);
  le::put16(out, name_len);
  le::put16(out, 0);  // extra length
}

Status add_member(std::string& archive, std::string& central, const Entry& e, Packed& p) {
  if (e.name.size() > 0xFFFF) return fail(e.name + ": name too long");
  if (e.data.size() > kMax32) return fail("archive too large");
  Member m{p.deflated ? kDeflated : kStored, p.crc, static_cast<uint32_t>(e.data.size()),
           dos_from_unix(e.modified)};
  const auto name_len = static_cast<uint16_t>(e.name.size());
  const size_t offset = archive.size();
  const std::string_view data = p.deflated ? std::string_view(p.bytes) : e.data;
  // Header and name count too, so no offset or size field can pass 32 bits.
  if (offset + le::kLocalSize + e.name.size() + data.size() + 4096 > kMax32)
    return fail("archive too large");

  le::put32(archive, le::kLocalSig);
  put_common(archive, m, static_cast<uint32_t>(data.size()), name_len);
  archive += e.name;
  archive += data;
  release(p.bytes);  // the copy in the archive is the one kept

  le::put32(central, le::kCentralSig);
  le::put16(central, 0x0314);  // made by Unix, 2.0
  put_common(central, m, static_cast<uint32_t>(data.size()), name_len);
  le::put16(central, 0);           // comment length
  le::put16(central, 0);           // disk number start
  le::put16(central, 0);           // internal attributes
  le::put32(central, 0x81A40000);  // regular file, mode 0644
  le::put32(central, static_cast<uint32_t>(offset));
  central += e.name;
  return {};
}

// The archive's length were every member stored raw (the most it can take), capped at the
// largest archive there can be: one allocation for the whole archive.
size_t archive_bound(const std::vector<Entry>& entries) {
  uint64_t total = le::kEndSize;
  for (const Entry& e : entries)
    total += le::kLocalSize + le::kCentralSize + 2 * e.name.size() + e.data.size();
  return static_cast<size_t>(std::min(total, kMax32));
}

}  // namespace

Result<std::string> build(const std::vector<Entry>& entries) {
  std::string archive;
  std::string central;
  std::vector<Packed> packed = pack_all(entries);
  archive.reserve(archive_bound(entries));
  for (size_t i = 0; i < entries.size(); ++i)
    EC_TRY(add_member(archive, central, entries[i], packed[i]));
  if (entries.size() > 0xFFFF) return fail("too many files");
  if (archive.size() + central.size() + le::kEndSize > kMax32) return fail("archive too large");
  const auto count = static_cast<uint16_t>(entries.size());
  const auto dir_offset = static_cast<uint32_t>(archive.size());
  archive += central;
  le::put32(archive, le::kEndSig);
  le::put16(archive, 0);  // this disk
  le::put16(archive, 0);  // disk with the central directory
  le::put16(archive, count);
  le::put16(archive, count);
  le::put32(archive, static_cast<uint32_t>(central.size()));
  le::put32(archive, dir_offset);
  le::put16(archive, 0);  // comment length
  return archive;
}

Status write(const fs::path& target, const std::vector<Entry>& entries) {
  auto bytes = build(entries);
  if (!bytes) return fail(bytes.error());
  fs::path partial = target;
  partial.replace_extension("zip.partial");
  Status written = write_atomic(target, *bytes, partial);
  if (!written) {
    std::error_code ignored;
    fs::remove(partial, ignored);
  }
  return written;
}

}  // namespace ec::zip
