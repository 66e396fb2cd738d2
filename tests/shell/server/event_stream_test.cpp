#include "shell/server/event_stream.hpp"

#include <chrono>
#include <latch>
#include <optional>
#include <thread>

#include <gtest/gtest.h>

namespace talmosk::shell {
namespace event_stream_test {

using namespace std::chrono_literals;

// Waits that a test must never reach: the condition under test ends them.
constexpr auto kForever = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::hours(1));

TEST(EventFrame, IsOneEventWithCompactJsonData) {
  EXPECT_EQ(format_event_frame("chat-stream-chunk", core::Json{{"runId", "r1"}, {"delta", "a\nb"}}),
            "event: chat-stream-chunk\ndata: {\"delta\":\"a\\nb\",\"runId\":\"r1\"}\n\n");
  EXPECT_EQ(format_event_frame("bad\r\nname", nullptr), "event: badname\ndata: null\n\n");
}

TEST(EventStream, HandsOutQueuedFramesInOrder) {
  EventStream stream(1024);
  stream.push("one\n\n");
  stream.push("two\n\n");
  EXPECT_EQ(stream.next(kForever), "one\n\ntwo\n\n");
  EXPECT_EQ(stream.next(0ms), "");  // nothing queued: an empty batch, the caller's cue for a heartbeat
}

TEST(EventStream, ABacklogBeyondTheLimitEndsTheStream) {
  EventStream stream(10);
  stream.push("12345");
  stream.push("67890");
  stream.push("x");
  EXPECT_EQ(stream.next(kForever), std::nullopt);
  stream.push("y");
  EXPECT_EQ(stream.next(kForever), std::nullopt);
}

TEST(EventStream, CloseWakesAWaitingReader) {
  EventStream stream(1024);
  std::latch waiting(1);
  std::optional<std::optional<std::string>> seen;
  std::thread reader([&] {
    waiting.count_down();
    seen = stream.next(kForever);
  });
  waiting.wait();
  stream.close();
  reader.join();
  ASSERT_TRUE(seen.has_value());
  EXPECT_EQ(*seen, std::nullopt);
}

TEST(EventStream, APushWakesAWaitingReader) {
  EventStream stream(1024);
  std::optional<std::string> seen;
  std::thread reader([&] { seen = stream.next(kForever); });
  stream.push("frame\n\n");
  reader.join();
  EXPECT_EQ(seen, "frame\n\n");
}

}  // namespace event_stream_test
}  // namespace talmosk::shell
