#include <zlib.h>

#include <algorithm>

#include <system_error>

#include "util/files.h"
#include "zip/le.h"
#include "zip/zip.h"

namespace ec::zip {
namespace fs = std::filesystem;
namespace {

constexpr uint64_t kMax32 = 0xFFFFFFFF;
constexpr uint16_t kUtf8Names = 0x0800;
constexpr uint16_t kStored = 0;
constexpr uint16_t kDeflated = 8;

// Appends the data raw-deflated at level 6 when that is strictly shorter, and reports whether it
// did. The room given is one byte less than the data, so a stream that does not fit in it means
// "store the data instead"; the output goes straight into the archive, without a copy.
bool append_deflated(std::string& archive, std::string_view data) {
  if (data.size() < 2) return false;
  z_stream z{};
  if (deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) return false;
  const size_t base = archive.size();
  const size_t room = data.size() - 1;
  archive.resize_and_overwrite(base + room, [](char*, size_t n) { return n; });
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(archive.data() + base);
  z.avail_out = static_cast<uInt>(room);
  const int rc = deflate(&z, Z_FINISH);
  const uLong produced = z.total_out;
  deflateEnd(&z);
  archive.resize(rc == Z_STREAM_END ? base + produced : base);
  return rc == Z_STREAM_END;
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

void patch16(std::string& out, size_t at, uint16_t v) {
  std::string field;
  le::put16(field, v);
  out.replace(at, 2, field);
}

void patch32(std::string& out, size_t at, uint32_t v) {
  std::string field;
  le::put32(field, v);
  out.replace(at, 4, field);
}

Status add_member(std::string& archive, std::string& central, const Entry& e) {
  if (e.name.size() > 0xFFFF) return fail(e.name + ": name too long");
  if (e.data.size() > kMax32) return fail("archive too large");
  Member m{kStored,
           static_cast<uint32_t>(
               crc32_z(0, reinterpret_cast<const Bytef*>(e.data.data()), e.data.size())),
           static_cast<uint32_t>(e.data.size()), dos_from_unix(e.modified)};
  const auto name_len = static_cast<uint16_t>(e.name.size());
  const size_t offset = archive.size();

  // The local header goes first with method and stored size filled in once they are known.
  le::put32(archive, le::kLocalSig);
  put_common(archive, m, 0, name_len);
  archive += e.name;
  const size_t data_at = archive.size();
  if (append_deflated(archive, e.data)) {
    m.method = kDeflated;
  } else {
    archive += e.data;
  }
  const size_t stored = archive.size() - data_at;
  // Header and name count too, so no offset or size field can pass 32 bits.
  if (offset + le::kLocalSize + e.name.size() + stored + 4096 > kMax32)
    return fail("archive too large");
  patch16(archive, offset + 8, m.method);
  patch32(archive, offset + 18, static_cast<uint32_t>(stored));

  le::put32(central, le::kCentralSig);
  le::put16(central, 0x0314);  // made by Unix, 2.0
  put_common(central, m, static_cast<uint32_t>(stored), name_len);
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
  archive.reserve(archive_bound(entries));
  for (const Entry& e : entries) EC_TRY(add_member(archive, central, e));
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
