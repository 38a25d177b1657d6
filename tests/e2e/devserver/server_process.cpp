/*
 * Runs the development server as a child process and talks to it over local HTTP. The constructor
 * starts the program and reads its first output line, which gives the port and token that commands
 * and the event stream need. An EventReader then keeps one connection open, and its thread copies
 * what has arrived into a text under a mutex, where wait_for looks for it. The server has to exist
 * before its reader.
 */
#include "server_process.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <regex>
#include <stdexcept>

namespace ec::test {

ServerProcess::ServerProcess(const ServerOptions& options) {
  const char* exe = std::getenv("EC_DEVSERVER");
  if (!exe) throw std::runtime_error("EC_DEVSERVER is not set");
  int out[2];
  if (pipe(out) != 0) throw std::runtime_error("pipe");
  pid_ = fork();
  if (pid_ == 0) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);  // gone with a test that crashes
    dup2(out[1], 1);
    close(out[0]);
    setenv("HOME", options.home.c_str(), 1);
    // Unset and not just left alone, so a token from the environment of the test run does not
    // reach the server.
    if (options.token.empty())
      unsetenv("EC_DEV_TOKEN");
    else
      setenv("EC_DEV_TOKEN", options.token.c_str(), 1);
    // Applied after HOME and the token, so an entry here can replace them.
    for (const auto& [key, value] : options.env) setenv(key.c_str(), value.c_str(), 1);
    // Port 0 lets the system choose a free one, so servers of parallel tests do not collide.
    std::vector<std::string> args{exe, "--port", "0"};
    args.insert(args.end(), options.args.begin(), options.args.end());
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    dprintf(2, "exec %s: %s\n", argv[0], strerror(errno));
    // _exit leaves out the parent's exit handlers and buffered output, which the fork has copied.
    _exit(127);
  }
  // With this end still open here, a child that dies early would not bring an end of file and
  // fgets would hang.
  close(out[1]);
  FILE* stdout_of_server = fdopen(out[0], "r");
  char line[512] = {};
  bool got = fgets(line, sizeof line, stdout_of_server) != nullptr;
  fclose(stdout_of_server);
  std::smatch m;
  std::string text = line;
  if (!got || !std::regex_match(
                  text, m, std::regex(R"(listening http://127\.0\.0\.1:(\d+)/\?token=(\S+)\n)")))
    throw std::runtime_error("unexpected first line of the server: " + text);
  port = std::stoi(m[1]);
  token = m[2];
}

ServerProcess::~ServerProcess() {
  // wait_exit sets the id to -1 once the child is reaped, so a number the system may have given
  // out again is not killed.
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
}

std::optional<int> ServerProcess::stop(std::chrono::milliseconds limit) {
  kill(pid_, SIGTERM);
  return wait_exit(limit);
}

// Polls, because waitpid itself has no time limit, and gives the raw wait status.
std::optional<int> ServerProcess::wait_exit(std::chrono::milliseconds limit) {
  int status = 0;
  auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      return status;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return std::nullopt;  // the destructor kills it
}

Headers ServerProcess::call_headers() const {
  return {{"Content-Type", "application/json"}, {"X-EC-Token", token}};
}

HttpReply ServerProcess::call(const std::string& command, const std::string& body) const {
  return http_request(port, "POST", "/ipc/" + command, call_headers(), body);
}

HttpReply ServerProcess::call(const std::string& command, const nlohmann::json& args) const {
  return call(command, args.dump());
}

EventReader::EventReader(const ServerProcess& server) : connection_(server.port) {
  connection_.send(request_bytes(server.port, "GET", "/events?token=" + server.token, {}, {}));
  // The stream is live once its first comment has come.
  std::string first = connection_.read_until(
      [](const std::string& got) { return got.find(": connected\n\n") != std::string::npos; },
      std::chrono::seconds(10));
  if (first.find(": connected\n\n") == std::string::npos)
    throw std::runtime_error("the event stream did not open: " + first);
  text_ = first;
  thread_ = std::thread([this] {
    // Counts the bytes already taken over; a longer text means news. The 100 ms limit brings the
    // loop back to done_ on a quiet stream.
    for (size_t seen = text_.size();;) {
      std::string all =
          connection_.read_until([seen](const std::string& got) { return got.size() > seen; },
                                 std::chrono::milliseconds(100));
      bool idle = all.size() == seen;
      {
        std::lock_guard lock(mutex_);
        if (done_) return;
        text_ = all;
        seen = all.size();
      }
      if (idle) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  });
}

EventReader::~EventReader() {
  {
    std::lock_guard lock(mutex_);
    done_ = true;
  }
  // The thread uses the members, so it has to end before they go.
  thread_.join();
}

std::string EventReader::text() {
  std::lock_guard lock(mutex_);
  return text_;
}

// Searches from the start of the stream, so an event that came before the call matches at once.
std::string EventReader::wait_for(const std::string& needle, std::chrono::milliseconds limit) {
  auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    {
      std::lock_guard lock(mutex_);
      if (text_.find(needle) != std::string::npos) return text_;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::string got = text();
  // Marks the test as failed but lets it go on.
  ADD_FAILURE() << "no \"" << needle << "\" in the events:\n" << got;
  return got;
}

}  // namespace ec::test
