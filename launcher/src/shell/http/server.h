#pragma once
// A loopback HTTP/1.1 server on one thread that only moves bytes: it accepts, reads request
// heads and bodies under time and size limits, and writes responses and event streams. No
// socket operation blocks it, so a client that sends slowly, sends too much or never reads
// costs a connection slot and its bounded buffers, never the attention of the others. The
// work of a request runs elsewhere (see Handler::handle).

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "shell/http/request.h"
#include "util/result.h"

namespace ec::http {

struct Limits {
  std::chrono::milliseconds request_time{10'000};  // first byte of a request to its last
  std::chrono::milliseconds idle_time{60'000};     // a kept connection waiting for a request
  std::chrono::milliseconds write_time{30'000};    // a response must be taken by then
  size_t max_connections = 256;
  size_t max_streams = 16;
  size_t max_stream_queue = 8u << 20;  // bytes a stream may fall behind
  // How long a sender waits for a stream that is that far behind before the stream is cut.
  std::chrono::milliseconds stream_patience{2'000};
  std::chrono::milliseconds stream_ping{15'000};
};

// Delivers the response of one request; callable once, from any thread.
using Reply = std::function<void(Response)>;

// What to do with a request once its head is read.
struct Route {
  enum class Kind { Respond, ReadBody, Stream };
  Kind kind = Kind::Respond;
  Response response;         // Respond: the answer, sent without reading any body
  size_t max_body = 0;       // ReadBody: longer bodies are refused with 413
  std::string stream_hello;  // Stream: the first bytes of the stream
};

class Handler {
 public:
  virtual ~Handler() = default;
  // On the server's thread, and quick: answer now, ask for the body, or open an event stream.
  virtual Route route(const Head& head) = 0;
  // With the whole body; must not block the caller (hand the work to another thread) and must
  // call `reply` exactly once.
  virtual void handle(Head head, std::string body, Reply reply) = 0;
};

class Server {
 public:
  Server(Handler& handler, Limits limits,
         std::vector<std::pair<std::string, std::string>> headers_on_every_response = {});
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Binds 127.0.0.1:port (0 picks a free port); returns the port.
  Result<int> bind(int port);
  // Serves until stop(); on return every connection is closed.
  void run();
  // Thread-safe; run() returns soon after.
  void stop();
  // Thread-safe: queues bytes on every open event stream. When a stream's queue would pass
  // the limit, the caller waits for it to drain, up to the patience; a stream still behind
  // then is closed instead (its client reconnects).
  void broadcast(const std::string& bytes);

  struct Shared;  // what other threads reach: replies, streams, the wake-up

 private:
  struct Connection;
  class Loop;

  Handler& handler_;
  Limits limits_;
  std::vector<std::pair<std::string, std::string>> extra_headers_;
  std::shared_ptr<Shared> shared_;
  int listen_fd_ = -1;
};

}  // namespace ec::http
