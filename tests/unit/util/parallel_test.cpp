/*
 * Checks that parallel_for() calls its function once for each index and really overlaps calls when
 * given several workers, and that worker_count() limits the workers by the size of the work, the
 * items and the cores.
 */
#include "util/parallel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace ec {
namespace {

TEST(ParallelFor, CallsEveryIndexExactlyOnce) {
  struct Case {
    size_t count;
    size_t workers;
  };
  for (Case c : {Case{0, 4}, Case{1, 4}, Case{3, 8}, Case{1000, 1}, Case{5000, 8}}) {
    SCOPED_TRACE(testing::Message() << c.count << " items on " << c.workers << " workers");
    // The counters are atomic because a faulty split could have two threads raise the same one at
    // once.
    std::vector<std::atomic<int>> calls(c.count);
    parallel_for(c.count, c.workers, [&](size_t i) { ++calls[i]; });
    for (size_t i = 0; i < c.count; ++i) ASSERT_EQ(calls[i].load(), 1) << "index " << i;
  }
}

TEST(ParallelFor, UsesSeveralThreadsWhenAsked) {
  std::atomic<int> inside{0};
  std::atomic<int> most{0};
  parallel_for(4, 4, [&](size_t) {
    int now = ++inside;
    // Raises `most` to `now` unless it is already as high; a failed exchange reloads `seen`, and
    // the comparison is made again.
    for (int seen = most.load(); now > seen && !most.compare_exchange_weak(seen, now);) {
    }
    // Keeps each call inside long enough for another thread to enter.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    --inside;
  });
  EXPECT_GT(most.load(), 1);
}

TEST(WorkerCount, OneForSmallWorkElseBoundedByItemsAndCores) {
  EXPECT_EQ(worker_count(100, 1000), 1u);
  EXPECT_EQ(worker_count(1, 1ull << 30), 1u);
  // hardware_concurrency() may return 0 when the count is unknown.
  const size_t cores = std::max(1u, std::thread::hardware_concurrency());
  EXPECT_EQ(worker_count(2, 1ull << 30), std::min<size_t>(2, cores));
  EXPECT_EQ(worker_count(1000, 1ull << 30), std::min<size_t>(8, cores));
}

}  // namespace
}  // namespace ec
