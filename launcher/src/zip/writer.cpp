#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <limits>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include "util/files.h"
#include "util/parallel.h"
#include "util/text.h"
#include "zip/content.h"
#include "zip/le.h"
#include "zip/output.h"
#include "zip/spill.h"
#include "zip/zip.h"

namespace ec::zip {
namespace fs = std::filesystem;
namespace {

constexpr uint64_t kMax32 = 0xFFFFFFFF;
constexpr uint16_t kUtf8Names = 0x0800;
constexpr uint16_t kStored = 0;
constexpr uint16_t kDeflated = 8;
// A packed member waiting for its turn keeps this much of its deflate stream in memory and the
// rest in a temporary file. Without a temporary file the stream is only measured, then deflated
// again straight into the archive when its turn comes (and when it is not shorter than the
// content, the content is stored: no stream is needed at all).
constexpr size_t kHold = 1 << 20;
// Members in flight (added, not yet in the archive) per worker thread.
constexpr size_t kWindowPerWorker = 2;

void release(std::string& buffer) {
  buffer.clear();
  buffer.shrink_to_fit();
}

// One member on its way into the archive. Packing decides how it is stored: raw-deflated at
// level 6 when that is strictly shorter, else stored.
struct Job {
  std::string name;
  uint64_t modified = 0;
  Content content;
  std::string owned;                 // bytes the content views, when the job keeps them
  std::optional<std::string> error;  // why it cannot go in
  Digest digest;
  bool deflated = false;
  bool held = true;     // `stream` holds the whole deflate stream
  Spill stream{kHold};  // when held and deflated
  bool packed = false;
};

// Reads the content once, deflating it; only the outcome of this reading goes into the headers.
void pack(Job& job, Scratch& scratch, const std::atomic<bool>& stopping) {
  if (job.error) return;
  const auto hold = [&](std::string_view piece) -> Status {
    if (stopping.load(std::memory_order_relaxed)) return fail("stopped");
    if (job.held && !job.stream.keep(piece)) job.held = false;  // measured only from here on
    return {};
  };
  auto digest = deflate_content(job.content, kMax32 + 1, hold, scratch);
  if (!digest) {
    job.error = digest.error();
  } else if (digest->size > kMax32) {
    job.error = "archive too large";
  } else {
    job.digest = *digest;
    job.deflated = digest->packed < digest->size;
  }
  if (!job.deflated) job.stream.drop();
}

struct Fields {
  uint16_t method;
  uint32_t crc;
  uint32_t stored;
  uint32_t size;
  DosStamp stamp;
};

// The fields from offset 4 of a local header (8 of a central one) up to the extra length.
void put_common(std::string& out, const Fields& f, uint16_t name_len) {
  le::put16(out, 20);  // version needed
  le::put16(out, kUtf8Names);
  le::put16(out, f.method);
  le::put16(out, f.stamp.time);
  le::put16(out, f.stamp.date);
  le::put32(out, f.crc);
  le::put32(out, f.stored);
  le::put32(out, f.size);
  le::put16(out, name_len);
  le::put16(out, 0);  // extra length
}

void put_central(std::string& central, const Fields& f, const std::string& name, uint32_t offset) {
  le::put32(central, le::kCentralSig);
  le::put16(central, 0x0314);  // made by Unix, 2.0
  put_common(central, f, static_cast<uint16_t>(name.size()));
  le::put16(central, 0);           // comment length
  le::put16(central, 0);           // disk number start
  le::put16(central, 0);           // internal attributes
  le::put32(central, 0x81A40000);  // regular file, mode 0644
  le::put32(central, offset);
  central += name;
}

std::string end_record(uint16_t count, uint32_t dir_size, uint32_t dir_offset) {
  std::string end;
  le::put32(end, le::kEndSig);
  le::put16(end, 0);  // this disk
  le::put16(end, 0);  // disk with the central directory
  le::put16(end, count);
  le::put16(end, count);
  le::put32(end, dir_size);
  le::put32(end, dir_offset);
  le::put16(end, 0);  // comment length
  return end;
}

}  // namespace

struct Writer::Impl {
  std::unique_ptr<Output> out;
  std::string central;
  uint64_t count = 0;
  uint64_t added_bytes = 0;
  std::optional<std::string> failure;
  bool finished = false;
  Scratch scratch;  // the calling thread's

  // Members go out in order from the front of `window`; worker threads pack them from the
  // front of those not yet claimed (the first `claimed` are).
  std::mutex mu;
  std::condition_variable work_cv;
  std::condition_variable packed_cv;
  std::deque<std::unique_ptr<Job>> window;
  size_t claimed = 0;
  std::atomic<bool> stopping{false};
  std::vector<std::thread> workers;

  explicit Impl(std::unique_ptr<Output> o) : out(std::move(o)) {}
  ~Impl() {
    stop_workers();
    if (!finished) out->discard();
  }

  Status add(std::unique_ptr<Job> job, uint64_t size) {
    if (failure) return fail(*failure);
    if (finished) return fail("archive already written");
    ++count;
    added_bytes += size;
    if (workers.empty()) start_workers();
    if (workers.empty()) {
      pack(*job, scratch, stopping);
      return emit_or_fail(*job);
    }
    {
      std::lock_guard lock(mu);
      window.push_back(std::move(job));
    }
    work_cv.notify_one();
    return drain(kWindowPerWorker * workers.size());
  }

  Status finish() {
    if (failure) return fail(*failure);
    if (finished) return fail("archive already written");
    EC_TRY(drain(0));
    stop_workers();
    if (count > 0xFFFF) return failed("too many files");
    if (out->size() + central.size() + le::kEndSize > kMax32) return failed("archive too large");
    const auto dir_offset = static_cast<uint32_t>(out->size());
    const auto dir_size = static_cast<uint32_t>(central.size());
    Status done = out->put(central);
    release(central);
    if (done) done = out->put(end_record(static_cast<uint16_t>(count), dir_size, dir_offset));
    if (done) done = out->commit();
    if (!done) return failed(done.error());
    finished = true;
    return {};
  }

  // Threads are worth it once there is enough to pack; until then members pack on the caller's.
  void start_workers() {
    const size_t n = worker_count(std::numeric_limits<size_t>::max(), added_bytes);
    if (n < 2) return;
    for (size_t i = 0; i < n; ++i) {
      try {
        workers.emplace_back([this] { work(); });
      } catch (const std::system_error&) {
        break;
      }
    }
  }

  void work() {
    Scratch own;
    std::unique_lock lock(mu);
    for (;;) {
      work_cv.wait(lock, [&] { return stopping || claimed < window.size(); });
      if (stopping) return;
      Job& job = *window[claimed++];
      lock.unlock();
      pack(job, own, stopping);
      lock.lock();
      job.packed = true;
      packed_cv.notify_all();
    }
  }

  void stop_workers() {
    {
      std::lock_guard lock(mu);
      stopping = true;
    }
    work_cv.notify_all();
    for (std::thread& t : workers) t.join();
    workers.clear();
    window.clear();
    claimed = 0;
    stopping = false;
  }

  // Sends out the packed members at the front of the window, waiting for the front one while
  // more than `keep` are in flight.
  Status drain(size_t keep) {
    for (;;) {
      std::unique_lock lock(mu);
      if (window.empty()) return {};
      if (!window.front()->packed) {
        if (window.size() <= keep) return {};
        packed_cv.wait(lock, [&] { return window.front()->packed; });
      }
      std::unique_ptr<Job> job = std::move(window.front());
      window.pop_front();
      --claimed;
      lock.unlock();
      EC_TRY(emit_or_fail(*job));
    }
  }

  Status emit_or_fail(Job& job) {
    Status done = emit(job);
    if (!done) return failed(done.error());
    return done;
  }

  Status failed(std::string error) {
    failure = error;
    stop_workers();
    out->discard();
    return fail(std::move(error));
  }

  // The member's local header, name and data into the archive, its central header aside.
  Status emit(Job& job) {
    if (job.error) return fail(*job.error);
    const Digest& d = job.digest;
    const uint64_t stored = job.deflated ? d.packed : d.size;
    const uint64_t offset = out->size();
    // Header and name count too, so no offset or size field can pass 32 bits.
    if (offset + le::kLocalSize + job.name.size() + stored + 4096 > kMax32)
      return fail("archive too large");
    const Fields f{job.deflated ? kDeflated : kStored, d.crc, static_cast<uint32_t>(stored),
                   static_cast<uint32_t>(d.size), dos_from_unix(job.modified)};
    std::string header;
    le::put32(header, le::kLocalSig);
    put_common(header, f, static_cast<uint16_t>(job.name.size()));
    header += job.name;
    EC_TRY(out->put(header));
    EC_TRY(put_data(job));
    put_central(central, f, job.name, static_cast<uint32_t>(offset));
    return {};
  }

  // The stream packing kept, else the content read again: deflated anew or copied as it is.
  // Reading again must give what the headers already state.
  Status put_data(Job& job) {
    const Emit to_archive = [&](std::string_view piece) { return out->put(piece); };
    if (job.deflated && job.held) {
      Status put = job.stream.replay(to_archive, scratch.in);
      job.stream.drop();
      return put;
    }
    auto again = job.deflated ? deflate_content(job.content, job.digest.size, to_archive, scratch)
                              : copy_content(job.content, job.digest.size, to_archive, scratch);
    if (!again) return fail(again.error());
    const bool same = again->crc == job.digest.crc && again->size == job.digest.size &&
                      (!job.deflated || again->packed == job.digest.packed);
    if (!same) return fail(job.content.changed());
    return {};
  }
};

Writer::Writer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Writer::Writer(Writer&&) noexcept = default;
Writer& Writer::operator=(Writer&&) noexcept = default;
Writer::~Writer() = default;

fs::path Writer::partial_path(fs::path target) { return target.replace_extension("zip.partial"); }

Result<Writer> Writer::create(const fs::path& target) {
  auto out = partial_file(target);
  if (!out) return fail(out.error());
  return Writer(std::make_unique<Impl>(std::move(*out)));
}

Writer Writer::in_memory() { return Writer(std::make_unique<Impl>(string_output())); }

namespace {

std::unique_ptr<Job> named_job(std::string name, uint64_t modified) {
  auto job = std::make_unique<Job>();
  // Every name is flagged as UTF-8; a file name that is not (any bytes on Linux) goes in with
  // its invalid sequences replaced, as every other text of a path.
  job->name = valid_utf8(name) ? std::move(name) : s(name);
  job->modified = modified;
  if (job->name.size() > 0xFFFF) job->error = job->name + ": name too long";
  return job;
}

}  // namespace

Status Writer::add(std::string name, std::string data, uint64_t modified) {
  const uint64_t size = data.size();
  auto job = named_job(std::move(name), modified);
  if (!job->error && size > kMax32) job->error = "archive too large";
  job->owned = std::move(data);
  job->content = Content(job->owned);  // the job stays where it is on the heap
  return impl_->add(std::move(job), size);
}

Status Writer::add_view(std::string name, std::string_view data, uint64_t modified) {
  auto job = named_job(std::move(name), modified);
  job->content = Content(data);
  if (!job->error && data.size() > kMax32) job->error = "archive too large";
  return impl_->add(std::move(job), data.size());
}

Status Writer::add_file(std::string name, fs::path path, uint64_t modified) {
  auto job = named_job(std::move(name), modified);
  uint64_t size = 0;
  if (!job->error) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      job->error = path_error(path, errno);
    } else {
      struct stat st {};
      if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) size = static_cast<uint64_t>(st.st_size);
      job->content = Content(fd, std::move(path));
    }
  }
  return impl_->add(std::move(job), size);
}

Status Writer::finish() { return impl_->finish(); }

std::string& Writer::bytes() { return impl_->out->bytes(); }

Status write(const fs::path& target, const std::vector<Entry>& entries) {
  auto writer = Writer::create(target);
  if (!writer) return fail(writer.error());
  for (const Entry& e : entries) EC_TRY(writer->add_view(e.name, e.data, e.modified));
  return writer->finish();
}

Result<std::string> build(const std::vector<Entry>& entries) {
  Writer writer = Writer::in_memory();
  for (const Entry& e : entries) EC_TRY(writer.add_view(e.name, e.data, e.modified));
  EC_TRY(writer.finish());
  return std::move(writer.bytes());
}

}  // namespace ec::zip
