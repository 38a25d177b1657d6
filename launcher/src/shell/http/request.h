#pragma once
// HTTP/1.1 request heads and responses: parsing a head with strict limits, and writing a
// response. Pure functions of their input; the server owns the sockets.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ec::http {

// Bounds on what a request head may hold before it is refused.
inline constexpr size_t kMaxHeadBytes = 32 * 1024;
inline constexpr size_t kMaxHeaders = 64;

struct Head {
  std::string method;
  std::string target;  // as sent: "/ipc/get_settings?token=…"
  std::string path;    // the target's path, percent-decoded
  std::string query;   // the raw text after '?', or empty
  int minor_version = 1;
  std::vector<std::pair<std::string, std::string>> headers;  // names lower-cased

  // The value of the one header of this (lower-case) name; repeated headers join with ", ".
  std::optional<std::string> header(std::string_view name) const;
  // The percent-decoded value of the first query parameter of this name.
  std::optional<std::string> query_param(std::string_view name) const;
  // Whether the client asks to keep the connection for another request.
  bool keep_alive() const;
};

// Why a head was refused, as the status to answer and a short text.
struct HeadError {
  int status;
  std::string text;
};

// Where the head ends in `buffer` (just past the blank line), or nothing while it is
// incomplete. Bare line feeds are accepted as line ends.
std::optional<size_t> head_end(std::string_view buffer);

// Parses a complete head (up to and including its blank line).
std::optional<Head> parse_head(std::string_view bytes, HeadError& error);

// Percent-decoding; nothing for a malformed escape. `plus_is_space` for query values.
std::optional<std::string> percent_decode(std::string_view text, bool plus_is_space);

// The length of the body the head announces: 0 without Content-Length, nothing with a
// malformed or conflicting one or with a Transfer-Encoding (bodies of unknown length are
// not read).
struct BodyLength {
  bool known = true;
  bool announced = false;  // Content-Length was sent
  size_t bytes = 0;
};
BodyLength body_length(const Head& head);

struct Response {
  int status = 200;
  std::string content_type;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
  bool close = false;  // end the connection after this response
};

// The status line, headers and body of a response, with Content-Length.
std::string serialize(const Response& response);

// The reason phrase of a status code.
std::string_view reason(int status);

}  // namespace ec::http
