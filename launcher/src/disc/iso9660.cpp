/*
 * Lists ISO 9660 directories straight from an open image. iso_dir reads a directory's bytes with
 * read_exact_at and iso_dir_records walks its variable-length records; a caller descends by
 * passing an entry's extent and size back to iso_dir.
 */
#include "disc/iso9660.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "util/files.h"
#include "util/little_endian.h"
#include "util/text.h"

namespace ec {
namespace {

// 33 fixed bytes plus an identifier of at least one byte.
constexpr size_t kMinRecord = 34;

// The name of a record: identifier bytes as UTF-8, cut at ';', trailing dots removed.
std::string record_name(std::string_view identifier) {
  std::string name = s(identifier);
  if (auto semi = name.find(';'); semi != std::string::npos) name.resize(semi);
  while (!name.empty() && name.back() == '.') name.pop_back();
  return name;
}

}  // namespace

Result<std::string> read_exact_at(int fd, uint64_t offset, size_t length) {
  std::string out(length, '\0');
  size_t done = 0;
  while (done < length) {
    // pread may return fewer bytes than asked, hence the loop, and leaves the descriptor's file
    // position alone.
    ssize_t n = ::pread(fd, out.data() + done, length - done, static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(os_error(errno));
    }
    if (n == 0) return fail("unexpected end of file");
    done += static_cast<size_t>(n);
  }
  return out;
}

std::vector<IsoEntry> iso_dir_records(std::string_view data, uint32_t block_size) {
  std::vector<IsoEntry> entries;
  if (block_size == 0) return entries;
  size_t pos = 0;
  // `pos` stays within data.size() at this test, so the unsigned subtraction can't wrap.
  while (data.size() - pos >= kMinRecord) {
    size_t length = static_cast<unsigned char>(data[pos]);
    if (length == 0) {  // padding up to the end of the logical block
      // Records don't cross block borders: with 2048-byte blocks, a zero at 2000 moves on to 2048.
      pos = (pos / block_size + 1) * static_cast<size_t>(block_size);
      if (pos >= data.size()) break;
      continue;
    }
    if (length < kMinRecord || length > data.size() - pos) break;
    std::string_view record = data.substr(pos, length);
    // The identifier starts at byte 33; the cap keeps a wrong length byte inside this record.
    size_t id_length = std::min<size_t>(static_cast<unsigned char>(record[32]), length - 33);
    std::string_view identifier = record.substr(33, id_length);
    bool self_or_parent =
        identifier.size() == 1 && (identifier[0] == '\0' || identifier[0] == '\1');
    if (!self_or_parent) {
      // Numbers are stored in both byte orders, little-endian half first, hence le32 at 2 and 10.
      // Bit 0x02 of the flags marks a directory.
      entries.push_back({record_name(identifier), le32(record, 2), le32(record, 10),
                         (static_cast<unsigned char>(record[25]) & 0x02) != 0});
    }
    pos += length;
  }
  return entries;
}

std::vector<IsoEntry> iso_dir(int fd, uint32_t block_size, uint32_t extent, uint32_t size) {
  size_t length = std::min<size_t>(size, kIsoDirLimit);
  auto data = read_exact_at(fd, uint64_t{block_size} * extent, length);
  if (!data) return {};
  return iso_dir_records(*data, block_size);
}

}  // namespace ec
