/*
 * Checks the process-wide event bus. subscribe_events registers a callback and returns a handle,
 * and emit_event passes the name and JSON payload to each callback whose handle is still alive.
 * The second test emits with no subscriber, then from four threads at once.
 */
#include "runtime/event_bus.hpp"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace talmosk::runtime {
namespace event_bus_test {

TEST(EventBus, EverySubscriberSeesEventsUntilItsHandleEnds) {
  std::vector<std::string> first;
  std::vector<std::string> second;
  auto first_subscription = subscribe_events(
      [&](std::string_view name, const core::Json& payload) { first.push_back(std::string(name) + payload.dump()); });
  {
    auto second_subscription =
        subscribe_events([&](std::string_view name, const core::Json&) { second.emplace_back(name); });
    // Both handles are alive here, so both callbacks record this event; the inner handle ends at
    // the closing brace and misses the next one.
    emit_event("native-consult-progress", core::Json{{"projectId", "p"}});
  }
  emit_event("chat-stream-chunk", core::Json{{"delta", "x"}});
  EXPECT_EQ(first, (std::vector<std::string>{R"(native-consult-progress{"projectId":"p"})",
                                             R"(chat-stream-chunk{"delta":"x"})"}));
  EXPECT_EQ(second, std::vector<std::string>{"native-consult-progress"});
}

TEST(EventBus, EmittingWithoutSubscribersAndFromManyThreadsIsSafe) {
  emit_event("nobody-listens", core::Json::object());
  std::atomic<int> seen{0};
  auto subscription = subscribe_events([&](std::string_view, const core::Json&) { ++seen; });
  std::vector<std::thread> emitters;
  for (int index = 0; index < 4; ++index) {
    emitters.emplace_back([] {
      for (int round = 0; round < 100; ++round) emit_event("e", core::Json(round));
    });
  }
  for (auto& emitter : emitters) emitter.join();
  // 4 threads times 100 rounds is 400, so every emit must have reached the one subscriber.
  EXPECT_EQ(seen.load(), 400);
}

}  // namespace event_bus_test
}  // namespace talmosk::runtime
