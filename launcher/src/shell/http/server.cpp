/*
 * Serves HTTP on the loopback address from one thread, which polls the listening socket, a wake-up
 * pipe and the client connections. A connection waits for a head, may read a body and wait for the
 * Handler's reply, then writes and either waits again or drains; an event stream stays open
 * instead. Replies, broadcasts and stop() may come from other threads: they leave their data in
 * Shared and wake the loop through the pipe. bind() has to succeed before run(). During a run, a
 * closed connection only gets fd -1 and is erased later by sweep(), so pointers and iterators stay
 * valid within a pass.
 */
#include "shell/http/server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <condition_variable>
#include <map>

#include "util/files.h"

namespace ec::http {
namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t kReadChunk = 64 * 1024;
// After an answer that ends the connection, what the client still sends is read and dropped
// for a moment, so that closing with unread bytes does not reset the answer away.
constexpr auto kDrainTime = std::chrono::milliseconds(2000);
// Bounds the drain by volume as kDrainTime does by time: past 4 MiB the connection is closed even
// if time is left.
constexpr size_t kDrainBytes = 4u << 20;

#ifdef MSG_NOSIGNAL
// Makes a send to a client that has gone fail with an error; otherwise SIGPIPE would by default
// end the whole process.
constexpr int kSendFlags = MSG_NOSIGNAL;
#else
constexpr int kSendFlags = 0;
#endif

// Also marks the descriptor close-on-exec, so a program started by this process does not inherit
// it and hold the socket or pipe open.
bool make_nonblocking(int fd) {
  int flags = fcntl(fd, F_GETFL);
  return flags >= 0 && fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0 &&
         fcntl(fd, F_SETFD, FD_CLOEXEC) == 0;
}

Response error_response(int status, const std::string& text) {
  Response r;
  r.status = status;
  r.content_type = "application/json";
  // Invalid UTF-8 in the text is replaced, since dump() would otherwise throw on it.
  r.body = nlohmann::json{{"error", text}}.dump(-1, ' ', false,
                                                nlohmann::json::error_handler_t::replace);
  r.close = true;
  return r;
}

// What waits for one event stream: bytes not yet taken by the server's thread, and how many
// of those it took are still unsent; together they may not pass the queue limit.
struct StreamQueue {
  std::mutex mutex;
  std::string pending;
  // Set by the server's thread and read by broadcast(), so bytes already taken off pending still
  // count against the limit.
  size_t sending = 0;
  // Set by broadcast() and not cleared again; feed_streams() closes the connection when it sees
  // it.
  bool overflowed = false;
};

enum class State { Awaiting, ReadingBody, Working, Writing, Streaming, Draining };

}  // namespace

// What outlives a single run and is reached from other threads. Where both locks are needed, this
// mutex is taken before a StreamQueue's mutex; the opposite order could deadlock with broadcast().
struct Server::Shared {
  std::mutex mutex;
  // Replies name their connection by id, not by pointer, because it may be gone when the reply
  // arrives.
  std::vector<std::pair<uint64_t, Response>> replies;
  std::vector<std::shared_ptr<StreamQueue>> streams;
  bool stopping = false;
  size_t max_stream_queue = 0;
  std::chrono::milliseconds stream_patience{0};
  // Signalled whenever the server's thread takes bytes off a stream's queue.
  std::condition_variable drained;
  int wake_read = -1;
  int wake_write = -1;
  std::atomic<bool> wake_pending{false};

  ~Shared() {
    if (wake_read >= 0) ::close(wake_read);
    if (wake_write >= 0) ::close(wake_write);
  }
  // One byte in the pipe stands for any number of wake-ups until the loop takes it.
  void wake() {
    // exchange() gives the old value: true means a byte is already on its way and the loop will
    // look at Shared anyway.
    if (wake_pending.exchange(true)) return;
    char byte = 1;
    [[maybe_unused]] auto n = ::write(wake_write, &byte, 1);
  }
};

struct Server::Connection {
  int fd = -1;
  // Counted up and not reused within a run, unlike descriptor numbers, so a late reply cannot
  // reach another client.
  uint64_t id = 0;
  State state = State::Awaiting;
  Clock::time_point since;     // when the current state began
  // Not consulted while Working or Streaming: a command may take as long as it needs, and a stream
  // has pings instead.
  Clock::time_point deadline;  // when the current state has lasted too long
  bool request_started = false;
  std::string in;
  std::string out;
  size_t out_pos = 0;
  Head head;
  size_t body_size = 0;
  size_t drained = 0;
  bool close_after = false;
  std::shared_ptr<StreamQueue> stream;
  Clock::time_point next_ping;
};

// One run of the server: the connections and the poll loop over them.
class Server::Loop {
 public:
  Loop(Server& server) : s_(server), shared_(*server.shared_) {}
  ~Loop() {
    for (auto& [id, c] : conns_) ::close(c->fd);
    // Emptying the list lets a broadcast after the run find no queue that nobody would drain.
    std::lock_guard lock(shared_.mutex);
    shared_.streams.clear();
  }

  void run() {
    std::vector<pollfd> fds;
    std::vector<Connection*> polled;
    for (;;) {
      if (stopping()) return;
      feed_streams();
      fds.clear();
      polled.clear();
      // Slots 0 and 1 are fixed, so polled[i] belongs to fds[i + 2]; both vectors have to be
      // filled in the same order.
      fds.push_back({s_.listen_fd_, POLLIN, 0});
      fds.push_back({shared_.wake_read, POLLIN, 0});
      for (auto& [id, c] : conns_) {
        fds.push_back({c->fd, interest(*c), 0});
        polled.push_back(c.get());
      }
      int ready = ::poll(fds.data(), fds.size(), timeout_ms());
      if (ready < 0 && errno != EINTR) return;
      if (ready <= 0) {
        expire();
        continue;
      }
      // Replies go first and new connections last: accept_all() may evict and erase a connection,
      // which would leave pointers in polled dangling if it ran before the loop over them.
      if (fds[1].revents) take_wake_up();
      for (size_t i = 0; i < polled.size(); ++i)
        if (fds[i + 2].revents) on_event(*polled[i], fds[i + 2].revents);
      if (fds[0].revents & POLLIN) accept_all();
      sweep();
      expire();
    }
  }

 private:
  bool stopping() {
    std::lock_guard lock(shared_.mutex);
    return shared_.stopping;
  }

  static short interest(const Connection& c) {
    switch (c.state) {
      case State::Awaiting:
      case State::ReadingBody:
      case State::Draining:
        return POLLIN;
      case State::Working:
        // No input is read while a command runs, but poll() still reports errors and hang-ups, so
        // a client that vanished is closed and its reply dropped.
        return 0;
      case State::Writing:
        return POLLOUT;
      case State::Streaming:
        // Input is watched even though it is thrown away, because that is how the client's closing
        // is noticed.
        return static_cast<short>(POLLIN | (c.out_pos < c.out.size() ? POLLOUT : 0));
    }
    return 0;
  }

  int timeout_ms() const {
    auto now = Clock::now();
    auto next = now + std::chrono::seconds(5);
    for (const auto& [id, c] : conns_) {
      if (c->state == State::Streaming)
        next = std::min(next, c->next_ping);
      else if (c->state != State::Working)
        next = std::min(next, c->deadline);
    }
    auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(next - now).count();
    // The cast cuts off fractions, so 1 is added: with 12.7 ms left it gives 12 and poll waits 13,
    // not waking just before the deadline. A deadline already past gives 0.
    return static_cast<int>(std::clamp<long long>(wait + 1, 0, 5000));
  }

  void take_wake_up() {
    // Empty the pipe before clearing the flag: a wake-up that comes in between then either
    // finds the flag still set (and its work is seen below) or writes a new byte.
    char bytes[64];
    while (::read(shared_.wake_read, bytes, sizeof bytes) > 0) {
    }
    shared_.wake_pending.store(false);
    std::vector<std::pair<uint64_t, Response>> replies;
    {
      std::lock_guard lock(shared_.mutex);
      // The replies are taken out so that the lock is free during respond(). That call can go on
      // to the next buffered request and hand it to the handler, whose reply may come at once and
      // needs the same mutex.
      replies.swap(shared_.replies);
    }
    for (auto& [id, response] : replies) {
      auto it = conns_.find(id);
      if (it == conns_.end() || it->second->state != State::Working) continue;  // gone
      Connection& c = *it->second;
      // Either side can end the connection: the handler through the response, the client through
      // its request head.
      bool close = response.close || !c.head.keep_alive();
      respond(c, std::move(response), close);
    }
  }

  void accept_all() {
    for (;;) {
      int fd = ::accept(s_.listen_fd_, nullptr, nullptr);
      if (fd < 0) return;  // EAGAIN, or a connection that went away meanwhile
      if (!make_nonblocking(fd)) {
        ::close(fd);
        continue;
      }
      int one = 1;
      // Small answers and events go out at once instead of being held back to be joined with later
      // data.
      setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
#ifdef SO_NOSIGPIPE
      setsockopt(fd, SOL_SOCKET, SO_NOSIGPIPE, &one, sizeof one);
#endif
      if (conns_.size() >= s_.limits_.max_connections && !evict_one()) {
        ::close(fd);
        continue;
      }
      auto c = std::make_unique<Connection>();
      c->fd = fd;
      c->id = next_id_++;
      await_request(*c);
      conns_.emplace(c->id, std::move(c));
    }
  }

  // Makes room by closing the connection that has waited longest for a request of its own;
  // one that is working, answering or streaming is never cut.
  bool evict_one() {
    Connection* oldest = nullptr;
    for (auto& [id, c] : conns_)
      if (c->state == State::Awaiting && (!oldest || c->since < oldest->since)) oldest = c.get();
    if (oldest) close(*oldest);
    sweep();
    return oldest != nullptr;
  }

  void await_request(Connection& c) {
    // c.in is left alone on purpose: it may already hold the start of the client's next request.
    c.state = State::Awaiting;
    c.since = Clock::now();
    c.deadline = c.since + s_.limits_.idle_time;
    c.request_started = false;
    c.out.clear();
    c.out_pos = 0;
    c.close_after = false;
  }

  void on_event(Connection& c, short revents) {
    // A reply handled earlier in this round may have closed the connection.
    if (c.fd < 0) return;
    if (revents & (POLLERR | POLLNVAL)) return close(c);
    if (revents & POLLIN) on_readable(c);
    if (c.fd >= 0 && (revents & POLLOUT)) write_out(c);
    // With POLLIN also set, on_readable() has already read what was left and meets the end of the
    // stream itself.
    if (c.fd >= 0 && (revents & POLLHUP) && !(revents & POLLIN)) close(c);
  }

  void on_readable(Connection& c) {
    if (c.state == State::Streaming || c.state == State::Draining) return discard_input(c);
    // One byte over the head limit is enough for read_head() to see that it was passed. With a
    // body, the allowance leaves room for a following request. The size is checked before each
    // read, so the buffer can pass the limit by up to one chunk.
    size_t limit = c.state == State::ReadingBody ? c.body_size + kMaxHeadBytes : kMaxHeadBytes + 1;
    char buffer[kReadChunk];
    while (c.in.size() < limit) {
      ssize_t n = ::recv(c.fd, buffer, sizeof buffer, 0);
      if (n == 0) return close(c);  // the client is gone, whatever it had begun
      if (n < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) break;
        return close(c);
      }
      c.in.append(buffer, static_cast<size_t>(n));
    }
    process_input(c);
  }

  void discard_input(Connection& c) {
    char buffer[kReadChunk];
    for (;;) {
      ssize_t n = ::recv(c.fd, buffer, sizeof buffer, 0);
      if (n == 0) return close(c);
      if (n < 0) {
        if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) close(c);
        return;
      }
      c.drained += static_cast<size_t>(n);
      if (c.state == State::Draining && c.drained > kDrainBytes) return close(c);
    }
  }

  void process_input(Connection& c) {
    if (c.state == State::Awaiting) read_head(c);
    // Not an else: the head and the whole body may arrive in one read, and no further event would
    // come for bytes already in the buffer. A body of 0 bytes starts work at once for the same
    // reason.
    if (c.fd >= 0 && c.state == State::ReadingBody && c.in.size() >= c.body_size) start_work(c);
  }

  void read_head(Connection& c) {
    if (c.in.empty()) return;
    // The clock starts with the first byte and is not restarted for the body, so sending slowly,
    // piece by piece, does not extend request_time.
    if (!c.request_started) {
      c.request_started = true;
      c.deadline = Clock::now() + s_.limits_.request_time;
    }
    auto end = head_end(c.in);
    if (!end) {
      if (c.in.size() > kMaxHeadBytes)
        respond(c, error_response(431, "the request head is too large"), true);
      return;
    }
    HeadError error;
    auto head = parse_head(std::string_view(c.in).substr(0, *end), error);
    if (!head) return respond(c, error_response(error.status, error.text), true);
    // What stays in the buffer is the beginning of the body or the next request.
    c.in.erase(0, *end);
    Route route = s_.handler_.route(*head);
    BodyLength body = body_length(*head);
    switch (route.kind) {
      case Route::Kind::Respond: {
        // This route does not read the body, so with one announced the connection has to close;
        // its bytes would otherwise be parsed as the next request.
        bool close = route.response.close || !head->keep_alive() || !body.known || body.bytes;
        return respond(c, std::move(route.response), close);
      }
      case Route::Kind::ReadBody:
        return expect_body(c, std::move(*head), body, route.max_body);
      case Route::Kind::Stream:
        return open_stream(c, route.stream_hello);
    }
  }

  void expect_body(Connection& c, Head head, BodyLength body, size_t max_body) {
    if (head.header("transfer-encoding"))
      return respond(c, error_response(411, "send the body with a Content-Length"), true);
    if (!body.known) return respond(c, error_response(400, "malformed Content-Length"), true);
    // A GET without Content-Length passes with an empty body; other methods must state a length,
    // even 0.
    if (!body.announced && head.method != "GET")
      return respond(c, error_response(411, "send the body with a Content-Length"), true);
    if (body.bytes > max_body)
      return respond(
          c, error_response(413, fmt::format("the body is larger than {} bytes", max_body)), true);
    auto expect = head.header("expect");
    // The client is told to go on only if part of the body is still to come; otherwise it did not
    // wait for the answer.
    if (expect && body.bytes > c.in.size()) {
      static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
      [[maybe_unused]] auto n = ::send(c.fd, kContinue.data(), kContinue.size(), kSendFlags);
    }
    c.head = std::move(head);
    c.body_size = body.bytes;
    c.state = State::ReadingBody;
  }

  void start_work(Connection& c) {
    // Takes exactly the body: with a body_size of 10 and 25 bytes buffered, 15 stay for the next
    // request.
    std::string body = c.in.substr(0, c.body_size);
    c.in.erase(0, c.body_size);
    c.state = State::Working;
    c.since = Clock::now();
    // A weak pointer lets a command finish after the server is destroyed; its reply is then
    // dropped instead of touching freed memory.
    std::weak_ptr<Shared> weak = s_.shared_;
    Reply reply = [weak, id = c.id](Response response) {
      auto shared = weak.lock();
      if (!shared) return;  // the server is gone; so is the client's connection
      {
        std::lock_guard lock(shared->mutex);
        shared->replies.emplace_back(id, std::move(response));
      }
      shared->wake();
    };
    // Runs on the server's thread, so a handler that blocks here holds up the other connections
    // too. The reply may come now or later, from this thread or another.
    s_.handler_.handle(c.head, std::move(body), std::move(reply));
  }

  void open_stream(Connection& c, const std::string& hello) {
    std::lock_guard lock(shared_.mutex);
    if (shared_.streams.size() >= s_.limits_.max_streams) {
      // Answered after the lock is let go: respond() does not take it, but keep it short.
      c.out = serialize(with_extra(error_response(503, "too many event streams open")));
      c.out_pos = 0;
      c.state = State::Writing;
      c.close_after = true;
      c.deadline = Clock::now() + s_.limits_.write_time;
      return;
    }
    c.stream = std::make_shared<StreamQueue>();
    shared_.streams.push_back(c.stream);
    c.state = State::Streaming;
    c.since = Clock::now();
    c.next_ping = c.since + s_.limits_.stream_ping;
    // There is no Content-Length, as the stream ends only when the connection closes. The hello
    // text goes out with the head, ahead of any broadcast.
    c.out = "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nCache-Control: no-store\r\n";
    for (const auto& [key, value] : s_.extra_headers_) c.out += key + ": " + value + "\r\n";
    c.out += "\r\n" + hello;
    c.out_pos = 0;
  }

  Response with_extra(Response response) const {
    for (const auto& header : s_.extra_headers_) response.headers.push_back(header);
    return response;
  }

  void respond(Connection& c, Response response, bool close) {
    response.close = close;
    c.out = serialize(with_extra(std::move(response)));
    c.out_pos = 0;
    // Set before write_out(), which decides by the state what happens once everything is sent.
    c.state = State::Writing;
    c.close_after = close;
    c.since = Clock::now();
    c.deadline = c.since + s_.limits_.write_time;
    write_out(c);
  }

  void write_out(Connection& c) {
    while (c.out_pos < c.out.size()) {
      ssize_t n = ::send(c.fd, c.out.data() + c.out_pos, c.out.size() - c.out_pos, kSendFlags);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        // The socket's buffer is full; the rest goes out when poll() reports POLLOUT.
        if (errno == EAGAIN || errno == EWOULDBLOCK) break;
        return close(c);
      }
      c.out_pos += static_cast<size_t>(n);
    }
    if (c.out_pos < c.out.size()) {
      if (c.stream) {
        std::lock_guard lock(c.stream->mutex);
        // Lets a waiting broadcast() see progress: of 5000 bytes with 1200 sent, 3800 still count
        // against the limit.
        c.stream->sending = c.out.size() - c.out_pos;
      }
      if (c.stream) shared_.drained.notify_all();
      return;
    }
    if (c.state == State::Streaming) {
      c.out.clear();
      c.out_pos = 0;
      {
        std::lock_guard lock(c.stream->mutex);
        c.stream->sending = 0;
      }
      shared_.drained.notify_all();
      return;
    }
    if (c.state != State::Writing) return;
    if (c.close_after) return drain(c);
    await_request(c);
    // Bytes already in c.in cause no new poll event, so without this call that request would lie
    // there until the client sent more.
    process_input(c);  // a request that came right behind the last one
  }

  void drain(Connection& c) {
    ::shutdown(c.fd, SHUT_WR);
    // Only the sending side is shut, so the client sees the end of the answer while its remaining
    // input is still read and dropped.
    c.state = State::Draining;
    c.in.clear();
    c.drained = 0;
    c.deadline = Clock::now() + kDrainTime;
  }

  // Moves what was broadcast into each stream that has sent all it had; cuts a stream that
  // fell too far behind.
  void feed_streams() {
    auto now = Clock::now();
    for (auto& [id, c] : conns_) {
      // A stream with unsent output keeps its newer bytes in pending. Closed connections must have
      // been swept before this loop, since close() drops the queue used below.
      if (c->state != State::Streaming || c->out_pos < c->out.size()) continue;
      bool overflowed = false;
      {
        std::lock_guard lock(c->stream->mutex);
        overflowed = c->stream->overflowed;
        // Swapping hands the bytes over without a copy. sending is set under the same lock, so
        // broadcast() does not see them vanish from the total in between.
        c->out.swap(c->stream->pending);
        c->stream->pending.clear();
        c->stream->sending = c->out.size();
      }
      if (!c->out.empty()) shared_.drained.notify_all();
      c->out_pos = 0;
      if (overflowed) {
        close(*c);
        continue;
      }
      if (!c->out.empty()) {
        c->next_ping = now + s_.limits_.stream_ping;
        write_out(*c);
      } else if (now >= c->next_ping) {
        // A line that starts with a colon is a comment in an event stream and raises no event at
        // the client; it keeps a quiet connection in use.
        c->out = ": keep-alive\n\n";
        c->next_ping = now + s_.limits_.stream_ping;
        write_out(*c);
      }
    }
    sweep();
  }

  void expire() {
    auto now = Clock::now();
    for (auto& [id, c] : conns_) {
      if (c->fd < 0 || c->state == State::Working || c->state == State::Streaming) continue;
      if (now < c->deadline) continue;
      // An idle connection that has sent nothing is closed without a word; only a request already
      // begun gets the 408.
      bool reading =
          c->state == State::ReadingBody || (c->state == State::Awaiting && c->request_started);
      if (reading) {
        // One try to say why; a client this slow may not read it.
        std::string out = serialize(with_extra(error_response(408, "the request took too long")));
        [[maybe_unused]] auto n = ::send(c->fd, out.data(), out.size(), kSendFlags);
      }
      close(*c);
    }
    sweep();
  }

  void close(Connection& c) {
    if (c.fd < 0) return;
    ::close(c.fd);
    c.fd = -1;
    if (c.stream) {
      // Takes the shared lock, so close() must not be called for a stream while that lock is held.
      // The notice lets broadcast() stop waiting for this stream.
      std::lock_guard lock(shared_.mutex);
      std::erase(shared_.streams, c.stream);
      c.stream.reset();
      shared_.drained.notify_all();
    }
  }

  // Forgets the connections closed during this round.
  void sweep() {
    std::erase_if(conns_, [](const auto& entry) { return entry.second->fd < 0; });
  }

  Server& s_;
  Shared& shared_;
  std::map<uint64_t, std::unique_ptr<Connection>> conns_;
  uint64_t next_id_ = 1;
};

Server::Server(Handler& handler, Limits limits,
               std::vector<std::pair<std::string, std::string>> headers_on_every_response)
    : handler_(handler),
      limits_(limits),
      extra_headers_(std::move(headers_on_every_response)),
      shared_(std::make_shared<Shared>()) {
  shared_->max_stream_queue = limits_.max_stream_queue;
  shared_->stream_patience = limits_.stream_patience;
  int fds[2];
  // A failure throws from the constructor, since without the pipe no other thread could wake the
  // loop.
  if (::pipe(fds) != 0 || !make_nonblocking(fds[0]) || !make_nonblocking(fds[1]))
    throw std::runtime_error(std::string("cannot make the wake-up pipe: ") + std::strerror(errno));
  shared_->wake_read = fds[0];
  shared_->wake_write = fds[1];
}

Server::~Server() {
  if (listen_fd_ >= 0) ::close(listen_fd_);
}

Result<int> Server::bind(int port) {
  auto failed = [&](const char* what) {
    // The text is made before the socket is closed, because close() may change errno.
    std::string text = fmt::format("127.0.0.1:{}: {}: {}", port, what, os_error(errno));
    if (listen_fd_ >= 0) ::close(listen_fd_);
    listen_fd_ = -1;
    return fail(text);
  };
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
  if (listen_fd_ < 0) return failed("socket");
  int one = 1;
  // Lets a restarted server take the same port while connections of the last one are still winding
  // down.
  setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
    return failed("bind");
  if (::listen(listen_fd_, 128) != 0) return failed("listen");
  if (!make_nonblocking(listen_fd_)) return failed("fcntl");
  socklen_t length = sizeof address;
  // With port 0 the system picks the port, so the real number is asked for and returned.
  if (::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
    return failed("getsockname");
  return ntohs(address.sin_port);
}

void Server::run() {
  Loop loop(*this);
  loop.run();
}

void Server::stop() {
  {
    std::lock_guard lock(shared_->mutex);
    shared_->stopping = true;
  }
  // Releases a broadcast() that is waiting for a slow stream; wake() then gets the loop out of
  // poll() to see the flag.
  shared_->drained.notify_all();
  shared_->wake();
}

void Server::broadcast(const std::string& bytes) {
  // A stream that is behind gets some time to catch up, the sender waiting meanwhile (as a
  // pipe makes its writer wait); one that is still behind after that is cut.
  const auto give_up = std::chrono::steady_clock::now() + shared_->stream_patience;
  // The wait below lets go of this lock, so streams can open and close meanwhile. Only the
  // server's thread drains the queues, so a call from that thread would wait out its patience in
  // vain if a stream were behind.
  std::unique_lock lock(shared_->mutex);
  for (;;) {
    auto room = [&](StreamQueue& stream) {
      // With a limit of 1000, 600 pending and 300 being sent, a message of 200 makes 1100 and does
      // not fit.
      return stream.pending.size() + stream.sending + bytes.size() <= shared_->max_stream_queue;
    };
    bool behind = false;
    for (auto& stream : shared_->streams) {
      std::lock_guard stream_lock(stream->mutex);
      // A stream already marked as overflowed is about to be cut and does not hold up the sender
      // again.
      behind = behind || (!stream->overflowed && !room(*stream));
    }
    const bool waited_enough = std::chrono::steady_clock::now() >= give_up;
    if (behind && !waited_enough && !shared_->stopping) {
      // The loop may be asleep in poll(), so it is woken to take the pending bytes. After the wait
      // the streams are checked anew, as the list may have changed.
      shared_->wake();
      shared_->drained.wait_until(lock, give_up);
      continue;
    }
    bool any = false;
    for (auto& stream : shared_->streams) {
      std::lock_guard stream_lock(stream->mutex);
      if (stream->overflowed) continue;
      if (room(*stream)) {
        stream->pending += bytes;
      } else {
        stream->overflowed = true;
        // Swapping with an empty string gives the memory back, which clear() need not do.
        std::string().swap(stream->pending);
      }
      // Also set for a stream that has just overflowed, so that the loop wakes and can close it.
      any = true;
    }
    lock.unlock();
    if (any) shared_->wake();
    return;
  }
}

}  // namespace ec::http
