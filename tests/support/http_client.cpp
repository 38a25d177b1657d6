/*
 * Speaks HTTP/1.1 over one blocking loopback socket. Received bytes all enter buffer_ through
 * fill(), and the readers take from there, so what arrives beyond one reply is kept for the next
 * read. Each reader turns its limit into one fixed deadline shared by its fill() calls, so a slow
 * trickle cannot extend it. Once eof_ is set it stays set, and fill() reads no more.
 */
#include "support/http_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace ec::test {
namespace {

using Clock = std::chrono::steady_clock;

// Changes ASCII letters only, so the result does not depend on the locale.
std::string lower(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

}  // namespace

// Keys are stored in lower case, so the name is lowered to match. An absent header and an empty
// one both give "".
std::string HttpReply::header(const std::string& name) const {
  auto it = headers.find(lower(name));
  return it == headers.end() ? "" : it->second;
}

HttpConnection::HttpConnection(int port) {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) throw std::runtime_error(std::string("socket: ") + std::strerror(errno));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    // The error text is taken before close(), which may change errno; closing here is needed
    // because the destructor does not run after a throw.
    std::string error = std::strerror(errno);
    ::close(fd_);
    throw std::runtime_error("connect to port " + std::to_string(port) + ": " + error);
  }
  // Small writes go out at once instead of being held back and merged, so a request sent in pieces
  // arrives in pieces.
  int one = 1;
  setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

HttpConnection::~HttpConnection() {
  if (fd_ >= 0) ::close(fd_);
}

bool HttpConnection::send(std::string_view bytes) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL turns a write to a closed connection into an error, not a SIGPIPE that would
    // end the test process. A partial send just loops with the rest.
    ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

bool HttpConnection::fill(Clock::time_point until) {
  if (eof_) return false;
  // Truncated to whole milliseconds, so less than 1 ms left counts as expired.
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
  pollfd p{fd_, POLLIN, 0};
  if (left <= 0 || ::poll(&p, 1, static_cast<int>(left)) <= 0) return false;
  char chunk[65536];
  ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
  // A receive error, such as a reset, counts as closed just like an orderly end.
  if (n <= 0) {
    eof_ = true;
    return false;
  }
  buffer_.append(chunk, static_cast<size_t>(n));
  return true;
}

std::optional<HttpReply> HttpConnection::read_reply(std::chrono::milliseconds limit) {
  auto until = Clock::now() + limit;
  size_t end;
  while ((end = buffer_.find("\r\n\r\n")) == std::string::npos)
    if (!fill(until)) return std::nullopt;
  HttpReply reply;
  std::string head = buffer_.substr(0, end);
  buffer_.erase(0, end + 4);
  size_t line_end = head.find("\r\n");
  std::string status_line = head.substr(0, line_end);
  // "HTTP/1.1 200" is 12 characters, with the status code at positions 9 to 11.
  if (status_line.size() < 12 || !status_line.starts_with("HTTP/1.")) return std::nullopt;
  reply.status = std::stoi(status_line.substr(9, 3));
  // `at` stands on the CRLF before each header line, hence the +2. The last line has no CRLF of
  // its own because the head was cut there. A repeated header keeps its last value.
  for (size_t at = line_end; at != std::string::npos && at < head.size();) {
    size_t next = head.find("\r\n", at + 2);
    std::string line =
        head.substr(at + 2, next == std::string::npos ? std::string::npos : next - at - 2);
    size_t colon = line.find(':');
    if (colon != std::string::npos) {
      size_t value = line.find_first_not_of(' ', colon + 1);
      reply.headers[lower(line.substr(0, colon))] =
          value == std::string::npos ? "" : line.substr(value);
    }
    at = next;
  }
  // 100 is an interim answer with the real one behind it; the wait for that starts with the full
  // limit again.
  if (reply.status == 100) return read_reply(limit);
  if (reply.headers.contains("content-length")) {
    size_t length = std::stoul(reply.headers["content-length"]);
    while (buffer_.size() < length)
      if (!fill(until)) return std::nullopt;
    reply.body = buffer_.substr(0, length);
    buffer_.erase(0, length);
  } else {
    // Without a length the body is whatever arrives until the close or the deadline, and chunked
    // framing stays in it undecoded.
    while (fill(until)) {
    }
    reply.body = std::exchange(buffer_, {});
  }
  return reply;
}

// The buffer is tested before any read and is not consumed, so a later call sees the same text
// again.
std::string HttpConnection::read_until(const std::function<bool(const std::string&)>& done,
                                       std::chrono::milliseconds limit) {
  auto until = Clock::now() + limit;
  while (!done(buffer_) && fill(until)) {
  }
  return buffer_;
}

bool HttpConnection::closed_within(std::chrono::milliseconds limit) {
  auto until = Clock::now() + limit;
  while (!eof_) {
    buffer_.clear();
    // fill() returns false for both a timeout and a close; eof_ tells them apart.
    if (!fill(until) && !eof_) return false;
  }
  return true;
}

std::string request_bytes(int port, const std::string& method, const std::string& target,
                          const Headers& headers, const std::optional<std::string>& body) {
  std::string out = method + " " + target + " HTTP/1.1\r\n";
  bool has_host = false;
  // A Host given by the caller, in any letter case, suppresses the default, so a test can send a
  // different one.
  for (const auto& [key, value] : headers) has_host = has_host || lower(key) == "host";
  if (!has_host) out += "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
  for (const auto& [key, value] : headers) out += key + ": " + value + "\r\n";
  if (body) out += "Content-Length: " + std::to_string(body->size()) + "\r\n";
  out += "\r\n";
  if (body) out += *body;
  return out;
}

HttpReply http_request(int port, const std::string& method, const std::string& target,
                       const Headers& headers, const std::optional<std::string>& body,
                       std::chrono::milliseconds limit) {
  HttpConnection connection(port);
  // The result of send() is not looked at; what decides is whether a reply arrives.
  connection.send(request_bytes(port, method, target, headers, body));
  auto reply = connection.read_reply(limit);
  if (!reply) throw std::runtime_error("no reply to " + method + " " + target);
  return *reply;
}

}  // namespace ec::test
