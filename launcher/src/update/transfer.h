#pragma once
// The updater's HTTP requests (libcurl): a small answer read whole, and a download to a file
// with progress.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "util/result.h"

namespace ec {

struct TransferOptions {
  std::chrono::seconds timeout{300};   // for the whole request
  std::optional<std::string> ca_file;  // trusted instead of the system's certificates
  bool https_only = true;              // also for every redirect
};

// The options of this build (see feed.h: update_timeout, update_ca_file).
TransferOptions updater_transfer(bool https_only);

struct HttpAnswer {
  long status = 0;
  std::string body;
};

// A GET whose body is kept whole; a body longer than `limit` is an error.
Result<HttpAnswer> fetch(const std::string& url, const TransferOptions& options, size_t limit);

// Bytes received so far and the size announced by the server, after each chunk.
using ChunkFn = std::function<void(uint64_t downloaded, std::optional<uint64_t> total)>;

// Downloads into an open file (any status but 2xx, a short body or a failed write is an error);
// returns the number of bytes written.
Result<uint64_t> download(const std::string& url, int fd, const TransferOptions& options,
                          const ChunkFn& on_chunk);

// Which chunks of a download are reported: the first, every one arriving at least 100 ms after
// the last report, and the one that reaches a known total.
class ProgressGate {
 public:
  using Clock = std::chrono::steady_clock;
  bool pass(Clock::time_point now, uint64_t downloaded, std::optional<uint64_t> total);

 private:
  std::optional<Clock::time_point> last_;
};

}  // namespace ec
