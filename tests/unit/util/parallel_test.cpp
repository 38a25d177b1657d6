/*
 * Checks that parallel_for calls its body once per index on overlapping threads, and that
 * worker_count is held down by little work, few items and few cores. Bodies run concurrently, so
 * they count in atomics, which the test thread reads after parallel_for returns.
 */
#include "util/parallel.h"

#include <gtest/gtest.h>
#ifdef __linux__
#include <sched.h>
#endif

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
    // A failed exchange reloads seen, so the loop also ends when another thread has stored a
    // maximum no smaller than now.
    for (int seen = most.load(); now > seen && !most.compare_exchange_weak(seen, now);) {
    }
    // Keeps a call inside while others enter; otherwise one thread could finish all four before a
    // second starts.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    --inside;
  });
  EXPECT_GT(most.load(), 1);
}

TEST(WorkerCount, OneForSmallWorkElseBoundedByItemsAndCores) {
  EXPECT_EQ(worker_count(100, 1000), 1u);
  EXPECT_EQ(worker_count(1, 1ull << 30), 1u);
  const size_t cores = usable_cores();
  EXPECT_EQ(worker_count(2, 1ull << 30), std::min<size_t>(2, cores));
  // Eight is the ceiling here: 16 cores give 8, 4 cores give 4.
  EXPECT_EQ(worker_count(1000, 1ull << 30), std::min<size_t>(8, cores));
}

#ifdef __linux__
// A thread allowed fewer cores than the machine has (taskset, a container) starts no more
// workers than it may run at once.
TEST(WorkerCount, FollowsTheCoresThisThreadMayRunOn) {
  cpu_set_t before;
  ASSERT_EQ(sched_getaffinity(0, sizeof before, &before), 0);
  cpu_set_t one;
  CPU_ZERO(&one);
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (CPU_ISSET(cpu, &before)) {
      CPU_SET(cpu, &one);
      break;
    }
  }
  ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
  const size_t cores = usable_cores();
  const size_t workers = worker_count(1000, 1ull << 30);
  // Restored before the expectations, so a wrong count cannot leave later tests pinned to one
  // core.
  ASSERT_EQ(sched_setaffinity(0, sizeof before, &before), 0);
  EXPECT_EQ(cores, 1u);
  EXPECT_EQ(workers, 1u);
}
#endif

}  // namespace
}  // namespace ec
