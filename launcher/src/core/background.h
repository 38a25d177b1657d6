#pragma once
// Work that outlives the command that started it, such as the stream of a child's output that
// still emits lines and an exit event. The program waits for it before the state it uses goes.

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace ec {

class Background {
 public:
  // Counts as running work for as long as it lives; move-only.
  class Hold {
   public:
    explicit Hold(Background& owner);
    Hold(Hold&& other) noexcept;
    Hold& operator=(Hold&&) = delete;
    Hold(const Hold&) = delete;
    ~Hold();

   private:
    Background* owner_;
  };

  Hold hold() { return Hold(*this); }
  // True when no work is left, waiting at most `limit` for it to end.
  bool wait_idle(std::chrono::milliseconds limit);
  // Waits for as long as work is left.
  void wait_idle();

 private:
  std::mutex mutex_;
  std::condition_variable idle_;
  int running_ = 0;
};

}  // namespace ec
