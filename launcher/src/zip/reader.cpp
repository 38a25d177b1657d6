#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>

#include <algorithm>
#include <optional>
#include <system_error>

#include "util/files.h"
#include "util/text.h"
#include "zip/le.h"
#include "zip/zip.h"

namespace ec::zip {
namespace fs = std::filesystem;
namespace {

constexpr size_t kEndSearch = 65557;  // end record plus the longest comment
constexpr uint64_t kSizeSlack = 1 << 20;

struct Archive {
  std::string_view bytes;
  std::string path;  // as shown in errors
  const Limits& limits;

  std::string damaged() const { return path + ": not a zip file (or a damaged one)"; }
  std::string zip64() const { return path + ": ZIP64 archives are not supported"; }
  std::string too_large() const { return path + ": too large for a save archive"; }
  bool holds(uint64_t at, uint64_t len) const {
    return at <= bytes.size() && len <= bytes.size() - at;
  }
};

std::optional<size_t> find_end_record(std::string_view bytes) {
  if (bytes.size() < le::kEndSize) return std::nullopt;
  const size_t last = bytes.size() - le::kEndSize;
  const size_t first = bytes.size() >= kEndSearch ? bytes.size() - kEndSearch : 0;
  for (size_t at = last + 1; at-- > first;) {
    if (le::get32(bytes, at) == le::kEndSig) return at;
  }
  return std::nullopt;
}

// Raw inflate into at most `expected + 1` bytes, so a member that inflates past its recorded
// size is caught without producing more than one byte beyond it.
Result<std::string> inflate_member(std::string_view in, uint32_t expected,
                                   const std::string& name) {
  z_stream z{};
  if (inflateInit2(&z, -15) != Z_OK) return fail(name + ": out of memory");
  std::string out(static_cast<size_t>(expected) + 1, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  z.avail_in = static_cast<uInt>(in.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  const int rc = inflate(&z, Z_FINISH);
  const std::string message = z.msg ? z.msg : "";
  const uLong produced = z.total_out;
  const bool out_full = z.avail_out == 0;
  inflateEnd(&z);
  if (rc == Z_STREAM_END || (rc == Z_BUF_ERROR && out_full)) {
    out.resize(produced);  // too long an output fails the size check
    return out;
  }
  if (rc == Z_MEM_ERROR) return fail(name + ": out of memory");
  if (rc == Z_BUF_ERROR) return fail(name + ": unexpected end of compressed data");
  return fail(name + ": " + (message.empty() ? "invalid compressed data" : message));
}

// One member from its central directory header at `at`; nothing for a folder member.
Result<std::optional<Entry>> read_member(const Archive& a, size_t at, uint64_t& total) {
  const std::string_view b = a.bytes;
  const uint16_t flags = le::get16(b, at + 8);
  const uint16_t method = le::get16(b, at + 10);
  const uint16_t time = le::get16(b, at + 12);
  const uint16_t date = le::get16(b, at + 14);
  const uint32_t crc = le::get32(b, at + 16);
  const uint32_t stored = le::get32(b, at + 20);
  const uint32_t size = le::get32(b, at + 24);
  const uint16_t name_len = le::get16(b, at + 28);
  const uint32_t local = le::get32(b, at + 42);

  std::string name = s(b.substr(at + le::kCentralSize, name_len));
  std::replace(name.begin(), name.end(), '\\', '/');
  if (!name.empty() && name.back() == '/') return std::nullopt;
  if (flags & 1) return fail(name + ": encrypted archives are not supported");
  if (stored == 0xFFFFFFFF || size == 0xFFFFFFFF) return fail(a.zip64());
  if (size > a.limits.max_file_size) return fail(name + ": too large for a save file");
  total += size;
  if (total > a.limits.max_total) return fail(a.too_large());

  if (!a.holds(local, le::kLocalSize) || le::get32(b, local) != le::kLocalSig)
    return fail(a.damaged());
  const uint64_t start =
      uint64_t{local} + le::kLocalSize + le::get16(b, local + 26) + le::get16(b, local + 28);
  if (!a.holds(start, stored)) return fail(a.damaged());
  const std::string_view raw = b.substr(start, stored);

  std::string data;
  if (method == 0) {
    data = raw;
  } else if (method == 8) {
    auto inflated = inflate_member(raw, size, name);
    if (!inflated) return fail(inflated.error());
    data = std::move(*inflated);
  } else {
    return fail(name + ": compression method " + std::to_string(method) + " is not supported");
  }
  const auto actual = crc32_z(0, reinterpret_cast<const Bytef*>(data.data()), data.size());
  if (data.size() != size || actual != crc) return fail(name + ": damaged (size or CRC mismatch)");
  return Entry{std::move(name), std::move(data), unix_from_dos(time, date)};
}

// The whole file in one buffer sized from its metadata, sparing the copies of a growing buffer.
// A file that grows meanwhile is read on, but never past `cap` + 1 bytes.
Result<std::string> read_whole(const fs::path& path, uintmax_t expected, uint64_t cap) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(path_error(path, errno));
  std::string out(static_cast<size_t>(expected) + 1, '\0');
  size_t got = 0;
  for (;;) {
    if (got == out.size()) {
      if (got > cap) break;
      out.resize(static_cast<size_t>(std::min<uint64_t>(got * 2, cap + 1)));
    }
    const ssize_t n = ::read(fd, out.data() + got, out.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int err = errno;
      ::close(fd);
      return fail(path_error(path, err));
    }
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  ::close(fd);
  out.resize(got);
  return out;
}

}  // namespace

Result<std::vector<Entry>> parse(std::string_view bytes, const fs::path& path,
                                 const Limits& limits) {
  const Archive a{bytes, s(path), limits};
  if (bytes.size() > limits.max_total + kSizeSlack) return fail(a.too_large());
  const auto end = find_end_record(bytes);
  if (!end) return fail(a.damaged());
  const uint16_t count = le::get16(bytes, *end + 10);
  const uint32_t dir_offset = le::get32(bytes, *end + 16);
  if (count == 0xFFFF || dir_offset == 0xFFFFFFFF) return fail(a.zip64());
  if (count > limits.max_files)
    return fail(a.path + ": too many files (" + std::to_string(count) + ")");

  std::vector<Entry> entries;
  uint64_t total = 0;
  uint64_t at = dir_offset;
  for (uint16_t i = 0; i < count; ++i) {
    if (!a.holds(at, le::kCentralSize) || le::get32(bytes, at) != le::kCentralSig)
      return fail(a.damaged());
    const uint64_t len = le::kCentralSize + le::get16(bytes, at + 28) + le::get16(bytes, at + 30) +
                         le::get16(bytes, at + 32);
    if (!a.holds(at, len)) return fail(a.damaged());
    auto member = read_member(a, at, total);
    if (!member) return fail(member.error());
    if (*member) entries.push_back(std::move(**member));
    at += len;
  }
  return entries;
}

Result<std::vector<Entry>> read(const fs::path& archive, const Limits& limits) {
  std::error_code ec;
  const uintmax_t size = fs::file_size(archive, ec);
  if (ec) return fail(path_error(archive, ec));
  if (size > limits.max_total + kSizeSlack)
    return fail(s(archive) + ": too large for a save archive");
  auto bytes = read_whole(archive, size, limits.max_total + kSizeSlack);
  if (!bytes) return fail(bytes.error());
  return parse(*bytes, archive, limits);
}

}  // namespace ec::zip
