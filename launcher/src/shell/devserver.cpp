/*
 * Serves the launcher's page and commands over local HTTP, so the interface can run in a browser
 * instead of the launcher's window. A request is first judged by route from its head alone; a POST
 * that passes gets its body read and handled on a worker, which either emits test events or runs a
 * registry command. Events travel the other way, from the App's event hub through a subscription
 * that broadcasts each one to the open streams. The run blocks the stop signals, builds the App,
 * binds, tells the routes their port and only then serves; a thread waiting for a signal begins
 * the shutdown.
 */
#include "shell/devserver.h"

#include <signal.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <memory>
#include <thread>

#include "core/app.h"
#include "shell/assets.h"
#include "shell/dispatch.h"
#include "shell/http/server.h"
#include "shell/worker_pool.h"

namespace ec {
using nlohmann::json;

namespace {

// Scripts and connections may come only from the server's own origin, so an inline script added to
// the page is blocked by the browser, while inline styles and data: images still work.
constexpr const char* kContentSecurityPolicy =
    "default-src 'self'; img-src 'self' data:; style-src 'self' 'unsafe-inline'; "
    "connect-src 'self'";
constexpr size_t kMaxBody = 1u << 20;
constexpr uint64_t kMaxEmitCount = 1'000'000;
// Threads for commands that run off the main lane; a call only waits when all are busy.
constexpr unsigned kWorkers = 8;

// Writes compact JSON without escaping non-ASCII text. Invalid UTF-8 becomes the replacement
// character; with the default handler dump would throw on it.
std::string json_text(const Value& value) {
  return value.dump(-1, ' ', false, Value::error_handler_t::replace);
}

http::Response json_response(int status, const Value& body) {
  http::Response r;
  r.status = status;
  r.content_type = "application/json";
  r.body = json_text(body);
  return r;
}

http::Response error_response(int status, const std::string& text) {
  return json_response(status, Value{{"error", text}});
}

http::Route answer(http::Response response) {
  return {http::Route::Kind::Respond, std::move(response), 0, {}};
}

// A length mismatch starts diff at 1, and no later step can clear a bit. The loop runs over the
// whole of `a`, the value the request sent, and reads zeros once `b` is used up, so "abc" against
// "ab" ends nonzero.
bool same_secret(const std::string& a, const std::string& b) {
  // Compares in time independent of where the texts differ.
  unsigned char diff = a.size() == b.size() ? 0 : 1;
  for (size_t i = 0; i < a.size(); ++i) diff |= a[i] ^ (i < b.size() ? b[i] : 0);
  return diff == 0;
}

std::string lower(std::string text) {
  // tolower is undefined for negative values other than EOF, and a char above 127 can be negative,
  // hence the cast first.
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// True when the body is declared JSON ("application/json", with or without parameters).
bool json_body(const http::Head& head) {
  std::string type = lower(head.header("content-type").value_or(""));
  // With no ';' find gives npos and the whole text stays. "Application/JSON ; charset=utf-8"
  // becomes "application/json " here, and the loop below drops the blank.
  type = type.substr(0, type.find(';'));
  while (!type.empty() && type.back() == ' ') type.pop_back();
  return type == "application/json";
}

// The JSON object of a request body; an empty body is the empty object.
Result<json> body_object(const std::string& body) {
  if (body.empty()) return json::object();
  // The false turns exceptions off: malformed text gives a discarded value, refused together with
  // valid JSON that is no object, such as "[1]".
  json value = json::parse(body, nullptr, false);
  if (value.is_discarded() || !value.is_object()) return fail("the body is not a JSON object");
  return value;
}

struct EmitRequest {
  std::string name;
  Value payload;
  uint64_t count = 1;
};

Result<EmitRequest> emit_request(const json& body) {
  EmitRequest r;
  auto name = body.find("name");
  if (name == body.end() || !name->is_string()) return fail("emit: \"name\" must be a text");
  r.name = name->get<std::string>();
  // The payload passes from json to Value by way of its text. Without one the default Value is
  // sent.
  if (auto payload = body.find("payload"); payload != body.end())
    r.payload = Value::parse(payload->dump());
  if (auto count = body.find("count"); count != body.end()) {
    // Decides whether the unsigned reads below may happen at all. A count of -5 or 2.5 is not
    // whole and stops there, before a conversion could turn it into some large number; 0 is whole
    // but fails the lower bound.
    bool whole =
        count->is_number_unsigned() || (count->is_number_integer() && count->get<int64_t>() > 0);
    if (!whole || count->get<uint64_t>() < 1 || count->get<uint64_t>() > kMaxEmitCount)
      return fail(
          fmt::format("emit: \"count\" must be a whole number from 1 to {}", kMaxEmitCount));
    r.count = count->get<uint64_t>();
  }
  return r;
}

// The routes of the development server over the launcher's registry and events.
class DevServer final : public http::Handler {
 public:
  DevServer(App& app, std::string token) : app_(app), token_(std::move(token)) {}

  // Must run after bind, which yields the real port, and before the server runs. Until then both
  // lists are empty and from_own_page refuses every request.
  void listen_on(int port) {
    hosts_ = {fmt::format("127.0.0.1:{}", port), fmt::format("localhost:{}", port)};
    origins_ = {"http://" + hosts_[0], "http://" + hosts_[1]};
  }
  // Ends emitting loops early and keeps new work from starting.
  void stop_work() { stopping_ = true; }
  // True when the commands still running ended within the limit.
  bool wind_down(std::chrono::milliseconds limit) {
    // The lanes are waited for in turn, so the total can reach twice the limit; when the main lane
    // does not end in time, the workers are not waited for.
    return main_lane_.abandon_within(limit) && workers_.abandon_within(limit);
  }

  http::Route route(const http::Head& head) override {
    // Only the server's own page may call: a request naming another host (DNS rebinding) or
    // coming from another origin is refused before the token is looked at.
    if (!from_own_page(head))
      return answer(error_response(403, "forbidden: only this server's own page may call it"));
    const std::string& path = head.path;
    bool ipc = path.starts_with("/ipc/");
    if (ipc || path == "/dev/emit") {
      if (head.method != "POST") return answer(error_response(405, "use POST"));
      if (!json_body(head))
        return answer(error_response(415, "the body must be sent as application/json"));
      if (!authorised(head)) return answer(error_response(403, "forbidden"));
      return {http::Route::Kind::ReadBody, {}, kMaxBody, {}};
    }
    if (path == "/events") {
      if (head.method != "GET") return answer(error_response(405, "use GET"));
      if (!authorised(head)) return answer(error_response(403, "forbidden"));
      // A line starting with a colon is a comment in an event stream: the client receives bytes at
      // once but sees no event.
      return {http::Route::Kind::Stream, {}, 0, ": connected\n\n"};
    }
    if (head.method != "GET") return answer(error_response(405, "use GET"));
    return answer(page_file(path));
  }

  void handle(http::Head head, std::string body, http::Reply reply) override {
    workers_.post(
        [this, head = std::move(head), body = std::move(body), reply = std::move(reply)]() mutable {
          auto args = body_object(body);
          if (!args) return reply(error_response(400, args.error()));
          if (head.path == "/dev/emit") return reply(emit(*args));
          // Drops "/ipc/", five characters: "/ipc/check_prereqs" calls "check_prereqs".
          call(head.path.substr(5), std::move(*args), std::move(reply));
        });
  }

 private:
  bool from_own_page(const http::Head& head) const {
    auto host = head.header("host");
    if (!host || std::find(hosts_.begin(), hosts_.end(), lower(*host)) == hosts_.end())
      return false;
    auto origin = head.header("origin");
    // A missing Origin is accepted because browsers leave it out of ordinary same-origin GETs; a
    // missing Host is refused above.
    return !origin || std::find(origins_.begin(), origins_.end(), lower(*origin)) != origins_.end();
  }

  // The query form exists beside the header because a browser's EventSource cannot set headers. A
  // header that is present decides alone, even when it is wrong and the query is right.
  bool authorised(const http::Head& head) const {
    if (auto header = head.header("x-ec-token")) return same_secret(*header, token_);
    auto query = head.query_param("token");
    return query && same_secret(*query, token_);
  }

  static http::Response page_file(std::string path) {
    path = path == "/" ? "index.html" : path.substr(1);
    auto bytes = asset(path);
    if (!bytes) return error_response(404, "not found");
    http::Response r;
    r.content_type = std::string(mime_type(path));
    r.body = std::string(*bytes);
    return r;
  }

  // Runs a command on its lane: "main" commands one after another, as on the window's main
  // thread; the others on the worker already running this call.
  void call(const std::string& name, json args, http::Reply reply) {
    // Checked on the worker before any queueing, so a bad call gets its 400 even while the main
    // lane is busy.
    auto command = check_call(app_, name, args);
    if (!command) return reply(error_response(400, command.error()));
    auto run = [this, command = *command, args = std::move(args), reply = std::move(reply)] {
      CallResult r = run_checked(app_, *command, args);
      switch (r.outcome) {
        case Outcome::Ok:
          return reply(json_response(200, r.value));
        case Outcome::BadRequest:
          return reply(error_response(400, r.value.get<std::string>()));
        case Outcome::Failed:
          return reply(error_response(422, r.value.get<std::string>()));
      }
    };
    if (command.value()->runs == Runs::Main) return main_lane_.post(std::move(run));
    run();
  }

  http::Response emit(const json& body) {
    auto request = emit_request(body);
    if (!request) return error_response(400, request.error());
    // The flag is read before each event, so a run of a million ends soon after stop_work; the
    // caller still gets 200.
    for (uint64_t i = 0; i < request->count && !stopping_; ++i)
      app_.events.emit(request->name, request->payload);
    return json_response(200, Value(nullptr));
  }

  App& app_;
  std::string token_;
  std::vector<std::string> hosts_, origins_;
  std::atomic<bool> stopping_ = false;
  // Declared before workers_ and therefore destroyed after it: worker tasks post to this lane.
  WorkerPool main_lane_{1};
  WorkerPool workers_{kWorkers};
};

http::Limits server_limits() {
  http::Limits limits;
#ifdef EC_TEST_HOOKS
  // Lets a test see a slow request cut without waiting the full time.
  if (const char* ms = std::getenv("EC_TEST_REQUEST_MS"))
    limits.request_time = std::chrono::milliseconds(std::atoi(ms));
#endif
  return limits;
}

// One data line is enough, since compact JSON escapes line breaks inside strings; the blank line
// ends the event.
std::string event_frame(const std::string& name, const Value& payload) {
  return "event: " + name + "\ndata: " + json_text(payload) + "\n\n";
}

}  // namespace

// Takes out the port options and passes the rest on in order, program name first. "--port 8080
// --play" gives port 8080 and leaves "--play" for the launcher; of several ports the last wins.
Result<DevServerOptions> parse_devserver_args(const Args& args) {
  DevServerOptions options;
  options.launcher_args.push_back(args.empty() ? "ember-crown-devserver" : args[0]);
  for (size_t i = 1; i < args.size(); ++i) {
    std::string value;
    if (args[i] == "--port") {
      if (i + 1 >= args.size()) return fail("--port needs a number");
      value = args[++i];
    } else if (args[i].starts_with("--port=")) {
      value = args[i].substr(7);
    } else {
      options.launcher_args.push_back(args[i]);
      continue;
    }
    char* end = nullptr;
    long port = std::strtol(value.c_str(), &end, 10);
    // "80x" is refused because parsing stops at the x. Empty text needs its own test, as strtol
    // would read it as 0 with nothing left over. A number too large for long is clamped and fails
    // the upper bound.
    if (value.empty() || *end || port < 0 || port > 65535)
      return fail("--port needs a number from 0 to 65535");
    options.port = static_cast<int>(port);
  }
  options.token = devserver_token();
  return options;
}

// A non-empty EC_DEV_TOKEN is used as it stands; otherwise 16 random bytes become 32 hex digits. A
// short read throws, so no token is made from the zeros the array starts with.
std::string devserver_token() {
  const char* fixed = std::getenv("EC_DEV_TOKEN");
  if (fixed && *fixed) return fixed;
  unsigned char bytes[16] = {};
  std::ifstream random("/dev/urandom", std::ios::binary);
  random.read(reinterpret_cast<char*>(bytes), sizeof bytes);
  if (!random) throw std::runtime_error("cannot read /dev/urandom");
  std::string hex;
  for (unsigned char b : bytes) hex += fmt::format("{:02x}", b);
  return hex;
}

int run_devserver(const DevServerOptions& options) {
  // Signals are taken by one thread with sigwait, so block them before any thread starts.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  // A write to a connection the browser has closed then fails with an error instead of ending the
  // process.
  signal(SIGPIPE, SIG_IGN);

  App app;
  assemble(app);
  RunMode m = mode(options.launcher_args, false);
  start_up(app, options.launcher_args,
           window_game(app, m.game, has_flag(options.launcher_args, "--play")));

  DevServer routes(app, options.token);
  http::Server server(
      routes, server_limits(),
      {{"Content-Security-Policy", kContentSecurityPolicy}, {"Cache-Control", "no-store"}});
  auto port = server.bind(options.port);
  // Returning here is possible because the stopper thread does not exist yet; destroying a
  // joinable thread would terminate the program.
  if (!port) {
    fmt::print(stderr, "[launcher] {}\n", port.error());
    return 1;
  }
  routes.listen_on(*port);
  // Quitting the launcher ends the server as SIGTERM does.
  app.services.quit = [] { ::kill(::getpid(), SIGTERM); };
  // The callback holds a reference to the server, so it is unsubscribed below before the server
  // goes out of scope.
  int events = app.events.subscribe([&server](const std::string& name, const Value& payload) {
    server.broadcast(event_frame(name, payload));
  });
  std::thread stopper([&] {
    int sig = 0;
    sigwait(&stop_signals, &sig);
    // Comes first so that a long emit loop is already ending while the App and the server shut
    // down.
    routes.stop_work();
    end_of_run(app);
    server.stop();
  });
  fmt::print("listening http://127.0.0.1:{}/?token={}\n", *port, options.token);
  // Stdout is fully buffered when it is a pipe, so without the flush a program waiting for this
  // line to learn the port and token would not see it.
  std::fflush(stdout);
  server.run();
  stopper.join();
  app.events.unsubscribe(events);
  if (!routes.wind_down(std::chrono::milliseconds(500))) {
    // A command is still running and uses the App: end here rather than free it under it.
    std::fflush(nullptr);
    // Skips destructors and need not write out buffered output, hence the flush of all streams
    // just before.
    std::_Exit(0);
  }
  return 0;
}

}  // namespace ec
