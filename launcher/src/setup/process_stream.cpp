#include "setup/process_stream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <system_error>
#include <vector>

#include "util/text.h"

namespace ec {
namespace {

// Reads give at most this much at once: enough to keep system calls few.
constexpr size_t kReadChunk = 65536;
// The room asked for in each of the child's pipes: a child with much to say fills 64 KiB (the
// default) in no time, and each time both sides wait for the other.
constexpr int kPipeRoom = 1 << 20;
// How long the waiter still waits for the readers after the child ended: a grandchild can
// keep a pipe open for as long as it lives.
constexpr auto kDrainGrace = std::chrono::seconds(2);

// What the two readers and the waiter of one child share.
struct Stream {
  SinkPtr sink;
  std::mutex log_mutex;
  LogFile log;
  std::mutex done_mutex;
  std::condition_variable done_cv;
  int readers_left = 2;
};

template <class F>
std::thread start_thread(F&& f) {
  try {
    return std::thread(std::forward<F>(f));
  } catch (const std::system_error&) {
    std::fputs("failed to spawn thread\n", stderr);
    std::abort();
  }
}

// The lines of one read, handed to the log and the sink together. A line of plain ASCII is a
// view of the read buffer; any other is converted into a string kept (and reused) here.
class Batch {
 public:
  Batch() {
    views_.reserve(kBatchLines);
    converted_.reserve(kBatchLines);  // never grows past this, so views of it stay valid
  }

  // A line whose bytes stay as they are until hand_over; `known_ascii`: the caller has checked
  // them already.
  void add_view(std::string_view raw, bool known_ascii) {
    if (known_ascii || is_ascii(raw))
      views_.push_back(raw);
    else
      add_copy(raw);
  }
  // A line whose bytes may change before hand_over.
  void add_copy(std::string_view raw) {
    if (used_ == converted_.size()) converted_.emplace_back();
    std::string& line = converted_[used_++];
    if (is_ascii(raw))
      line.assign(raw);
    else
      line = s(raw);
    views_.push_back(line);
  }
  bool full() const { return views_.size() == kBatchLines; }

  void hand_over(Stream& stream) {
    if (views_.empty()) return;
    if (stream.log) {  // set before the readers start and never changed
      std::lock_guard lock(stream.log_mutex);
      for (std::string_view line : views_) {
        std::fwrite(line.data(), 1, line.size(), stream.log.get());
        std::fputc('\n', stream.log.get());
      }
    }
    stream.sink->lines(views_);
    views_.clear();
    for (std::string& line : converted_)  // let an unusually long line's room go
      if (line.capacity() > kKeptRoom) std::string().swap(line);
    used_ = 0;
  }

 private:
  static constexpr size_t kBatchLines = 256;
  static constexpr size_t kKeptRoom = 4096;
  std::vector<std::string_view> views_;
  std::vector<std::string> converted_;
  size_t used_ = 0;  // of converted_
};

void flush(Stream& stream) {
  if (stream.log) {
    std::lock_guard lock(stream.log_mutex);
    std::fflush(stream.log.get());
  }
  stream.sink->flush();
}

// Reads the pipe to its end and hands its lines over a read at a time; a read error ends it
// like end of file.
void read_lines(int fd, Stream& stream) {
  ::fcntl(fd, F_SETPIPE_SZ, kPipeRoom);  // a refusal (a limit, not a pipe) changes nothing
  std::string pending;
  Batch batch;
  std::string buf(kReadChunk, '\0');
  for (;;) {
    ssize_t n = ::read(fd, buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    std::string_view chunk(buf.data(), static_cast<size_t>(n));
    const bool chunk_ascii = is_ascii(chunk);  // one pass for the whole read, the usual case
    while (!chunk.empty()) {
      auto nl = chunk.find('\n');
      if (nl == std::string_view::npos) {
        pending.append(chunk);
        break;
      }
      std::string_view piece = chunk.substr(0, nl);
      chunk.remove_prefix(nl + 1);
      if (pending.empty()) {
        if (piece.ends_with('\r')) piece.remove_suffix(1);
        batch.add_view(piece, chunk_ascii);
      } else {  // the line began in an earlier read
        pending.append(piece);
        if (pending.ends_with('\r')) pending.pop_back();
        batch.add_copy(pending);
        pending.clear();
      }
      if (batch.full()) batch.hand_over(stream);
    }
    batch.hand_over(stream);
    flush(stream);
  }
  if (!pending.empty()) batch.add_copy(pending);
  batch.hand_over(stream);
  flush(stream);
  ::close(fd);
}

std::thread start_reader(int fd, std::shared_ptr<Stream> stream) {
  return start_thread([fd, stream = std::move(stream)] {
    if (fd >= 0) read_lines(fd, *stream);
    std::lock_guard lock(stream->done_mutex);
    --stream->readers_left;
    stream->done_cv.notify_all();
  });
}

void finish(Child& child, std::thread& out, std::thread& err, Stream& stream) {
  const int code = child.wait();
  bool drained;
  {
    std::unique_lock lock(stream.done_mutex);
    drained = stream.done_cv.wait_for(lock, kDrainGrace, [&] { return stream.readers_left == 0; });
  }
  for (std::thread* reader : {&out, &err}) {
    // A reader still held up by a grandchild finishes on its own and may deliver lines late.
    if (drained)
      reader->join();
    else
      reader->detach();
  }
  stream.sink->exit(code);
}

}  // namespace

LogFile open_log(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return nullptr;
  std::FILE* f = ::fdopen(fd, "w");
  if (!f) ::close(fd);
  return LogFile(f);
}

std::thread stream_output(Child child, LogFile log, SinkPtr sink) {
  auto stream = std::make_shared<Stream>();
  stream->sink = std::move(sink);
  stream->log = std::move(log);
  std::thread out = start_reader(child.take_stdout(), stream);
  std::thread err = start_reader(child.take_stderr(), stream);
  return start_thread([child = std::move(child), out = std::move(out), err = std::move(err),
                       stream]() mutable { finish(child, out, err, *stream); });
}

Result<std::thread> spawn_streamed(const ChildCommand& command, SinkPtr sink) {
  auto child = spawn_child(command);
  if (!child) return std::unexpected(child.error());
  return stream_output(std::move(*child), nullptr, std::move(sink));
}

}  // namespace ec
