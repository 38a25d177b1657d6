#pragma once
// A small blocking HTTP/1.1 client for tests: whole requests, raw bytes sent as slowly or as
// wrongly as a test needs, and replies or streams read with a time limit.

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ec::test {

using Headers = std::vector<std::pair<std::string, std::string>>;

struct HttpReply {
  int status = 0;
  std::map<std::string, std::string> headers;  // names lower-cased
  std::string body;
  std::string header(const std::string& name) const;
};

// One connection to 127.0.0.1:port.
class HttpConnection {
 public:
  explicit HttpConnection(int port);  // throws when it cannot connect
  ~HttpConnection();
  HttpConnection(const HttpConnection&) = delete;
  HttpConnection& operator=(const HttpConnection&) = delete;

  // False once the server has closed the connection.
  bool send(std::string_view bytes);
  // One response: its head, then Content-Length bytes or everything until the server closes.
  std::optional<HttpReply> read_reply(std::chrono::milliseconds limit);
  // What arrives until `done` holds for it, the server closes, or the limit passes.
  std::string read_until(const std::function<bool(const std::string&)>& done,
                         std::chrono::milliseconds limit);
  // True when the server closes the connection within the limit (unread bytes are dropped).
  bool closed_within(std::chrono::milliseconds limit);

 private:
  // Reads more into buffer_; false when nothing came within the limit or the server closed.
  bool fill(std::chrono::steady_clock::time_point until);

  int fd_ = -1;
  bool eof_ = false;
  std::string buffer_;
};

// The bytes of a request with Host 127.0.0.1:port and, when `body` is given, Content-Length.
std::string request_bytes(int port, const std::string& method, const std::string& target,
                          const Headers& headers, const std::optional<std::string>& body);

// One request on a connection of its own; throws when no reply comes within the limit.
HttpReply http_request(int port, const std::string& method, const std::string& target,
                       const Headers& headers = {}, const std::optional<std::string>& body = {},
                       std::chrono::milliseconds limit = std::chrono::seconds(30));

}  // namespace ec::test
