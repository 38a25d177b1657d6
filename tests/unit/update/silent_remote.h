#pragma once
// A remote on loopback that accepts every connection and never answers, as a server that hangs
// does. It reads what the clients send and keeps their connections open, except those whose
// request a test lets go (they are closed unanswered). It also tells whether two requests were
// ever waiting at the same time, and which processes still talk to it.

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace ec::test {

class SilentRemote {
 public:
  // `let_go`: requests (their first line) that are closed unanswered once `with` waits too, or
  // at once when `with` is empty.
  struct Release {
    std::string let_go;
    std::string with;
  };

  explicit SilentRemote(Release release = {}) : release_(std::move(release)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof addr;
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&addr), size) != 0 ||
        ::listen(listener_, 64) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &size) != 0 ||
        ::pipe2(stop_, O_CLOEXEC) != 0)
      throw std::runtime_error("cannot listen on loopback");
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~SilentRemote() {
    (void)!::write(stop_[1], "x", 1);
    thread_.join();
    for (auto& c : connections_) ::close(c.fd);
    ::close(listener_);
    ::close(stop_[0]);
    ::close(stop_[1]);
  }
  SilentRemote(const SilentRemote&) = delete;
  SilentRemote& operator=(const SilentRemote&) = delete;

  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }

  // Waits until a request whose first line holds `text` has arrived.
  bool wait_for(const std::string& text, std::chrono::seconds limit) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] {
      return std::any_of(seen_.begin(), seen_.end(),
                         [&](const std::string& line) { return line.find(text) != npos; });
    });
  }
  // True when a request holding `release.let_go` and one holding `release.with` were waiting
  // at the same time.
  bool overlapped() {
    std::lock_guard lock(mutex_);
    return overlapped_;
  }

 private:
  static constexpr auto npos = std::string::npos;
  struct Connection {
    int fd;
    std::string head;  // what arrived, up to the first line's end
    bool closed = false;
  };

  std::string first_line(const Connection& c) const { return c.head.substr(0, c.head.find('\n')); }
  bool waiting_with(const std::string& text) const {
    return std::any_of(connections_.begin(), connections_.end(), [&](const Connection& c) {
      return !c.closed && c.head.find('\n') != npos && first_line(c).find(text) != npos;
    });
  }

  void serve() {
    while (true) {
      std::vector<pollfd> fds{{stop_[0], POLLIN, 0}, {listener_, POLLIN, 0}};
      for (auto& c : connections_) fds.push_back({c.closed ? -1 : c.fd, POLLIN, 0});
      if (::poll(fds.data(), fds.size(), 50) < 0) continue;
      if (fds[0].revents) return;
      if (fds[1].revents) {
        int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0) connections_.push_back({fd, ""});
      }
      for (size_t i = 2; i < fds.size(); ++i) {
        if (fds[i].fd < 0 || !fds[i].revents) continue;
        Connection& c = connections_[i - 2];
        char buffer[4096];
        ssize_t n = ::read(c.fd, buffer, sizeof buffer);
        if (n <= 0) {
          c.closed = true;
          continue;
        }
        const bool had_line = c.head.find('\n') != npos;
        if (!had_line) c.head.append(buffer, static_cast<size_t>(n));
        if (!had_line && c.head.find('\n') != npos) {
          std::lock_guard lock(mutex_);
          seen_.push_back(first_line(c));
        }
      }
      let_go();
      changed_.notify_all();
    }
  }

  void let_go() {
    if (release_.let_go.empty() || !waiting_with(release_.let_go)) return;
    const bool both = !release_.with.empty() && waiting_with(release_.with);
    if (!release_.with.empty() && !both) return;
    {
      std::lock_guard lock(mutex_);
      overlapped_ = overlapped_ || both;
    }
    for (auto& c : connections_) {
      if (c.closed || c.head.find('\n') == npos || first_line(c).find(release_.let_go) == npos)
        continue;
      ::shutdown(c.fd, SHUT_RDWR);
      c.closed = true;
    }
  }

  Release release_;
  int listener_ = -1;
  int stop_[2] = {-1, -1};
  int port_ = 0;
  std::vector<Connection> connections_;  // the serving thread's own
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> seen_;
  bool overlapped_ = false;
  std::thread thread_;
};

// The processes (not zombies) whose command line mentions `text`, for a test to see that no
// child of the launcher is left; their pids.
inline std::vector<int> processes_mentioning(const std::string& text) {
  std::vector<int> found;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || !std::all_of(name.begin(), name.end(), ::isdigit)) continue;
    std::ifstream cmdline(entry.path() / "cmdline", std::ios::binary);
    std::string args((std::istreambuf_iterator<char>(cmdline)), std::istreambuf_iterator<char>());
    std::replace(args.begin(), args.end(), '\0', ' ');
    if (args.find(text) == std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    std::getline(stat, line);
    const size_t paren = line.rfind(')');
    if (paren != std::string::npos && paren + 2 < line.size() && line[paren + 2] == 'Z') continue;
    found.push_back(std::stoi(name));
  }
  return found;
}

}  // namespace ec::test
