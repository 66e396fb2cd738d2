// Named events from the back end to the page ("chat-stream-chunk",
// "native-consult-progress", ...).
//
// Any thread may emit; every current subscriber receives the event on the
// emitting thread, in emission order per emitter. A subscriber must be quick
// and must not emit or (un)subscribe from inside its callback. With no
// subscriber an event is dropped: the page only sees events while it listens.
// Subscriptions are owned by the returned handle and end with it.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "core/json.hpp"

namespace talmosk::runtime {

using EventHandler = std::function<void(std::string_view name, const core::Json& payload)>;

// Ends the subscription when destroyed.
class EventSubscription {
 public:
  explicit EventSubscription(std::uint64_t id) : id_(id) {}
  ~EventSubscription();
  EventSubscription(const EventSubscription&) = delete;
  EventSubscription& operator=(const EventSubscription&) = delete;

 private:
  std::uint64_t id_;
};

// Starts delivering every event to `handler`.
std::unique_ptr<EventSubscription> subscribe_events(EventHandler handler);

// Delivers one event to every subscriber.
void emit_event(std::string_view name, const core::Json& payload);

}  // namespace talmosk::runtime
