/*
 * Keeps a count of running work under one mutex: each Hold adds one for its lifetime, and both
 * wait_idle calls sleep until the count is zero.
 */
#include "core/background.h"

#include <utility>

namespace ec {

Background::Hold::Hold(Background& owner) : owner_(&owner) {
  std::lock_guard lock(owner_->mutex_);
  ++owner_->running_;
}

Background::Hold::Hold(Hold&& other) noexcept : owner_(std::exchange(other.owner_, nullptr)) {}

Background::Hold::~Hold() {
  // A moved-from Hold has no owner, so moved work is counted down once.
  if (!owner_) return;
  std::lock_guard lock(owner_->mutex_);
  if (--owner_->running_ == 0) owner_->idle_.notify_all();
}

bool Background::wait_idle(std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  return idle_.wait_for(lock, limit, [this] { return running_ == 0; });
}

void Background::wait_idle() {
  std::unique_lock lock(mutex_);
  idle_.wait(lock, [this] { return running_ == 0; });
}

}  // namespace ec
