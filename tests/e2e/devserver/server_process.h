#pragma once
// The development server as a child process of a test, and an event-stream reader for it.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/http_client.h"

namespace ec::test {

struct ServerOptions {
  std::filesystem::path home;
  std::vector<std::string> args;                         // after "--port 0"
  std::vector<std::pair<std::string, std::string>> env;  // set in the child
  std::string token;  // EC_DEV_TOKEN; empty leaves it unset, so the server makes one
};

class ServerProcess {
 public:
  explicit ServerProcess(const ServerOptions& options);
  ~ServerProcess();  // kills a server still running
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;

  // Sends SIGTERM and returns the wait status; a server still there after `limit` is killed
  // and nothing is returned, so a hang shows as a failure, not as a stalled test run.
  std::optional<int> stop(std::chrono::milliseconds limit = std::chrono::seconds(30));
  // The wait status once the server has ended by itself; nothing when it still runs after
  // `limit`.
  std::optional<int> wait_exit(std::chrono::milliseconds limit);

  // The headers the page sends with a call: its Content-Type and the token.
  Headers call_headers() const;
  // POST /ipc/<command> as the page sends it.
  HttpReply call(const std::string& command, const std::string& body = "{}") const;
  HttpReply call(const std::string& command, const nlohmann::json& args) const;

  pid_t pid() const { return pid_; }
  int port = 0;
  std::string token;

 private:
  pid_t pid_ = -1;
};

// Reads /events on a thread of its own and keeps everything it received.
class EventReader {
 public:
  explicit EventReader(const ServerProcess& server);
  ~EventReader();
  // Waits until the received text holds `needle`; returns the text (a failure when it never
  // comes within the limit).
  std::string wait_for(const std::string& needle,
                       std::chrono::milliseconds limit = std::chrono::seconds(30));
  std::string text();

 private:
  HttpConnection connection_;
  std::mutex mutex_;
  std::string text_;
  bool done_ = false;
  std::thread thread_;
};

}  // namespace ec::test
