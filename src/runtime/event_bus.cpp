/*
 * Keeps process-wide subscribers in an id-keyed map guarded by one mutex. subscribe_events adds a
 * handler under the next id, and the returned handle's destructor erases that id. emit_event
 * snapshots the handlers and calls each outside the lock.
 */
#include "runtime/event_bus.hpp"

#include <map>
#include <mutex>

namespace talmosk::runtime {
namespace {

struct Subscribers {
  std::mutex mutex;
  // Starts at 1 and only grows, so no two subscriptions in a process share an id.
  std::uint64_t next_id = 1;
  // std::map keeps ids in ascending order, so each emit calls handlers in subscription order.
  std::map<std::uint64_t, std::shared_ptr<const EventHandler>> handlers;
};

Subscribers& subscribers() {
  static Subscribers instance;
  return instance;
}

}  // namespace

EventSubscription::~EventSubscription() {
  auto& all = subscribers();
  std::lock_guard<std::mutex> guard(all.mutex);
  all.handlers.erase(id_);
}

std::unique_ptr<EventSubscription> subscribe_events(EventHandler handler) {
  auto& all = subscribers();
  std::lock_guard<std::mutex> guard(all.mutex);
  const std::uint64_t id = all.next_id++;
  all.handlers.emplace(id, std::make_shared<const EventHandler>(std::move(handler)));
  return std::make_unique<EventSubscription>(id);
}

void emit_event(std::string_view name, const core::Json& payload) {
  // Handlers run outside the lock so a slow one never blocks subscribing;
  // the copies keep each handler alive while it runs.
  std::vector<std::shared_ptr<const EventHandler>> handlers;
  {
    auto& all = subscribers();
    std::lock_guard<std::mutex> guard(all.mutex);
    handlers.reserve(all.handlers.size());
    // Because the copies are taken here, a subscription ended during an emit may still receive
    // that one event.
    for (const auto& [id, handler] : all.handlers) handlers.push_back(handler);
  }
  for (const auto& handler : handlers) (*handler)(name, payload);
}

}  // namespace talmosk::runtime
