// Records the events of one name from the runtime event bus, so a test can
// wait for a number of them (no sleeping) and read them in emission order.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "runtime/event_bus.hpp"

namespace talmosk::testing {

class EventRecorder {
 public:
  explicit EventRecorder(std::string name)
      : name_(std::move(name)),
        subscription_(runtime::subscribe_events([this](std::string_view event, const core::Json& payload) {
          if (event != name_) return;
          std::lock_guard lock(mutex_);
          events_.push_back(payload);
          changed_.notify_all();
        })) {}

  // Waits until `count` events have arrived.
  void wait_for(std::size_t count) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return events_.size() >= count; });
  }
  std::vector<core::Json> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }

 private:
  std::string name_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<core::Json> events_;
  std::unique_ptr<runtime::EventSubscription> subscription_;
};

}  // namespace talmosk::testing
