#pragma once
// Whether a call answers while something it might wait for is held.

#include <chrono>
#include <future>
#include <utility>

namespace ec::test {

// Runs `call` on a thread of its own and tells whether it answered within a generous deadline
// (10 s); `unblock` then frees whatever it may still be waiting for, so the test ends either way.
template <class Call, class Unblock>
auto answered_without_waiting(Call call, Unblock unblock) {
  auto answer = std::async(std::launch::async, call);
  const bool answered = answer.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
  unblock();
  return std::pair{answered, answer.get()};
}

}  // namespace ec::test
