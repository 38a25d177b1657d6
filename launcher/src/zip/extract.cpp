#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <mutex>
#include <new>
#include <random>
#include <utility>

#include "util/files.h"
#include "util/parallel.h"
#include "util/text.h"
#include "zip/source.h"
#include "zip/zip.h"

namespace ec::zip {
namespace fs = std::filesystem;
namespace {

using State = Reader::State;

constexpr size_t kChunk = 256 << 10;

// A member's content on its way to the sink, with its length and CRC kept. Output past the
// recorded size is counted but not passed on; one byte of it is enough to refuse the member.
class Checked {
 public:
  Checked(const Member& m, Sink* sink) : m_(m), sink_(sink) {}
  // How many more bytes may be produced: up to one past the recorded size.
  uint64_t room() const { return uint64_t{m_.size} + 1 - produced_; }
  Status take(std::string_view piece) {
    if (piece.empty()) return {};
    crc_ = crc32_z(crc_, reinterpret_cast<const Bytef*>(piece.data()), piece.size());
    produced_ += piece.size();
    if (sink_ && produced_ <= m_.size) return sink_->write(piece);
    return {};
  }
  bool sound() const { return produced_ == m_.size && crc_ == m_.crc; }

 private:
  const Member& m_;
  Sink* sink_;
  uint64_t produced_ = 0;
  unsigned long crc_ = 0;
};

// Working room of one extraction.
struct Buffers {
  std::string in;
  std::string out;
};

Status copy_stored(const State& st, const Member& m, Checked& out, Buffers& b) {
  uint64_t at = m.data_at;
  uint64_t left = std::min<uint64_t>(m.stored, out.room());
  while (left > 0) {
    const auto n = static_cast<size_t>(std::min<uint64_t>(left, kChunk));
    auto piece = st.bytes(at, n, b.in);
    if (!piece) return fail(piece.error());
    EC_TRY(out.take(*piece));
    at += n;
    left -= n;
  }
  return {};
}

// Raw inflate in chunks, stopping once the output passes the recorded size.
Status inflate_stored(const State& st, const Member& m, Checked& out, Buffers& b) {
  z_stream z{};
  if (inflateInit2(&z, -15) != Z_OK) return fail(m.name + ": out of memory");
  b.out.resize(static_cast<size_t>(std::min<uint64_t>(kChunk, out.room())));
  uint64_t at = m.data_at;
  uint64_t left = m.stored;
  Status done;
  for (;;) {
    if (z.avail_in == 0 && left > 0) {
      const auto n = static_cast<size_t>(std::min<uint64_t>(left, kChunk));
      auto piece = st.bytes(at, n, b.in);
      if (!piece) {
        done = fail(piece.error());
        break;
      }
      z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(piece->data()));
      z.avail_in = static_cast<uInt>(n);
      at += n;
      left -= n;
    }
    const auto room = static_cast<size_t>(std::min<uint64_t>(b.out.size(), out.room()));
    z.next_out = reinterpret_cast<Bytef*>(b.out.data());
    z.avail_out = static_cast<uInt>(room);
    const int rc = inflate(&z, Z_NO_FLUSH);
    const size_t made = room - z.avail_out;
    if (made > 0 && !(done = out.take(std::string_view(b.out.data(), made)))) break;
    if (rc == Z_STREAM_END || out.room() == 0) break;  // the size check tells the rest
    if (rc == Z_MEM_ERROR) {
      done = fail(m.name + ": out of memory");
      break;
    }
    if (rc == Z_DATA_ERROR || rc == Z_NEED_DICT || rc == Z_STREAM_ERROR) {
      done = fail(m.name + ": " + (z.msg ? z.msg : "invalid compressed data"));
      break;
    }
    if (rc == Z_BUF_ERROR && z.avail_in == 0 && left == 0) {
      done = fail(m.name + ": unexpected end of compressed data");
      break;
    }
  }
  inflateEnd(&z);
  return done;
}

// The member's content into the sink (or only checked, without one), verified against its size
// and CRC, then committed.
Status extract_member(const State& st, const Member& m, Sink* sink, Buffers& b) {
  Checked out(m, sink);
  try {
    EC_TRY(m.method == 8 ? inflate_stored(st, m, out, b) : copy_stored(st, m, out, b));
  } catch (const std::bad_alloc&) {
    return fail(m.name + ": out of memory");
  }
  if (!out.sound()) return fail(m.name + ": damaged (size or CRC mismatch)");
  return sink ? sink->commit() : Status{};
}

class StringSink : public Sink {
 public:
  explicit StringSink(std::string& out) : out_(out) {}
  Status write(std::string_view piece) override {
    out_.append(piece);
    return {};
  }

 private:
  std::string& out_;
};

// Writes to a fresh temporary file beside `dest`, renamed over it on commit and removed
// otherwise.
class FileSink : public Sink {
 public:
  static Result<std::unique_ptr<FileSink>> create(const fs::path& dest) {
    std::random_device random;
    for (int attempt = 0; attempt < 100; ++attempt) {
      char suffix[32];
      std::snprintf(suffix, sizeof suffix, ".partial-%08x", random());
      fs::path temp = dest;
      temp += suffix;
      const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
      if (fd >= 0) return std::unique_ptr<FileSink>(new FileSink(fd, dest, std::move(temp)));
      if (errno != EEXIST) return fail(path_error(dest, errno));
    }
    return fail(path_error(dest, EEXIST));
  }
  FileSink(const FileSink&) = delete;
  FileSink& operator=(const FileSink&) = delete;
  ~FileSink() override {
    if (fd_ >= 0) ::close(fd_);
    if (!committed_) ::unlink(temp_.c_str());
  }

  Status write(std::string_view piece) override {
    while (!piece.empty()) {
      const ssize_t n = ::write(fd_, piece.data(), piece.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return fail(path_error(dest_, errno));
      piece.remove_prefix(static_cast<size_t>(n));
    }
    return {};
  }

  Status commit() override {
    if (::close(std::exchange(fd_, -1)) != 0) return fail(path_error(dest_, errno));
    if (::rename(temp_.c_str(), dest_.c_str()) != 0) return fail(path_error(dest_, errno));
    committed_ = true;
    return {};
  }

 private:
  FileSink(int fd, fs::path dest, fs::path temp)
      : fd_(fd), dest_(std::move(dest)), temp_(std::move(temp)) {}
  int fd_;
  fs::path dest_;
  fs::path temp_;
  bool committed_ = false;
};

// Runs `each(i)` for every member on a few threads; the error is that of the first failing
// member in order, as if they had gone in order. Members after a failure are skipped.
Status each_in_order(const State& st, const std::function<Status(size_t, Buffers&)>& each) {
  const size_t count = st.members.size();
  std::mutex mu;
  size_t first_failure = count;
  std::string error;
  parallel_for(count, worker_count(count, st.total), [&](size_t i) {
    {
      std::lock_guard lock(mu);
      if (i > first_failure) return;
    }
    Buffers buffers;  // sized to the member, up to a chunk each
    Status done = each(i, buffers);
    if (done) return;
    std::lock_guard lock(mu);
    if (i < first_failure) {
      first_failure = i;
      error = done.error();
    }
  });
  if (first_failure < count) return fail(error);
  return {};
}

}  // namespace

Status Reader::extract(size_t index, Sink& sink) const {
  if (index >= state_->members.size()) return fail("no member " + std::to_string(index));
  Buffers b;
  return extract_member(*state_, state_->members[index], &sink, b);
}

Result<std::string> Reader::extract(size_t index) const {
  std::string out;
  StringSink sink(out);
  EC_TRY(extract(index, sink));
  return out;
}

Status Reader::extract_to(size_t index, const fs::path& dest) const {
  auto sink = FileSink::create(dest);
  if (!sink) return fail(sink.error());
  return extract(index, **sink);
}

Status Reader::extract_all(const SinkFor& sink_for) const {
  return each_in_order(*state_, [&](size_t i, Buffers& b) -> Status {
    auto sink = sink_for(i);
    if (!sink) return fail(sink.error());
    return extract_member(*state_, state_->members[i], sink->get(), b);
  });
}

namespace {

// Every member into memory; a refusal of the directory walk comes after the members before it.
Result<std::vector<Entry>> read_all(Result<std::unique_ptr<State>> scanned) {
  if (!scanned) return fail(scanned.error());
  const State& st = **scanned;
  std::vector<Entry> entries(st.members.size());
  Status all = each_in_order(st, [&](size_t i, Buffers& b) -> Status {
    const Member& m = st.members[i];
    Entry& e = entries[i];
    try {
      e.data.reserve(m.size);
    } catch (const std::bad_alloc&) {
      return fail(m.name + ": out of memory");
    }
    StringSink sink(e.data);
    EC_TRY(extract_member(st, m, &sink, b));
    e.name = m.name;
    e.modified = m.modified;
    return {};
  });
  if (!all) return fail(all.error());
  if (st.refusal) return fail(*st.refusal);
  return entries;
}

}  // namespace

Result<std::vector<Entry>> read(const fs::path& archive, const Limits& limits) {
  auto source = file_source(archive);
  if (!source) return fail(source.error());
  return read_all(scan(std::move(*source), s(archive), limits));
}

Result<std::vector<Entry>> parse(std::string_view bytes, const fs::path& path,
                                 const Limits& limits) {
  return read_all(scan(buffer_source(bytes), s(path), limits));
}

}  // namespace ec::zip
