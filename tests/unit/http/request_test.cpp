// Request heads as the server reads them: the parts it relies on, and what it refuses.
#include <gtest/gtest.h>

#include "shell/http/request.h"

namespace ec::http {
namespace {

// Lets a test leave out the error when it does not look at it; parse_head itself takes a
// reference.
std::optional<Head> parse(const std::string& bytes, HeadError* error = nullptr) {
  HeadError ignored;
  return parse_head(bytes, error ? *error : ignored);
}

TEST(HttpHead, FindsTheEndOfAHeadWithEitherLineEnd) {
  // The result is the offset of the first body byte: 16 for the request line, 9 for the Host line
  // and 2 for the empty line make 27. With bare line feeds it is 15 + 8 + 1 = 24.
  EXPECT_EQ(head_end("GET / HTTP/1.1\r\nHost: a\r\n\r\nbody"), 27u);
  EXPECT_EQ(head_end("GET / HTTP/1.1\nHost: a\n\nbody"), 24u);
  EXPECT_EQ(head_end("GET / HTTP/1.1\r\nHost: a\r\n"), std::nullopt);
  EXPECT_EQ(head_end(""), std::nullopt);
}

TEST(HttpHead, ReadsTheRequestLineHeadersAndQuery) {
  auto head = parse(
      "POST /ipc/get%5Fsettings?token=a%2Bb+c&x HTTP/1.1\r\nHost: 127.0.0.1:9\r\n"
      "Content-Type:  application/json \r\nX-Twice: 1\r\nx-twice: 2\r\n\r\n");
  ASSERT_TRUE(head);
  EXPECT_EQ(head->method, "POST");
  // The path is stored decoded, while the query stays raw and is decoded parameter by parameter.
  // An escaped plus sign can then be told from a bare one, which means a space.
  EXPECT_EQ(head->path, "/ipc/get_settings");
  EXPECT_EQ(head->query, "token=a%2Bb+c&x");
  EXPECT_EQ(head->query_param("token"), "a+b c");
  // A parameter without an equals sign is present with an empty value, unlike one that is absent.
  EXPECT_EQ(head->query_param("x"), "");
  EXPECT_EQ(head->query_param("y"), std::nullopt);
  EXPECT_EQ(head->header("content-type"), "application/json");
  // Header names are matched without regard to case, and the values of a repeated header are
  // joined in order.
  EXPECT_EQ(head->header("x-twice"), "1, 2");
  EXPECT_EQ(head->header("host"), "127.0.0.1:9");
}

TEST(HttpHead, RefusesWhatItCannotReadSafely) {
  std::string many;
  // The loop includes kMaxHeaders itself, so it makes one header more than the limit.
  for (size_t i = 0; i <= kMaxHeaders; ++i) many += "X-" + std::to_string(i) + ": 1\r\n";
  struct Case {
    std::string name, head;
    int status;
  } cases[] = {
      {"NUL in the path", "GET /index.html%00.js HTTP/1.1\r\n\r\n", 400},
      {"a line feed in the path", "GET /a%0Ab HTTP/1.1\r\n\r\n", 400},
      {"DEL in the path", "GET /a%7f HTTP/1.1\r\n\r\n", 400},
      {"a bad escape", "GET /a%4 HTTP/1.1\r\n\r\n", 400},
      {"a raw control byte in the target", "GET /a\x01 HTTP/1.1\r\n\r\n", 400},
      {"an absolute target", "GET http://evil/ HTTP/1.1\r\n\r\n", 400},
      {"an extra word", "GET / x HTTP/1.1\r\n\r\n", 400},
      {"no version", "GET /\r\n\r\n", 400},
      {"another protocol", "GET / HTTP/2.0\r\n\r\n", 505},
      {"a method that is no token", "G(T / HTTP/1.1\r\n\r\n", 400},
      {"a header without a colon", "GET / HTTP/1.1\r\nHost\r\n\r\n", 400},
      {"a space before the colon", "GET / HTTP/1.1\r\nHost : a\r\n\r\n", 400},
      {"a folded header", "GET / HTTP/1.1\r\nA: 1\r\n 2\r\n\r\n", 400},
      {"a control byte in a value", "GET / HTTP/1.1\r\nA: 1\x7f\r\n\r\n", 400},
      {"too many headers", "GET / HTTP/1.1\r\n" + many + "\r\n", 431},
      {"too large a head", "GET / HTTP/1.1\r\nA: " + std::string(kMaxHeadBytes, 'a') + "\r\n\r\n",
       431},
  };
  for (const auto& c : cases) {
    // A fresh error for each row, so a status or text left from the row before cannot satisfy the
    // checks.
    HeadError error;
    EXPECT_FALSE(parse(c.head, &error)) << c.name;
    EXPECT_EQ(error.status, c.status) << c.name;
    EXPECT_FALSE(error.text.empty()) << c.name;
  }
}

// A repeated Content-Length is accepted when the values agree and makes the length unknown when
// they differ. Signs, trailing letters, an empty value and a number too large to hold make it
// unknown as well, and so does Transfer-Encoding, even next to a valid Content-Length.
TEST(HttpHead, TellsTheBodyLength) {
  struct Case {
    std::string headers;
    bool known, announced;
    size_t bytes;
  } cases[] = {
      {"", true, false, 0},
      {"Content-Length: 12\r\n", true, true, 12},
      {"Content-Length: 12\r\nContent-Length: 12\r\n", true, true, 12},
      {"Content-Length: 12\r\nContent-Length: 13\r\n", false, true, 0},
      {"Content-Length: -1\r\n", false, true, 0},
      {"Content-Length: +1\r\n", false, true, 0},
      {"Content-Length: 1x\r\n", false, true, 0},
      {"Content-Length: \r\n", false, true, 0},
      {"Content-Length: 99999999999999999999999\r\n", false, true, 0},
      {"Transfer-Encoding: chunked\r\nContent-Length: 3\r\n", false, false, 0},
  };
  for (const auto& c : cases) {
    auto head = parse("POST / HTTP/1.1\r\n" + c.headers + "\r\n");
    ASSERT_TRUE(head) << c.headers;
    BodyLength length = body_length(*head);
    EXPECT_EQ(length.known, c.known) << c.headers;
    // For an unknown length the other two fields are not compared, so their columns in those rows
    // carry no meaning.
    if (c.known) {
      EXPECT_EQ(length.bytes, c.bytes) << c.headers;
      EXPECT_EQ(length.announced, c.announced) << c.headers;
    }
  }
}

// HTTP/1.1 keeps the connection unless told to close, HTTP/1.0 closes it unless told to keep it.
// The Connection value is read as a comma-separated list, without regard to case.
TEST(HttpHead, KeepsTheConnectionAsTheVersionAndHeaderSay) {
  struct Case {
    std::string head;
    bool keep;
  } cases[] = {
      {"GET / HTTP/1.1\r\n\r\n", true},
      {"GET / HTTP/1.1\r\nConnection: Close\r\n\r\n", false},
      {"GET / HTTP/1.1\r\nConnection: upgrade, close\r\n\r\n", false},
      {"GET / HTTP/1.0\r\n\r\n", false},
      {"GET / HTTP/1.0\r\nConnection: Keep-Alive\r\n\r\n", true},
  };
  // The parsed head is used without a check, so each row must be a head that parses.
  for (const auto& c : cases) EXPECT_EQ(parse(c.head)->keep_alive(), c.keep) << c.head;
}

TEST(HttpResponse, SerializesWithItsLengthAndHeaders) {
  // The body has 13 characters, which gives the Content-Length. Extra headers go after it, and the
  // final true asks for the closing Connection header.
  Response r{404, "application/json", R"({"error":"x"})", {{"Cache-Control", "no-store"}}, true};
  EXPECT_EQ(serialize(r),
            "HTTP/1.1 404 Not Found\r\nContent-Type: application/json\r\nContent-Length: 13\r\n"
            "Cache-Control: no-store\r\nConnection: close\r\n\r\n{\"error\":\"x\"}");
}

}  // namespace
}  // namespace ec::http
