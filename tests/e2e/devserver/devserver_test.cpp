// Drives the development server executable over HTTP, as the page, outside scripts and
// misbehaving local programs do.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "server_process.h"
#include "support/sanitized.h"
#include "support/http_client.h"
#include "support/temp_dir.h"

namespace ec {
namespace {
namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;
using test::Headers;
using test::HttpConnection;
using test::ServerProcess;

// Each test gets its own temporary home, so settings saved by one test are not seen by another.
// The tests start ServerProcess themselves, because some of them need other arguments or another
// environment.
class DevServer : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip in SetUp keeps the test body from running, so no test tries to start a server without
    // the variable. An empty value counts as set, since only null is looked for.
    if (!std::getenv("EC_DEVSERVER")) GTEST_SKIP() << "EC_DEVSERVER is not set";
  }
  test::ServerOptions options(std::vector<std::string> args = {}) {
    // The braces fill ServerOptions in order: home, arguments, extra environment, token. With the
    // last two empty, tests read the token the server chose from server.token.
    return {home.path(), std::move(args), {}, {}};
  }
  fs::path settings_file() const {
    // This must be the very path the server writes. The tests that expect no file would pass
    // without proving anything if it pointed elsewhere.
    return home / "Library/Application Support/ember-crown-recomp/launcher.json";
  }
  std::string error_of(const test::HttpReply& reply) {
    // With exceptions turned off, a failed parse gives a discarded value, which is not an object.
    // A body that is not JSON therefore shows up in the failure message instead of throwing. An
    // object without "error" gives an empty string.
    auto body = json::parse(reply.body, nullptr, false);
    return body.is_object() ? body.value("error", "") : "(not JSON: " + reply.body + ")";
  }
  test::TempDir home;
};

TEST_F(DevServer, PrintsARandomTokenWhenNoneIsSet) {
  ServerProcess server(options());
  // 32 lower-case hex digits carry 128 bits.
  EXPECT_EQ(server.token.size(), 32u);
  EXPECT_EQ(server.token.find_first_not_of("0123456789abcdef"), std::string::npos);
}

TEST_F(DevServer, SettingsRoundTripByteForByte) {
  ServerProcess server(options());
  auto got = server.call("get_settings");
  ASSERT_EQ(got.status, 200);
  json settings = json::parse(got.body);
  EXPECT_EQ(settings["uiLang"], "pt-BR");
  // Reading the defaults must not create the file; only a save does.
  EXPECT_FALSE(fs::exists(settings_file()));

  settings["uiLang"] = "en";
  settings["sharpen"] = 0.35;
  // Both elements are plain strings and not pairs, so json makes this an array and not an object.
  settings["rebuildSteps"] = {"lift", "build"};
  auto saved = server.call("save_settings", json{{"settings", settings}});
  ASSERT_EQ(saved.status, 200);
  EXPECT_EQ(saved.body, "null");
  const std::string file = test::read_text(settings_file());
  // The file is compared as text, so indentation and key order count. The json sent has its keys
  // sorted by name, with "rebuildSteps" ahead of "uiLang"; finding "uiLang" first shows that the
  // server writes its own order.
  EXPECT_TRUE(file.starts_with("{\n  \"uiLang\": \"en\",\n")) << file;
  EXPECT_NE(file.find("\n  \"sharpen\": 0.35,\n"), std::string::npos);

  // What comes back saves to the very same bytes.
  json again = json::parse(server.call("get_settings").body);
  // 0.35 has no exact binary form. Held as a float and widened to double it would print as
  // 0.3499999940395355, so this checks that the server sends the short number.
  EXPECT_EQ(again["sharpen"].dump(), "0.35");
  ASSERT_EQ(server.call("save_settings", json{{"settings", again}}).status, 200);
  EXPECT_EQ(test::read_text(settings_file()), file);
}

// The refusals include a play, which a game of another program running meanwhile would refuse
// differently: this suite holds the game lock, DevServer's does not (see CMakeLists.txt).
struct CallsOverHttp : DevServer {};

TEST_F(CallsOverHttp, RefusesBadCallsWithoutRunningThem) {
  ServerProcess server(options());
  struct Case {
    std::string command, body;
    bool token;
    int status;
    std::string error;
  } cases[] = {
      {"get_settings", "", false, 403, "forbidden"},
      {"save_settings", R"({"settings": {"uiLang": "en"}})", false, 403, "forbidden"},
      {"get_settings", "", true, 200, ""},
      {"get_settings", "[1]", true, 400, "the body is not a JSON object"},
      {"get_settings", "{nope", true, 400, "the body is not a JSON object"},
      {"no_such_command", "{}", true, 400, "unknown command \"no_such_command\""},
      {"play", "{}", true, 400, "play: missing argument \"diagnostic\""},
      {"read_game_log", R"({"max_bytes": 5})", true, 400,
       "read_game_log: unexpected argument \"max_bytes\""},
      {"save_settings", R"({"settings": {"aniso": -1}})", true, 400,
       "save_settings: settings.aniso: must be an unsigned 32-bit integer, not -1"},
      {"save_settings", R"({"settings": {"gamma": 1e39}})", true, 400,
       "save_settings: settings.gamma: not a number in range"},
      {"play", R"({"diagnostic": false})", true, 422,
       "no port folder: pick it in Advanced > Install / rebuild"},
      {"open_url", R"({"url": "https://rpcs3.net/a b"})", true, 422,
       "https://rpcs3.net/a b: not a link this app opens"},
  };
  for (const auto& c : cases) {
    Headers headers{{"Content-Type", "application/json"}};
    if (c.token) headers.emplace_back("X-EC-Token", server.token);
    auto r = test::http_request(server.port, "POST", "/ipc/" + c.command, headers, c.body);
    EXPECT_EQ(r.status, c.status) << c.command << " " << c.body;
    if (c.status != 200) {
      EXPECT_EQ(error_of(r), c.error) << c.command;
    }
  }
  EXPECT_FALSE(fs::exists(settings_file())) << "a refused save_settings wrote the file";
}

TEST_F(DevServer, TheTokenMayComeInTheQuery) {
  ServerProcess server(options());
  Headers json_type{{"Content-Type", "application/json"}};
  EXPECT_EQ(test::http_request(server.port, "GET", "/events?token=0123").status, 403);
  // The token is in the query alone. The content type is still needed, as a POST without it is
  // answered 415 even when the token is right.
  EXPECT_EQ(test::http_request(server.port, "POST", "/ipc/get_settings?token=" + server.token,
                               json_type, "")
                .status,
            200);
  EXPECT_EQ(test::http_request(server.port, "GET", "/").status, 200)
      << "the page itself needs no token";
}

// Only the server's own page may call it: a page of another origin, a name that resolves to
// the loopback address (DNS rebinding) and a body that a form or a no-cors fetch can send are
// refused before the token is looked at.
TEST_F(DevServer, RefusesCallsThatDoNotComeFromItsOwnPage) {
  ServerProcess server(options());
  std::string own = "127.0.0.1:" + std::to_string(server.port);
  std::string body = json{{"settings", {{"uiLang", "en"}}}}.dump();
  // The headers of a row are added to a request that carries the right token, so a 403 can only
  // come from the added Origin or Host.
  struct Case {
    std::string name;
    Headers headers;
    int status;
  } cases[] = {
      {"another origin", {{"Origin", "https://evil.example"}}, 403},
      {"an origin on another port", {{"Origin", "http://127.0.0.1:1"}}, 403},
      {"an opaque origin", {{"Origin", "null"}}, 403},
      {"a rebinding host", {{"Host", "evil.example:" + std::to_string(server.port)}}, 403},
      {"another port in the host", {{"Host", "127.0.0.1:1"}}, 403},
      {"a host without the port", {{"Host", "localhost"}}, 403},
  };
  for (const auto& c : cases) {
    Headers headers = server.call_headers();
    headers.insert(headers.end(), c.headers.begin(), c.headers.end());
    auto r = test::http_request(server.port, "POST", "/ipc/save_settings", headers, body);
    EXPECT_EQ(r.status, c.status) << c.name;
    // The event stream takes its token from the query and needs no special header, so it has to
    // make the same checks itself. The time limit matters if a row is wrongly accepted, because an
    // open stream does not end on its own.
    auto stream =
        test::http_request(server.port, "GET", "/events?token=" + server.token, c.headers, {}, 5s);
    EXPECT_EQ(stream.status, c.status) << c.name << " (event stream)";
  }
  // A no-cors text/plain POST from a page that somehow knows the token.
  for (std::string type : {"text/plain", "application/x-www-form-urlencoded", ""}) {
    // call_headers() is not used, because here the content type is what varies. The empty string
    // stands for sending no Content-Type at all.
    Headers headers{{"X-EC-Token", server.token}};
    if (!type.empty()) headers.emplace_back("Content-Type", type);
    auto r = test::http_request(server.port, "POST", "/ipc/save_settings", headers, body);
    EXPECT_EQ(r.status, 415) << type;
    EXPECT_EQ(error_of(r), "the body must be sent as application/json");
  }
  EXPECT_FALSE(fs::exists(settings_file()));

  // Its own page, by either name.
  for (std::string host : {own, "localhost:" + std::to_string(server.port)}) {
    Headers headers = server.call_headers();
    // Host and Origin are changed together, since the page sends the name it was opened under in
    // both. This also shows that the refusals above are not simply caused by an Origin header
    // being present.
    headers.insert(headers.end(), {{"Host", host}, {"Origin", "http://" + host}});
    EXPECT_EQ(test::http_request(server.port, "POST", "/ipc/get_settings", headers, "").status, 200)
        << host;
  }
}

TEST_F(DevServer, RefusesMalformedAndOversizedRequestsAtOnce) {
  ServerProcess server(options());
  // The requests are written out as bytes so that malformed ones reach the server unchanged. Each
  // header piece ends in CRLF, so that pieces can be joined, and a last CRLF closes the head.
  const std::string token = "X-EC-Token: " + server.token + "\r\n";
  const std::string host = "Host: 127.0.0.1:" + std::to_string(server.port) + "\r\n";
  std::string many_headers;
  // The lines are 15 to 17 bytes long, 3,290 bytes in all. That is far less than the 40 KB header
  // below, so this row tests the number of headers and not their size.
  for (int i = 0; i < 200; ++i) many_headers += "X-Filler-" + std::to_string(i) + ": 1\r\n";
  // No row sends any body, so the server has to answer from the head alone. 52428800 is 50 x 1024
  // x 1024, announced but never delivered. The same length gives 413 with the token and 403
  // without it, which fixes the order of the checks: the token comes before the size.
  struct Case {
    std::string name, request;
    int status;
  } cases[] = {
      {"a body over 1 MiB, announced",
       "POST /ipc/get_settings HTTP/1.1\r\n" + host + token +
           "Content-Type: application/json\r\nContent-Length: 52428800\r\n\r\n",
       413},
      {"a 50 MB body without the token",
       "POST /ipc/get_settings HTTP/1.1\r\n" + host +
           "Content-Type: application/json\r\nContent-Length: 52428800\r\n\r\n",
       403},
      {"a POST without Content-Length",
       "POST /ipc/get_settings HTTP/1.1\r\n" + host + token +
           "Content-Type: application/json\r\n\r\n",
       411},
      {"a chunked body",
       "POST /ipc/get_settings HTTP/1.1\r\n" + host + token +
           "Content-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n",
       411},
      {"a negative length",
       "POST /ipc/get_settings HTTP/1.1\r\n" + host + token +
           "Content-Type: application/json\r\nContent-Length: -1\r\n\r\n",
       400},
      {"two lengths",
       "POST /ipc/get_settings HTTP/1.1\r\n" + host + token +
           "Content-Type: application/json\r\nContent-Length: 2\r\n"
           "Content-Length: 3\r\n\r\n",
       400},
      {"200 headers", "GET / HTTP/1.1\r\n" + host + many_headers + "\r\n", 431},
      {"a 40 KB header",
       "GET / HTTP/1.1\r\n" + host + "X-Big: " + std::string(40000, 'a') + "\r\n\r\n", 431},
      {"NUL in the path", "GET /index.html%00.js HTTP/1.1\r\n" + host + "\r\n", 400},
      {"a control character in the path", "GET /index.html%0a HTTP/1.1\r\n" + host + "\r\n", 400},
      {"a bad escape", "GET /%zz HTTP/1.1\r\n" + host + "\r\n", 400},
      {"HTTP/2 text", "GET / HTTP/2.0\r\n" + host + "\r\n", 505},
      {"no request target", "GET  HTTP/1.1\r\n" + host + "\r\n", 400},
      {"a folded header", "GET / HTTP/1.1\r\n" + host + "X-A: 1\r\n  2\r\n\r\n", 400},
      {"no host", "GET / HTTP/1.1\r\n\r\n", 403},
  };
  for (const auto& c : cases) {
    HttpConnection connection(server.port);
    connection.send(c.request);
    auto start = std::chrono::steady_clock::now();
    // The wait is longer than the one second allowed below, so an answer that is merely late still
    // has its status and body checked before the time fails it.
    auto reply = connection.read_reply(2s);
    // This has to stop the test, because the reply is dereferenced from here on.
    ASSERT_TRUE(reply) << c.name << ": no answer within 2 s";
    EXPECT_EQ(reply->status, c.status) << c.name;
    EXPECT_EQ(reply->header("content-type"), "application/json") << c.name;
    EXPECT_FALSE(error_of(*reply).empty()) << c.name;
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s) << c.name;
  }
}

TEST_F(DevServer, EveryPageResponseCarriesTheContentSecurityPolicy) {
  ServerProcess server(options());
  // The missing file is in the list because an error page needs the policy as well.
  for (std::string target : {"/", "/index.html", "/js/ipc.js", "/style.css", "/missing.js"}) {
    auto r = test::http_request(server.port, "GET", target);
    EXPECT_EQ(r.status, target == "/missing.js" ? 404 : 200) << target;
    EXPECT_TRUE(r.header("content-security-policy").starts_with("default-src 'self'")) << target;
  }
  // Browsers refuse to run a module script that is served with a type other than JavaScript.
  EXPECT_EQ(test::http_request(server.port, "GET", "/js/ipc.js").header("content-type"),
            "text/javascript; charset=utf-8");
}

TEST_F(DevServer, KeepsAConnectionForMoreCalls) {
  ServerProcess server(options());
  HttpConnection connection(server.port);
  // Round 0 sends one request and rounds 1 and 2 send two each in a single write, which makes five
  // replies on one connection. Every reply is read before the next round, so none is left over to
  // be taken for a later one.
  for (int i = 0; i < 3; ++i) {
    // The second and third requests are sent together: the server answers both in order.
    std::string one = test::request_bytes(server.port, "POST", "/ipc/take_play_request",
                                          server.call_headers(), "");
    connection.send(i == 0 ? one : one + one);
    for (int k = 0; k < (i == 0 ? 1 : 2); ++k) {
      auto reply = connection.read_reply(5s);
      ASSERT_TRUE(reply) << i;
      EXPECT_EQ(reply->status, 200);
      EXPECT_EQ(reply->body, "false");
    }
  }
}

TEST_F(DevServer, StartValuesAreTakenOnce) {
  ServerProcess server(options({"--play", "--view", "saves"}));
  EXPECT_EQ(server.call("take_play_request").body, "true");
  // The first call uses the value up, so a page that asks again does not start the game a second
  // time.
  EXPECT_EQ(server.call("take_play_request").body, "false");
  // The body is JSON, hence the quotes around the string and null once it has been taken.
  EXPECT_EQ(server.call("take_start_view").body, "\"saves\"");
  EXPECT_EQ(server.call("take_start_view").body, "null");
}

TEST_F(DevServer, DeliversEmittedEventsOverServerSentEvents) {
  ServerProcess server(options());
  // The reader is opened before the first emit, so that it is there to receive it.
  test::EventReader events(server);
  auto emit = [&](const std::string& body) {
    return test::http_request(server.port, "POST", "/dev/emit", server.call_headers(), body);
  };
  EXPECT_EQ(emit(R"({"name": "rebuild-line", "payload": "café ✓"})").status, 200);
  // The count repeats the event, and the payload is passed on as JSON: the number 2 arrives
  // without quotes, while the string above keeps them.
  EXPECT_EQ(emit(R"({"name": "rebuild-exit", "payload": 2, "count": 2})").status, 200);
  // Waiting for the last events is enough. They come in order, so the text returned must already
  // hold the rebuild-line event.
  std::string text =
      events.wait_for("event: rebuild-exit\ndata: 2\n\nevent: rebuild-exit\ndata: 2\n\n");
  EXPECT_NE(text.find("event: rebuild-line\ndata: \"café ✓\"\n\n"), std::string::npos) << text;
  EXPECT_LT(text.find("rebuild-line"), text.find("event: rebuild-exit"));

  // A count has to be a whole number from 1 to 1000000, and the name has to be there and be a
  // string. 1000001 is the first value too large; the test of a long emit uses 1000000 itself.
  for (std::string bad :
       {R"({"name": "x", "count": -1})", R"({"name": "x", "count": 0})",
        R"({"name": "x", "count": 1000001})", R"({"name": "x", "count": "5"})",
        R"({"name": "x", "count": 2.5})", R"({"payload": 1})", R"({"name": 7})"}) {
    auto r = emit(bad);
    EXPECT_EQ(r.status, 400) << bad;
    EXPECT_FALSE(error_of(r).empty()) << bad;
  }
}

// A page that reads its events more slowly than they come is waited for, not cut: every event
// arrives, in order.
TEST_F(DevServer, ASlowReaderGetsEveryEvent) {
  ServerProcess server(options());
  HttpConnection slow(server.port);
  slow.send(test::request_bytes(server.port, "GET", "/events?token=" + server.token, {}, {}));
  // A line that starts with a colon is a comment in an event stream. Waiting for it makes sure the
  // stream is open before the emit starts, otherwise the first events could be missed and the
  // count would fall short.
  slow.read_until([](const std::string& s) { return s.find(": connected\n\n") != s.npos; }, 5s);
  // One event is 12 bytes of name line, 6 of "data: ", 182 of quoted payload and 2 line ends: 202
  // bytes, or 30.3 MB for all of them.
  constexpr int kEvents = 150000;  // about 30 MB, far more than the server queues for a stream
  HttpConnection emitter(server.port);
  emitter.send(test::request_bytes(
      server.port, "POST", "/dev/emit", server.call_headers(),
      json{{"name", "line"}, {"payload", std::string(180, 'x')}, {"count", kEvents}}.dump()));
  // Counts the events as they come, in pieces, more slowly than the server sends them.
  size_t counted = 0, scanned = 0;
  slow.read_until(
      [&](const std::string& s) {
        std::this_thread::sleep_for(5ms);
        // The search goes on from where the last one stopped, as going through up to 30 MB again
        // for every piece would be far too slow.
        for (size_t at = s.find("event: line", scanned); at != s.npos;
             at = s.find("event: line", at + 1)) {
          ++counted;
          scanned = at + 1;
        }
        // Keeps the last 16 bytes for the next search, so that the 11 characters of "event: line"
        // are found even when split between two pieces. The max prevents counting twice: after a
        // match at 100 in 112 bytes the search resumes at 101 and not at 96. The size test avoids
        // wrapping below zero.
        scanned = std::max(scanned, s.size() > 16 ? s.size() - 16 : 0);
        return counted == static_cast<size_t>(kEvents);
      },
      60s);
  EXPECT_EQ(counted, static_cast<size_t>(kEvents));
  auto reply = emitter.read_reply(30s);
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 200);
}

TEST_F(DevServer, SigtermEndsCleanlyWhileAStreamIsOpen) {
  ServerProcess server(options());
  test::EventReader events(server);
  auto status = server.stop();
  ASSERT_TRUE(status);
  // WEXITSTATUS means something only after a normal exit, so WIFEXITED is asked first. A process
  // killed by the signal itself fails here, as it has not exited on its own.
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status;
}

TEST_F(DevServer, SigtermEndsALongEmitWithinASecond) {
  ServerProcess server(options());
  test::EventReader events(server);  // so that every event costs a write to a stream
  HttpConnection emitter(server.port);
  emitter.send(test::request_bytes(server.port, "POST", "/dev/emit", server.call_headers(),
                                   R"({"name": "x", "payload": "y", "count": 1000000})"));
  // The first event proves that the emit is under way. Without this wait the signal could arrive
  // before the request was handled, and the test would show nothing about a long emit.
  events.wait_for("event: x");
  auto status = server.stop(1s);
  ASSERT_TRUE(status) << "the server was still there a second after SIGTERM";
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status;
}

TEST_F(DevServer, CutsARequestThatTakesTooLong) {
  auto opts = options();
  // Shortens the server's limit for a request, so that the 408 comes well within the three seconds
  // waited below.
  opts.env.emplace_back("EC_TEST_REQUEST_MS", "300");
  ServerProcess server(opts);
  HttpConnection slow(server.port);
  // The empty line that ends a request head is left out, so the server has to go on waiting for
  // more.
  slow.send("GET / HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server.port) + "\r\n");
  auto reply = slow.read_reply(3s);
  ASSERT_TRUE(reply) << "a request head that never ends was not cut";
  EXPECT_EQ(reply->status, 408);
  // The connection cannot be used again after the 408, since later bytes of the unfinished head
  // would be read as a new request.
  EXPECT_TRUE(slow.closed_within(1s));
}

// Threads that misbehave until the test is over; they end and are joined however it ends.
class Misbehaving {
 public:
  ~Misbehaving() {
    // Has to come before the joins: the bodies loop until they see the flag, so joining first
    // would wait for ever.
    done = true;
    for (auto& t : threads_) t.join();
  }
  template <class F>
  void add(F body) {
    // The thread owns its copy of the body, but whatever the body captures by reference must
    // outlive this object.
    threads_.emplace_back([body = std::move(body)] {
      // An exception that leaves a thread's function ends the whole test program through
      // std::terminate.
      try {
        body();
      } catch (const std::exception&) {
        // A connection the server cut or refused: that is its right.
      }
    });
  }
  std::atomic<bool> done = false;

 private:
  std::vector<std::thread> threads_;
};

// The process's resident memory in KiB, from /proc.
long resident_kib(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  // The line looks like "VmRSS:   12345 kB". Cutting off the 6 characters of the label leaves a
  // number that stol reads past the blanks, stopping before the unit. -1 means that no such line
  // was found.
  while (std::getline(status, line))
    if (line.starts_with("VmRSS:")) return std::stol(line.substr(6));
  return -1;
}

// What a hostile or broken local program can do, all at once: slow senders, large bodies
// without the token, more event streams than allowed, and a stream that never reads while a
// flood of events goes out. Throughout, the page's own calls keep being answered promptly.
TEST_F(DevServer, StaysResponsiveWhileLocalProgramsMisbehave) {
  ServerProcess server(options());
  const int port = server.port;
  const std::string host = "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
  // Atomic because the thread that opens the streams counts while the test reads.
  std::atomic<int> streams_open = 0, streams_refused = 0;
  Misbehaving attackers;  // after everything its threads use, so that it ends first
  std::atomic<bool>& done = attackers.done;

  // 40 connections sending a header line every 100 ms and never finishing.
  attackers.add([&] {
    // Holding the connections here keeps them all open until the body ends.
    std::vector<std::unique_ptr<HttpConnection>> slow;
    for (int i = 0; i < 40; ++i) {
      slow.push_back(std::make_unique<HttpConnection>(port));
      // The head has no closing empty line, so each of these requests stays unfinished.
      slow.back()->send("POST /ipc/get_settings HTTP/1.1\r\n" + host);
    }
    for (int line = 0; !done; ++line) {
      for (auto& c : slow) c->send("X-Slow-" + std::to_string(line) + ": 1\r\n");
      std::this_thread::sleep_for(100ms);
    }
  });
  // 8 senders of 50 MB bodies without the token, one after another.
  attackers.add([&] {
    // 1 << 20 is 1 MiB, and 50 of these make up exactly the 52428800 bytes announced below.
    std::string chunk(1 << 20, 'x');
    while (!done) {
      HttpConnection c(port);
      c.send("POST /ipc/save_settings HTTP/1.1\r\n" + host +
             "Content-Type: application/json\r\nContent-Length: 52428800\r\n\r\n");
      // A send that fails ends the loop early, and the outer loop then opens a new connection.
      for (int i = 0; i < 50 && !done && c.send(chunk); ++i) {
      }
    }
  });
  // 40 event streams, more than the server keeps open.
  attackers.add([&] {
    // The accepted streams must stay open, or their places would become free and the later ones
    // would not be refused.
    std::vector<std::unique_ptr<HttpConnection>> streams;
    for (int i = 0; i < 40; ++i) {
      streams.push_back(std::make_unique<HttpConnection>(port));
      streams.back()->send(
          test::request_bytes(port, "GET", "/events?token=" + server.token, {}, {}));
      // The response head is enough to tell an accepted stream from a refused one, and waiting for
      // it makes the openings go one after another.
      std::string got = streams.back()->read_until(
          [](const std::string& s) { return s.find("\r\n\r\n") != std::string::npos; }, 5s);
      (got.starts_with("HTTP/1.1 200") ? streams_open : streams_refused)++;
    }
    while (!done) std::this_thread::sleep_for(50ms);
  });

  // A stream that never reads, then a flood of 200,000 events of 1 KB.
  HttpConnection stalled(port);
  stalled.send(test::request_bytes(port, "GET", "/events?token=" + server.token, {}, {}));
  // Gives the server time to open the stream before the flood. Waiting for its first bytes, as the
  // slow reader's test does, would mean reading from it.
  std::this_thread::sleep_for(300ms);
  std::string kilobyte(1000, 'k');
  HttpConnection flood(port);
  // Framed as an event, each one is 1,023 bytes, so the flood comes to about 205 MB for a single
  // stream. The reply is left unread until the page's calls have been timed.
  flood.send(test::request_bytes(
      port, "POST", "/dev/emit", server.call_headers(),
      json{{"name", "flood"}, {"payload", kilobyte}, {"count", 200000}}.dump()));

  auto slowest = 0ms;
  // The pauses spread the 30 calls over at least three seconds, so that they sample the time in
  // which the other clients are busy.
  for (int i = 0; i < 30; ++i) {
    auto start = std::chrono::steady_clock::now();
    auto reply =
        test::http_request(port, "POST", "/ipc/get_settings", server.call_headers(), "", 5s);
    auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - start);
    slowest = std::max(slowest, took);
    EXPECT_EQ(reply.status, 200);
    std::this_thread::sleep_for(100ms);
  }
  // Waiting behind the flood would take its whole sending (tens of seconds); a sanitizer build
  // beside other tests is slow enough to pass one second on its own.
  EXPECT_LT(slowest, test::kSanitized ? 5000ms : 1000ms)
      << "a call of the page waited behind the misbehaving clients";

  auto flood_reply = flood.read_reply(60s);
  ASSERT_TRUE(flood_reply);
  EXPECT_EQ(flood_reply->status, 200);
  // Unlike the slow reader in the earlier test, which is waited for, a stream that takes nothing
  // at all has to be dropped.
  EXPECT_TRUE(stalled.closed_within(5s)) << "the stream that never reads was kept";
  // Without the bounds the server would hold the flood for every stream that does not read
  // (gigabytes); sanitizers make every byte it does hold cost several.
  constexpr long kMostKib = (test::kSanitized ? 1024 : 200) * 1024;
  EXPECT_LT(resident_kib(server.pid()), kMostKib) << "the server kept what it could not send";
  // Every stream ends up in one of the two counts, so a sum of 40 means that all have been
  // answered. The loop gives up after about ten seconds.
  for (int i = 0; i < 100 && streams_open + streams_refused < 40; ++i)
    std::this_thread::sleep_for(100ms);
  // The test does not fix the server's limit: it only asks that some of the 40 are accepted and
  // some refused.
  EXPECT_GT(streams_open.load(), 0);
  EXPECT_GT(streams_refused.load(), 0) << "every one of 40 streams was kept open";
  EXPECT_EQ(server.call("get_settings").status, 200);
}

}  // namespace
}  // namespace ec
