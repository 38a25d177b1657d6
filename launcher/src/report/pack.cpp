#include "report/pack.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <optional>
#include <span>
#include <thread>
#include <vector>

#include "report/home_text.h"
#include "report/ppm_png.h"
#include "report/sessions.h"
#include "util/files.h"
#include "util/parallel.h"
#include "util/text.h"
#include "util/time.h"
#include "zip/zip.h"

namespace ec::report {
namespace fs = std::filesystem;

namespace {

// The whole file, or nothing when it cannot be opened or read to its end.
std::optional<std::string> read_whole(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string out;
  struct stat st {};
  if (::fstat(fd, &st) == 0 && st.st_size > 0) out.reserve(static_cast<size_t>(st.st_size));
  char buf[1 << 16];
  for (;;) {
    const size_t room = out.capacity() - out.size();
    ssize_t n;
    if (room >= sizeof buf) {
      // Straight into the string's spare room.
      const size_t old = out.size();
      out.resize(out.capacity());
      n = ::read(fd, out.data() + old, room);
      out.resize(old + (n > 0 ? static_cast<size_t>(n) : 0));
    } else {
      n = ::read(fd, buf, sizeof buf);
      if (n > 0) out.append(buf, static_cast<size_t>(n));
    }
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ::close(fd);
      if (n < 0) return std::nullopt;
      return out;
    }
  }
}

struct Job {
  fs::path file;
  std::string name;
};

// A job's outcome: nothing when the file is left out.
struct Member {
  std::optional<Packed> packed;
  uint64_t modified = 0;
};

// A frame dump's PNG, converted by batches of rows while the file is read, so a frame of any size
// takes a few rows of memory besides its PNG. Nothing when the content is no valid PPM/PGM or
// cannot be read: the caller then packs the file as it is.
std::optional<std::string> png_of_frame(const fs::path& path) {
  const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.ok()) return std::nullopt;
  return png_from_pnm_stream([&fd](std::span<char> into) -> std::optional<size_t> {
    for (;;) {
      const ssize_t n = ::read(fd.get(), into.data(), into.size());
      if (n >= 0) return static_cast<size_t>(n);
      if (errno != EINTR) return std::nullopt;
    }
  });
}

std::string png_name(std::string name) {
  name.replace(name.size() - 4, 4, ".png");
  return name;
}

Member prepare(const Job& job, std::string_view home) {
  Member m;
  m.modified = mtime(job.file).value_or(0);
  if (pack_kind(job.name) == PackKind::Frame) {
    if (auto png = png_of_frame(job.file)) {
      m.packed = Packed{png_name(job.name), std::move(*png)};
      return m;
    }
  }
  auto data = read_whole(job.file);
  if (!data) return m;
  m.packed = transform(job.name, std::move(*data), home);
  return m;
}

// Prepares the jobs on `workers` threads, at most `window` ahead of the one the caller takes
// next, and hands them over in order.
class Pipeline {
 public:
  Pipeline(const std::vector<Job>& jobs, std::string_view home, size_t workers)
      : jobs_(jobs), home_(home), window_(2 * workers), slots_(window_) {
    for (size_t w = 0; w < workers && workers > 1; ++w) {
      try {
        threads_.emplace_back([this] { work(); });
      } catch (const std::system_error&) {
        break;
      }
    }
  }

  ~Pipeline() {
    {
      std::lock_guard lock(mu_);
      stopping_ = true;
    }
    room_.notify_all();
    for (std::thread& t : threads_) t.join();
  }

  Pipeline(const Pipeline&) = delete;
  Pipeline& operator=(const Pipeline&) = delete;

  // Job i's outcome (i counts up from 0, one call each).
  Member take(size_t i) {
    if (threads_.empty()) return prepare(jobs_[i], home_);
    std::unique_lock lock(mu_);
    ready_.wait(lock, [&] { return slots_[i % window_].has_value() || failure_; });
    if (failure_) std::rethrow_exception(failure_);
    Member m = std::move(*slots_[i % window_]);
    slots_[i % window_].reset();
    ++taken_;
    room_.notify_all();
    return m;
  }

 private:
  void work() {
    for (;;) {
      size_t i;
      {
        std::unique_lock lock(mu_);
        room_.wait(lock,
                   [&] { return stopping_ || (next_ < jobs_.size() && next_ < taken_ + window_); });
        if (stopping_) return;
        i = next_++;
      }
      std::optional<Member> m;
      std::exception_ptr error;
      try {
        m = prepare(jobs_[i], home_);
      } catch (...) {
        error = std::current_exception();  // such as running out of memory on a huge frame
      }
      std::lock_guard lock(mu_);
      if (error && !failure_) failure_ = error;
      if (m) slots_[i % window_] = std::move(m);
      ready_.notify_all();
    }
  }

  const std::vector<Job>& jobs_;
  std::string_view home_;
  const size_t window_;
  std::mutex mu_;
  std::condition_variable room_;   // a slot was freed, or stopping
  std::condition_variable ready_;  // a job was prepared
  std::vector<std::optional<Member>> slots_;
  size_t next_ = 0;   // the next job to claim
  size_t taken_ = 0;  // jobs handed over
  bool stopping_ = false;
  std::exception_ptr failure_;
  std::vector<std::thread> threads_;
};

bool ends_with_any(std::string_view name, std::initializer_list<std::string_view> ends) {
  for (std::string_view end : ends)
    if (name.ends_with(end)) return true;
  return false;
}

}  // namespace

PackKind pack_kind(std::string_view name) {
  if (ends_with_any(name, {".ppm", ".pgm"})) return PackKind::Frame;
  if (ends_with_any(name, {".log", ".txt", ".md", ".json", ".tsv", ".ips"})) return PackKind::Text;
  return PackKind::Other;
}

bool left_out(std::string_view name) {
  return name == kDumpNow || name.ends_with(".zip") || name.ends_with(".partial");
}

std::string member_name(const fs::path& folder, const fs::path& file) {
  std::string name;
  for (const fs::path& part : file.lexically_relative(folder)) {
    if (!name.empty()) name += '/';
    name += s(part);
  }
  return name;
}

Packed transform(std::string name, std::string data, std::string_view home) {
  switch (pack_kind(name)) {
    case PackKind::Frame:
      if (auto png = png_from_pnm(data)) return {png_name(std::move(name)), std::move(*png)};
      break;
    case PackKind::Text:
      // Without a home to hide, the bytes go in as they are, not decoded.
      if (home_to_hide(home)) return {std::move(name), hide_home(as_text(std::move(data)), home)};
      break;
    case PackKind::Other:
      break;
  }
  return {std::move(name), std::move(data)};
}

Result<uint64_t> pack(const fs::path& folder, const fs::path& zip, std::string_view home) {
  return pack_files(folder, files(folder), zip, home);
}

Result<uint64_t> pack_files(const fs::path& folder, const std::vector<fs::path>& files,
                            const fs::path& zip, std::string_view home) {
  std::vector<Job> jobs;
  uint64_t bytes = 0;
  for (const fs::path& file : files) {
    std::string name = member_name(folder, file);
    if (left_out(name)) continue;
    std::error_code ec;
    const uintmax_t size = fs::file_size(file, ec);
    if (!ec) bytes += static_cast<uint64_t>(size);
    jobs.push_back({file, std::move(name)});
  }
  std::optional<zip::Writer> writer;
  {
    Pipeline pipeline(jobs, home, worker_count(jobs.size(), bytes));
    for (size_t i = 0; i < jobs.size(); ++i) {
      Member m = pipeline.take(i);
      if (!m.packed) continue;  // vanished or unreadable
      if (!writer) {
        auto created = zip::Writer::create(zip);
        if (!created) return fail(created.error());
        writer.emplace(std::move(*created));
      }
      EC_TRY(writer->add(std::move(m.packed->name), std::move(m.packed->data), m.modified));
    }
  }
  if (!writer) return fail(s(folder) + ": nothing to pack");
  EC_TRY(writer->finish());
  std::error_code ec;
  const uintmax_t size = fs::file_size(zip, ec);
  if (ec) return fail(ec.message());
  return static_cast<uint64_t>(size);
}

}  // namespace ec::report
