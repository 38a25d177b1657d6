#include "util/parallel.h"

#ifdef __linux__
#include <sched.h>
#endif

#include <algorithm>
#include <atomic>
#include <system_error>
#include <thread>
#include <vector>

namespace ec {
namespace {

// Below this much work a second thread costs more than it saves.
constexpr uint64_t kParallelBytes = 1 << 20;
constexpr size_t kMaxWorkers = 8;

}  // namespace

size_t usable_cores() {
#ifdef __linux__
  // The process may be allowed fewer cores than the machine has (taskset, a container's cpuset):
  // threads beyond those would only take turns, each with its buffers.
  cpu_set_t allowed;
  if (sched_getaffinity(0, sizeof allowed, &allowed) == 0) {
    const int count = CPU_COUNT(&allowed);
    if (count > 0) return static_cast<size_t>(count);
  }
#endif
  return std::max(1u, std::thread::hardware_concurrency());
}

size_t worker_count(size_t items, uint64_t bytes) {
  if (bytes < kParallelBytes || items < 2) return 1;
  return std::min({usable_cores(), kMaxWorkers, items});
}

void parallel_for(size_t count, size_t workers, const std::function<void(size_t)>& body) {
  std::atomic<size_t> next{0};
  auto work = [&] {
    for (size_t i = next.fetch_add(1); i < count; i = next.fetch_add(1)) body(i);
  };
  std::vector<std::thread> threads;
  // Starts at 1 because the caller is a worker too: 4 workers for 3 items start two threads.
  for (size_t w = 1; w < std::min(workers, count); ++w) {
    try {
      threads.emplace_back(work);
    } catch (const std::system_error&) {
      break;
    }
  }
  work();
  // The threads use next, count and body by reference, so they must end before this frame does.
  for (std::thread& t : threads) t.join();
}

}  // namespace ec
