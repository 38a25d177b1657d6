#include "setup/process_stream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <system_error>

#include "util/text.h"

namespace ec {
namespace {

// Reads give at most this much at once; a whole pipe's worth keeps system calls few.
constexpr size_t kReadChunk = 65536;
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

void deliver(Stream& stream, std::string_view raw) {
  std::string text = s(raw);
  {
    std::lock_guard lock(stream.log_mutex);
    if (stream.log) {
      std::fwrite(text.data(), 1, text.size(), stream.log.get());
      std::fputc('\n', stream.log.get());
    }
  }
  stream.sink->line(text);
}

void flush(Stream& stream) {
  {
    std::lock_guard lock(stream.log_mutex);
    if (stream.log) std::fflush(stream.log.get());
  }
  stream.sink->flush();
}

// Reads the pipe to its end, one sink call per line; a read error ends it like end of file.
void read_lines(int fd, Stream& stream) {
  std::string pending;
  std::string buf(kReadChunk, '\0');
  for (;;) {
    ssize_t n = ::read(fd, buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    std::string_view chunk(buf.data(), static_cast<size_t>(n));
    while (!chunk.empty()) {
      auto nl = chunk.find('\n');
      if (nl == std::string_view::npos) {
        pending.append(chunk);
        break;
      }
      std::string_view piece = chunk.substr(0, nl);
      chunk.remove_prefix(nl + 1);
      if (!pending.empty()) {
        pending.append(piece);
        piece = pending;
      }
      if (piece.ends_with('\r')) piece.remove_suffix(1);
      deliver(stream, piece);
      pending.clear();
    }
    flush(stream);
  }
  if (!pending.empty()) deliver(stream, pending);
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
