#pragma once
// Running independent pieces of work on a few threads.

#include <cstddef>
#include <cstdint>
#include <functional>

namespace ec {

// The cores this thread may run on (its affinity mask), at least 1.
size_t usable_cores();

// How many threads `items` pieces totalling `bytes` are worth: one for small work, else up to
// the cores this thread may use (at most 8) and never more than there are pieces.
size_t worker_count(size_t items, uint64_t bytes);

// Calls body(0) to body(count - 1), each once, on `workers` threads including the caller's,
// handing out indices in order. `body` must not throw. When no further thread can be started
// the ones there are do all the work.
void parallel_for(size_t count, size_t workers, const std::function<void(size_t)>& body);

}  // namespace ec
