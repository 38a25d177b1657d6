#include "core/events.h"

namespace ec {

int Events::subscribe(Sink sink) {
  std::lock_guard lock(mutex_);
  int id = next_id_++;
  sinks_.emplace(id, std::move(sink));
  return id;
}

void Events::unsubscribe(int id) {
  std::lock_guard lock(mutex_);
  sinks_.erase(id);
}

void Events::emit(const std::string& name, const Value& payload) {
  // Emitting under the lock keeps every sink's events in one order across threads.
  std::lock_guard lock(mutex_);
  for (auto& [id, sink] : sinks_) sink(name, payload);
}

}  // namespace ec
