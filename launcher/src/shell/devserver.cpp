#include "shell/devserver.h"

#include <httplib.h>
#include <signal.h>

#include <fmt/format.h>

#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <memory>
#include <thread>

#include "core/app.h"
#include "shell/assets.h"
#include "shell/dispatch.h"

namespace ec {
using nlohmann::json;

namespace {

constexpr const char* kContentSecurityPolicy =
    "default-src 'self'; img-src 'self' data:; style-src 'self' 'unsafe-inline'; "
    "connect-src 'self'";

// One Server-Sent Events client: frames queue here until its connection thread writes them.
struct SseClient {
  std::mutex mutex;
  std::condition_variable ready;
  std::string pending;
  bool closed = false;
};

class SseHub {
 public:
  std::shared_ptr<SseClient> join() {
    auto client = std::make_shared<SseClient>();
    std::lock_guard lock(mutex_);
    if (closed_) client->closed = true;
    clients_.push_back(client);
    return client;
  }
  void leave(const std::shared_ptr<SseClient>& client) {
    std::lock_guard lock(mutex_);
    std::erase(clients_, client);
  }
  void publish(const std::string& name, const Value& payload) {
    std::string frame = "event: " + name +
                        "\ndata: " + payload.dump(-1, ' ', false, Value::error_handler_t::replace) +
                        "\n\n";
    std::lock_guard lock(mutex_);
    for (auto& c : clients_) {
      std::lock_guard client_lock(c->mutex);
      c->pending += frame;
      c->ready.notify_one();
    }
  }
  void close_all() {
    std::lock_guard lock(mutex_);
    closed_ = true;
    for (auto& c : clients_) {
      std::lock_guard client_lock(c->mutex);
      c->closed = true;
      c->ready.notify_one();
    }
  }

 private:
  std::mutex mutex_;
  std::vector<std::shared_ptr<SseClient>> clients_;
  bool closed_ = false;
};

bool same_secret(const std::string& a, const std::string& b) {
  // Compares in time independent of where the texts differ.
  unsigned char diff = a.size() == b.size() ? 0 : 1;
  for (size_t i = 0; i < a.size(); ++i) diff |= a[i] ^ (i < b.size() ? b[i] : 0);
  return diff == 0;
}

bool authorised(const httplib::Request& req, const std::string& token) {
  if (req.has_header("X-EC-Token")) return same_secret(req.get_header_value("X-EC-Token"), token);
  return req.has_param("token") && same_secret(req.get_param_value("token"), token);
}

void send_json(httplib::Response& res, int status, const Value& body) {
  res.status = status;
  res.set_content(body.dump(-1, ' ', false, Value::error_handler_t::replace), "application/json");
}

void send_error(httplib::Response& res, int status, const std::string& text) {
  send_json(res, status, Value{{"error", text}});
}

// The JSON object of a request body; an empty body is the empty object.
Result<json> body_object(const httplib::Request& req) {
  if (req.body.empty()) return json::object();
  json body = json::parse(req.body, nullptr, false);
  if (body.is_discarded() || !body.is_object()) return fail("the body is not a JSON object");
  return body;
}

class DevServer {
 public:
  DevServer(App& app, std::string token) : app_(app), token_(std::move(token)) {
    app_.events.subscribe([this](const std::string& n, const Value& p) { hub_.publish(n, p); });
    server_.new_task_queue = [] { return new httplib::ThreadPool(32); };
    server_.set_tcp_nodelay(true);  // replies are small: no Nagle delay per call
    routes();
  }

  Result<int> bind(int port) {
    int bound = port == 0 ? server_.bind_to_any_port("127.0.0.1")
                          : (server_.bind_to_port("127.0.0.1", port) ? port : -1);
    if (bound < 0) return fail(fmt::format("127.0.0.1:{}: the port cannot be bound", port));
    return bound;
  }
  void serve() { server_.listen_after_bind(); }
  void stop() {
    hub_.close_all();
    server_.stop();
  }

 private:
  void routes() {
    server_.Post(R"(/ipc/([^/]+))", [this](const httplib::Request& req, httplib::Response& res) {
      if (!authorised(req, token_)) return send_error(res, 403, "forbidden");
      auto args = body_object(req);
      if (!args) return send_error(res, 400, args.error());
      CallResult r = dispatch(app_, main_thread_, req.matches[1].str(), *args);
      switch (r.outcome) {
        case Outcome::Ok:
          return send_json(res, 200, r.value);
        case Outcome::BadRequest:
          return send_error(res, 400, r.value.get<std::string>());
        case Outcome::Failed:
          return send_error(res, 422, r.value.get<std::string>());
      }
    });
    server_.Post("/dev/emit", [this](const httplib::Request& req, httplib::Response& res) {
      if (!authorised(req, token_)) return send_error(res, 403, "forbidden");
      auto args = body_object(req);
      if (!args || !args->value("name", json()).is_string())
        return send_error(res, 400,
                          "the body must be {\"name\": text, \"payload\": any, \"count\": n}");
      const std::string name = (*args)["name"];
      const uint64_t count = args->value("count", uint64_t{1});
      const Value payload = Value::parse(args->value("payload", json()).dump());
      for (uint64_t i = 0; i < count; ++i) app_.events.emit(name, payload);
      send_json(res, 200, Value(nullptr));
    });
    server_.Get("/events", [this](const httplib::Request& req, httplib::Response& res) {
      if (!authorised(req, token_)) return send_error(res, 403, "forbidden");
      stream_events(res);
    });
    server_.Get(R"(/(.*))", [](const httplib::Request& req, httplib::Response& res) {
      std::string path = req.matches[1].str();
      if (path.empty()) path = "index.html";
      auto bytes = asset(path);
      if (!bytes) {
        res.status = 404;
        return res.set_content("not found", "text/plain");
      }
      if (path.ends_with(".html"))
        res.set_header("Content-Security-Policy", kContentSecurityPolicy);
      res.set_header("Cache-Control", "no-store");
      res.set_content(std::string(*bytes), std::string(mime_type(path)));
    });
  }

  void stream_events(httplib::Response& res) {
    auto client = hub_.join();
    res.set_header("Cache-Control", "no-store");
    res.set_chunked_content_provider(
        "text/event-stream",
        [client, first = true](size_t, httplib::DataSink& sink) mutable {
          std::string out;
          if (first) {
            out = ": connected\n\n";  // lets a client know the stream is live
            first = false;
          } else {
            std::unique_lock lock(client->mutex);
            client->ready.wait_for(lock, std::chrono::seconds(15),
                                   [&] { return client->closed || !client->pending.empty(); });
            if (client->closed) return false;
            out = client->pending.empty() ? ": keep-alive\n\n" : std::exchange(client->pending, {});
          }
          return sink.write(out.data(), out.size());
        },
        [this, client](bool) { hub_.leave(client); });
  }

  App& app_;
  std::string token_;
  std::mutex main_thread_;
  SseHub hub_;
  httplib::Server server_;
};

}  // namespace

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
    if (value.empty() || *end || port < 0 || port > 65535)
      return fail("--port needs a number from 0 to 65535");
    options.port = static_cast<int>(port);
  }
  options.token = devserver_token();
  return options;
}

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
  signal(SIGPIPE, SIG_IGN);

  App app;
  assemble(app);
  RunMode m = mode(options.launcher_args, false);
  start_up(app, options.launcher_args, window_game(app, m.game));

  DevServer server(app, options.token);
  auto port = server.bind(options.port);
  if (!port) {
    fmt::print(stderr, "[launcher] {}\n", port.error());
    return 1;
  }
  std::thread stopper([&] {
    int sig = 0;
    sigwait(&stop_signals, &sig);
    end_of_run(app);
    server.stop();
  });
  fmt::print("listening http://127.0.0.1:{}/?token={}\n", *port, options.token);
  std::fflush(stdout);
  server.serve();
  stopper.join();
  return 0;
}

}  // namespace ec
