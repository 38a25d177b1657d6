#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <cstring>

#include <algorithm>
#include <atomic>
#include <new>
#include <optional>
#include <system_error>

#include "util/files.h"
#include "util/parallel.h"
#include "util/text.h"
#include "zip/le.h"
#include "zip/zip.h"

namespace ec::zip {
namespace fs = std::filesystem;
namespace {

constexpr size_t kEndSearch = 65557;  // end record plus the longest comment
constexpr uint64_t kSizeSlack = 1 << 20;

// Where an archive's bytes come from: a buffer, or a file read at offsets (so the archive is
// never held in memory whole and stored members are read straight into place).
class Source {
 public:
  virtual ~Source() = default;
  virtual uint64_t size() const = 0;
  // Copies up to `len` bytes at `at` (which the caller keeps within the size) into `into`: the
  // count, short only when the file has shrunk meanwhile, or the read error.
  virtual Result<size_t> read_at(uint64_t at, size_t len, char* into) const = 0;
  // The bytes [at, at + len) in place where they are in memory, else read into `scratch`.
  virtual Result<std::string_view> view(uint64_t at, size_t len, std::string& scratch) const {
    bool ok = true;
    std::string error;
    overwrite(scratch, len, [&](char* p, size_t n) -> size_t {
      auto got = read_at(at, n, p);
      if (got) return *got;
      ok = false;
      error = got.error();
      return 0;
    });
    if (!ok) return fail(error);
    return std::string_view(scratch);
  }
};

class BufferSource : public Source {
 public:
  explicit BufferSource(std::string_view bytes) : bytes_(bytes) {}
  uint64_t size() const override { return bytes_.size(); }
  Result<size_t> read_at(uint64_t at, size_t len, char* into) const override {
    std::memcpy(into, bytes_.data() + at, len);
    return len;
  }
  Result<std::string_view> view(uint64_t at, size_t len, std::string&) const override {
    return bytes_.substr(at, len);
  }

 private:
  std::string_view bytes_;
};

class FileSource : public Source {
 public:
  FileSource(int fd, uint64_t size, const fs::path& path) : fd_(fd), size_(size), path_(path) {}
  FileSource(const FileSource&) = delete;
  FileSource& operator=(const FileSource&) = delete;
  ~FileSource() override { ::close(fd_); }
  uint64_t size() const override { return size_; }
  // Positional reads, so members can be read from several threads at once.
  Result<size_t> read_at(uint64_t at, size_t len, char* into) const override {
    size_t got = 0;
    while (got < len) {
      const ssize_t r = ::pread(fd_, into + got, len - got, static_cast<off_t>(at + got));
      if (r < 0 && errno == EINTR) continue;
      if (r < 0) return fail(path_error(path_, errno));
      if (r == 0) break;
      got += static_cast<size_t>(r);
    }
    return got;
  }

 private:
  int fd_;
  uint64_t size_;
  fs::path path_;
};

struct Archive {
  const Source& source;
  std::string path;  // as shown in errors
  const Limits& limits;

  std::string damaged() const { return path + ": not a zip file (or a damaged one)"; }
  std::string zip64() const { return path + ": ZIP64 archives are not supported"; }
  std::string too_large() const { return path + ": too large for a save archive"; }
  bool holds(uint64_t at, uint64_t len) const {
    return at <= source.size() && len <= source.size() - at;
  }
  // The bytes [at, at + len); those the archive does not hold make it a damaged one.
  Result<std::string_view> bytes(uint64_t at, uint64_t len, std::string& scratch) const {
    if (!holds(at, len)) return fail(damaged());
    auto got = source.view(at, static_cast<size_t>(len), scratch);
    if (got && got->size() < len) return fail(damaged());
    return got;
  }
  // The same read straight into a string of its own.
  Result<std::string> copy(uint64_t at, uint64_t len) const {
    if (!holds(at, len)) return fail(damaged());
    std::optional<std::string> error;
    std::string out;
    overwrite(out, static_cast<size_t>(len), [&](char* p, size_t n) -> size_t {
      auto got = source.read_at(at, n, p);
      if (!got)
        error = got.error();
      else if (*got < n)
        error = damaged();
      return error ? 0 : n;
    });
    if (error) return fail(*error);
    return out;
  }
};

std::optional<size_t> find_end_record(std::string_view bytes) {
  if (bytes.size() < le::kEndSize) return std::nullopt;
  const size_t last = bytes.size() - le::kEndSize;
  for (size_t at = last + 1; at-- > 0;) {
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
  int rc = Z_MEM_ERROR;
  bool out_full = false;
  std::string out;
  try {
    overwrite(out, static_cast<size_t>(expected) + 1, [&](char* room, size_t n) {
      z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
      z.avail_in = static_cast<uInt>(in.size());
      z.next_out = reinterpret_cast<Bytef*>(room);
      z.avail_out = static_cast<uInt>(n);
      rc = inflate(&z, Z_FINISH);
      out_full = z.avail_out == 0;
      return static_cast<size_t>(z.total_out);  // too long an output fails the size check
    });
  } catch (const std::bad_alloc&) {
    rc = Z_MEM_ERROR;
  }
  const std::string message = z.msg ? z.msg : "";
  inflateEnd(&z);
  if (rc == Z_STREAM_END || (rc == Z_BUF_ERROR && out_full)) return out;
  if (rc == Z_MEM_ERROR) return fail(name + ": out of memory");
  if (rc == Z_BUF_ERROR) return fail(name + ": unexpected end of compressed data");
  return fail(name + ": " + (message.empty() ? "invalid compressed data" : message));
}

// A file member as its central and local headers place it.
struct Located {
  std::string name;
  uint16_t method;
  uint16_t time;
  uint16_t date;
  uint32_t crc;
  uint32_t size;
  uint64_t data_at;  // where the stored bytes start
  uint32_t stored;
};

// The member whose central directory header is at `at`, with every check that needs no
// inflating; nothing for a folder member.
Result<std::optional<Located>> locate_member(const Archive& a, std::string_view b, size_t at,
                                             uint64_t& total) {
  const uint16_t flags = le::get16(b, at + 8);
  Located m;
  m.method = le::get16(b, at + 10);
  m.time = le::get16(b, at + 12);
  m.date = le::get16(b, at + 14);
  m.crc = le::get32(b, at + 16);
  m.stored = le::get32(b, at + 20);
  m.size = le::get32(b, at + 24);
  const uint16_t name_len = le::get16(b, at + 28);
  const uint32_t local = le::get32(b, at + 42);

  m.name = s(b.substr(at + le::kCentralSize, name_len));
  std::replace(m.name.begin(), m.name.end(), '\\', '/');
  if (!m.name.empty() && m.name.back() == '/') return std::nullopt;
  if (flags & 1) return fail(m.name + ": encrypted archives are not supported");
  if (m.stored == 0xFFFFFFFF || m.size == 0xFFFFFFFF) return fail(a.zip64());
  if (m.size > a.limits.max_file_size) return fail(m.name + ": too large for a save file");
  total += m.size;
  if (total > a.limits.max_total) return fail(a.too_large());

  std::string scratch;
  auto header = a.bytes(local, le::kLocalSize, scratch);
  if (!header) return fail(header.error());
  if (le::get32(*header, 0) != le::kLocalSig) return fail(a.damaged());
  m.data_at = uint64_t{local} + le::kLocalSize + le::get16(*header, 26) + le::get16(*header, 28);
  if (!a.holds(m.data_at, m.stored)) return fail(a.damaged());
  if (m.method != 0 && m.method != 8)
    return fail(m.name + ": compression method " + std::to_string(m.method) + " is not supported");
  return m;
}

// The member's content, inflated and checked against its size and CRC.
Result<Entry> unpack(const Archive& a, Located& m) {
  std::string data;
  try {
    if (m.method == 8) {
      std::string scratch;
      auto raw = a.bytes(m.data_at, m.stored, scratch);
      if (!raw) return fail(raw.error());
      auto inflated = inflate_member(*raw, m.size, m.name);
      if (!inflated) return fail(inflated.error());
      data = std::move(*inflated);
    } else {
      auto raw = a.copy(m.data_at, m.stored);
      if (!raw) return fail(raw.error());
      data = std::move(*raw);
    }
  } catch (const std::bad_alloc&) {
    return fail(m.name + ": out of memory");
  }
  const auto actual = crc32_z(0, reinterpret_cast<const Bytef*>(data.data()), data.size());
  if (data.size() != m.size || actual != m.crc)
    return fail(m.name + ": damaged (size or CRC mismatch)");
  return Entry{std::move(m.name), std::move(data), unix_from_dos(m.time, m.date)};
}

// Unpacks the members on a few threads. The error is the one of the first failing member, as
// if they had been unpacked in order; members after a failure are skipped.
Result<std::vector<Entry>> unpack_all(const Archive& a, std::vector<Located>& located,
                                      uint64_t total) {
  std::vector<Result<Entry>> unpacked(located.size(), fail(""));
  std::atomic<size_t> first_failure{located.size()};
  parallel_for(located.size(), worker_count(located.size(), total), [&](size_t i) {
    if (i > first_failure.load()) return;
    unpacked[i] = unpack(a, located[i]);
    if (unpacked[i]) return;
    size_t seen = first_failure.load();
    while (i < seen && !first_failure.compare_exchange_weak(seen, i)) {
    }
  });
  std::vector<Entry> entries;
  entries.reserve(located.size());
  for (auto& member : unpacked) {
    if (!member) return fail(member.error());
    entries.push_back(std::move(*member));
  }
  return entries;
}

// The members of the archive in `source`; `path` names it in errors.
Result<std::vector<Entry>> read_source(const Source& source, const fs::path& path,
                                       const Limits& limits) {
  const Archive a{source, s(path), limits};
  if (source.size() > limits.max_total + kSizeSlack) return fail(a.too_large());
  const uint64_t tail_at = source.size() - std::min<uint64_t>(source.size(), kEndSearch);
  std::string tail_scratch;
  auto tail = a.bytes(tail_at, source.size() - tail_at, tail_scratch);
  if (!tail) return fail(tail.error());
  const auto end = find_end_record(*tail);
  if (!end) return fail(a.damaged());
  const uint16_t count = le::get16(*tail, *end + 10);
  const uint32_t dir_offset = le::get32(*tail, *end + 16);
  if (count == 0xFFFF || dir_offset == 0xFFFFFFFF) return fail(a.zip64());
  if (count > limits.max_files)
    return fail(a.path + ": too many files (" + std::to_string(count) + ")");

  // The central directory is read from its start to the end of the archive.
  std::string dir_scratch;
  std::string_view dir;
  if (dir_offset <= source.size()) {
    auto got = a.bytes(dir_offset, source.size() - dir_offset, dir_scratch);
    if (!got) return fail(got.error());
    dir = *got;
  }

  // Every check that needs no inflating runs first, in member order; the members before the
  // first that fails them are then unpacked, so an earlier damaged member still decides.
  std::vector<Located> located;
  std::optional<std::string> refusal;
  uint64_t total = 0;
  size_t at = 0;
  const auto dir_holds = [&](uint64_t len) { return at <= dir.size() && len <= dir.size() - at; };
  for (uint16_t i = 0; i < count && !refusal; ++i) {
    if (!dir_holds(le::kCentralSize) || le::get32(dir, at) != le::kCentralSig) {
      refusal = a.damaged();
      break;
    }
    const uint64_t len = le::kCentralSize + le::get16(dir, at + 28) + le::get16(dir, at + 30) +
                         le::get16(dir, at + 32);
    if (!dir_holds(len)) {
      refusal = a.damaged();
      break;
    }
    auto member = locate_member(a, dir, at, total);
    if (!member)
      refusal = member.error();
    else if (*member)
      located.push_back(std::move(**member));
    at += len;
  }
  auto entries = unpack_all(a, located, total);
  if (!entries || !refusal) return entries;
  return fail(*refusal);
}

}  // namespace

Result<std::vector<Entry>> parse(std::string_view bytes, const fs::path& path,
                                 const Limits& limits) {
  return read_source(BufferSource(bytes), path, limits);
}

Result<std::vector<Entry>> read(const fs::path& archive, const Limits& limits) {
  const int fd = ::open(archive.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(path_error(archive, errno));
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    const int err = errno;
    ::close(fd);
    return fail(path_error(archive, err));
  }
  return read_source(FileSource(fd, static_cast<uint64_t>(st.st_size), archive), archive, limits);
}

}  // namespace ec::zip
