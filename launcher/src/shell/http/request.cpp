/*
 * Turns the bytes of an HTTP request head into a Head, and a Response back into bytes. A caller
 * looks for the end of the head with head_end(), passes that much to parse_head(), which reads the
 * request line and then the header lines, and asks body_length() how many body bytes follow. The
 * parsers stop at the first fault and fill a HeadError with the status to send. Header names are
 * stored in lower case, and lookups compare them exactly.
 */
#include "shell/http/request.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>

namespace ec::http {
namespace {

bool is_token_char(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool is_token(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), is_token_char);
}

bool is_control(unsigned char c) { return c < 0x20 || c == 0x7F; }

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::string_view trim_blanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// The next line of `rest` without its line end; `rest` moves past it.
std::string_view next_line(std::string_view& rest) {
  size_t lf = rest.find('\n');
  std::string_view line = rest.substr(0, lf);
  // Without a line feed the rest is the whole line and becomes empty, so loops over it end.
  rest.remove_prefix(lf == std::string_view::npos ? rest.size() : lf + 1);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

// True when the comma-separated list holds this token, without regard to case.
bool list_has(std::string_view list, std::string_view token) {
  while (!list.empty()) {
    size_t comma = list.find(',');
    // Only the list's side is lowered, so token has to be passed in lower case; "Keep-Alive,
    // Upgrade" holds "keep-alive".
    if (lower(trim_blanks(list.substr(0, comma))) == token) return true;
    list.remove_prefix(comma == std::string_view::npos ? list.size() : comma + 1);
  }
  return false;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool parse_request_line(std::string_view line, Head& head, HeadError& error) {
  size_t sp1 = line.find(' ');
  size_t sp2 = sp1 == std::string_view::npos ? sp1 : line.find(' ', sp1 + 1);
  // Exactly two spaces are allowed: "GET /a b HTTP/1.1" has three and is refused rather than
  // guessed at.
  if (sp2 == std::string_view::npos || line.find(' ', sp2 + 1) != std::string_view::npos) {
    error = {400, "malformed request line"};
    return false;
  }
  std::string_view method = line.substr(0, sp1);
  std::string_view target = line.substr(sp1 + 1, sp2 - sp1 - 1);
  std::string_view version = line.substr(sp2 + 1);
  if (!is_token(method)) {
    error = {400, "malformed request line"};
    return false;
  }
  if (version != "HTTP/1.1" && version != "HTTP/1.0") {
    error = {505, "only HTTP/1.0 and HTTP/1.1 are spoken here"};
    return false;
  }
  if (target.empty() || target.front() != '/' ||
      std::any_of(target.begin(), target.end(),
                  [](char c) { return is_control(static_cast<unsigned char>(c)); })) {
    error = {400, "malformed request target"};
    return false;
  }
  head.method = std::string(method);
  head.target = std::string(target);
  // The version is one of the two strings checked above, so its last character is 0 or 1.
  head.minor_version = version.back() - '0';
  size_t q = target.find('?');
  head.query = q == std::string_view::npos ? "" : std::string(target.substr(q + 1));
  // Only the path is decoded; the query stays raw, because a decoded '&' or '=' could no longer be
  // told from a separator.
  auto path = percent_decode(target.substr(0, q), false);
  // Checked again after decoding: "/a%0Ab" passes the test on the raw target, but its escape
  // becomes a line feed and is refused here.
  if (!path || std::any_of(path->begin(), path->end(), [](char c) {
        return c == '\0' || is_control(static_cast<unsigned char>(c));
      })) {
    error = {400, "malformed request path"};
    return false;
  }
  head.path = std::move(*path);
  return true;
}

bool parse_header_line(std::string_view line, Head& head, HeadError& error) {
  // The line must not be empty, as front() needs a character; parse_head stops at the empty line
  // before calling this.
  if (line.front() == ' ' || line.front() == '\t') {
    error = {400, "folded header lines are not accepted"};
    return false;
  }
  size_t colon = line.find(':');
  // The name runs right up to the colon, so "Host : x" fails, a space being no token character.
  if (colon == std::string_view::npos || !is_token(line.substr(0, colon))) {
    error = {400, "malformed header line"};
    return false;
  }
  std::string_view value = trim_blanks(line.substr(colon + 1));
  if (std::any_of(value.begin(), value.end(),
                  [](char c) { return c != '\t' && is_control(static_cast<unsigned char>(c)); })) {
    error = {400, "control characters in a header"};
    return false;
  }
  // Tested before adding, so 64 headers pass and the 65th is refused.
  if (head.headers.size() == kMaxHeaders) {
    error = {431, "too many headers"};
    return false;
  }
  head.headers.emplace_back(lower(line.substr(0, colon)), std::string(value));
  return true;
}

}  // namespace

std::optional<std::string> Head::header(std::string_view name) const {
  std::optional<std::string> out;
  for (const auto& [key, value] : headers) {
    if (key != name) continue;
    out = out ? *out + ", " + value : value;
  }
  return out;
}

std::optional<std::string> Head::query_param(std::string_view name) const {
  std::string_view rest = query;
  while (!rest.empty()) {
    size_t amp = rest.find('&');
    std::string_view pair = rest.substr(0, amp);
    rest.remove_prefix(amp == std::string_view::npos ? rest.size() : amp + 1);
    size_t eq = pair.find('=');
    auto key = percent_decode(pair.substr(0, eq), true);
    // A name with a malformed escape is passed over, but a malformed value of the matching name
    // gives nothing, as if the parameter were absent.
    if (!key || *key != name) continue;
    // A name without '=' yields an empty string, which differs from the nothing returned for an
    // absent name.
    return percent_decode(eq == std::string_view::npos ? "" : pair.substr(eq + 1), true);
  }
  return std::nullopt;
}

bool Head::keep_alive() const {
  auto connection = header("connection");
  // HTTP/1.0 closes unless asked to stay; HTTP/1.1 stays open unless asked to close.
  if (minor_version == 0) return connection && list_has(*connection, "keep-alive");
  return !connection || !list_has(*connection, "close");
}

std::optional<size_t> head_end(std::string_view buffer) {
  for (size_t lf = buffer.find('\n'); lf != std::string_view::npos;
       lf = buffer.find('\n', lf + 1)) {
    // The blank line shows as a line feed with another line end right behind it. In "GET /
    // HTTP/1.1\r\n\r\n" the first line feed is at 15, the next CR and LF are at 16 and 17, and 18
    // is returned.
    if (lf + 1 < buffer.size() && buffer[lf + 1] == '\n') return lf + 2;
    if (lf + 2 < buffer.size() && buffer[lf + 1] == '\r' && buffer[lf + 2] == '\n') return lf + 3;
  }
  return std::nullopt;
}

std::optional<Head> parse_head(std::string_view bytes, HeadError& error) {
  if (bytes.size() > kMaxHeadBytes) {
    error = {431, "the request head is too large"};
    return std::nullopt;
  }
  Head head;
  std::string_view rest = bytes;
  // A client may send blank lines between requests.
  std::string_view line = next_line(rest);
  while (line.empty() && !rest.empty()) line = next_line(rest);
  if (!parse_request_line(line, head, error)) return std::nullopt;
  for (line = next_line(rest); !line.empty(); line = next_line(rest))
    if (!parse_header_line(line, head, error)) return std::nullopt;
  return head;
}

std::optional<std::string> percent_decode(std::string_view text, bool plus_is_space) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '+' && plus_is_space) {
      out += ' ';
    } else if (c != '%') {
      out += c;
    } else {
      // Both digits must be there: "%2F" gives 2 and 15, so 2 * 16 + 15 = 47, a slash, while "%2"
      // at the end fails.
      int hi = i + 2 < text.size() ? hex_digit(text[i + 1]) : -1;
      int lo = hi >= 0 ? hex_digit(text[i + 2]) : -1;
      if (lo < 0) return std::nullopt;
      out += static_cast<char>(hi * 16 + lo);
      i += 2;
    }
  }
  return out;
}

BodyLength body_length(const Head& head) {
  BodyLength out;
  // Transfer-Encoding wins over any Content-Length, so the two never compete over where the body
  // ends.
  if (head.header("transfer-encoding")) {
    out.known = false;
    return out;
  }
  std::optional<size_t> length;
  for (const auto& [key, value] : head.headers) {
    if (key != "content-length") continue;
    out.announced = true;
    size_t n = 0;
    auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
    bool digits = !value.empty() && value.front() != '-' && value.front() != '+';
    // The whole value has to be one number that fits size_t; "12x", "5, 5" and an overflowing
    // number are refused. Separate headers may repeat the same length, but 5 and then 7 conflict.
    if (!digits || ec != std::errc() || end != value.data() + value.size() ||
        (length && *length != n)) {
      out.known = false;
      return out;
    }
    length = n;
  }
  out.bytes = length.value_or(0);
  return out;
}

std::string_view reason(int status) {
  switch (status) {
    case 100:
      return "Continue";
    case 200:
      return "OK";
    case 400:
      return "Bad Request";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 408:
      return "Request Timeout";
    case 411:
      return "Length Required";
    case 413:
      return "Content Too Large";
    case 415:
      return "Unsupported Media Type";
    case 422:
      return "Unprocessable Content";
    case 431:
      return "Request Header Fields Too Large";
    case 500:
      return "Internal Server Error";
    case 503:
      return "Service Unavailable";
    case 505:
      return "HTTP Version Not Supported";
    default:
      return "Unknown";
  }
}

std::string serialize(const Response& response) {
  std::string out = fmt::format("HTTP/1.1 {} {}\r\n", response.status, reason(response.status));
  if (!response.content_type.empty()) out += "Content-Type: " + response.content_type + "\r\n";
  // The length is written even when it is 0, so a client on a kept connection knows where the next
  // response starts.
  out += fmt::format("Content-Length: {}\r\n", response.body.size());
  for (const auto& [key, value] : response.headers) out += key + ": " + value + "\r\n";
  if (response.close) out += "Connection: close\r\n";
  out += "\r\n";
  out += response.body;
  return out;
}

}  // namespace ec::http
