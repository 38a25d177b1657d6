#pragma once
// Events from the back end to the page: one thread-safe emit, any number of transports.

#include <functional>
#include <map>
#include <mutex>
#include <string>

#include "core/registry.h"

namespace ec {

class Events {
 public:
  // A sink must return quickly (queue the event); it runs on the emitting thread.
  using Sink = std::function<void(const std::string& name, const Value& payload)>;

  int subscribe(Sink sink);
  void unsubscribe(int id);
  void emit(const std::string& name, const Value& payload);

 private:
  std::mutex mutex_;
  std::map<int, Sink> sinks_;
  int next_id_ = 1;
};

}  // namespace ec
