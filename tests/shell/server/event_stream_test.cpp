/*
 * Tests how server-sent event frames are formatted and how EventStream queues them for a reader.
 * push queues raw text. push_event formats an event, and for the event names given to the
 * constructor it joins consecutive deltas into one frame. next returns everything queued as one
 * string. Once the stream is closed or its backlog passes the byte limit, next returns nullopt.
 * Reader threads check that push, push_event and close each wake a reader blocked in next.
 */
#include "shell/server/event_stream.hpp"

#include <chrono>
#include <latch>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include <gtest/gtest.h>

namespace talmosk::shell {
namespace event_stream_test {

using namespace std::chrono_literals;

// Waits that a test must never reach: the condition under test ends them.
constexpr auto kForever = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::hours(1));

TEST(EventFrame, IsOneEventWithCompactJsonData) {
  // Keys come out sorted, so delta comes before runId, and the newline inside the delta is escaped
  // so the data stays on one line.
  EXPECT_EQ(format_event_frame("chat-stream-chunk", core::Json{{"runId", "r1"}, {"delta", "a\nb"}}),
            "event: chat-stream-chunk\ndata: {\"delta\":\"a\\nb\",\"runId\":\"r1\"}\n\n");
  // CR and LF are stripped from the event name, and a null payload is written as the JSON literal
  // null.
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
  // The third push brings the backlog to 5 + 5 + 1 = 11 bytes, one past the limit of 10, so the
  // stream ends.
  EXPECT_EQ(stream.next(kForever), std::nullopt);
  stream.push("y");
  // An ended stream stays ended: a later push is not delivered.
  EXPECT_EQ(stream.next(kForever), std::nullopt);
}

TEST(EventStream, CloseWakesAWaitingReader) {
  EventStream stream(1024);
  std::latch waiting(1);
  // The outer optional shows whether the reader assigned at all; the inner one holds what next
  // returned.
  std::optional<std::optional<std::string>> seen;
  std::thread reader([&] {
    // The latch lets close run only after the reader thread has started, usually while it is
    // already blocked in next.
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
  // This push may land before or after the reader blocks; either way next hands back the frame.
  stream.push("frame\n\n");
  reader.join();
  EXPECT_EQ(seen, "frame\n\n");
}

// A streamed reply's deltas as the chat relay emits them.
core::Json chunk(std::string_view run, std::string_view delta, std::string_view channel = "content") {
  return core::Json{{"type", "chat_chunk"}, {"runId", run}, {"delta", delta}, {"channel", channel}};
}

// Builds the single frame expected for a chunk event, used to state what joined deltas should
// become.
std::string frame(std::string_view run, std::string_view delta, std::string_view channel = "content") {
  return format_event_frame("chunk", chunk(run, delta, channel));
}

TEST(EventStream, DeltaEventsQueuedTogetherGoOutJoinedAndInOrder) {
  EventStream stream(1024, {"chunk"});
  stream.push_event("chunk", chunk("r1", "The mill "));
  stream.push_event("chunk", chunk("r1", "stands "));
  stream.push_event("chunk", chunk("r1", "by the river."));
  // The three deltas become one frame whose delta is their concatenation, keeping the runId and
  // channel.
  EXPECT_EQ(stream.next(kForever), frame("r1", "The mill stands by the river."));
  // What the connection took stays sent: the next delta is an event of its own.
  stream.push_event("chunk", chunk("r1", " Then"));
  EXPECT_EQ(stream.next(kForever), frame("r1", " Then"));
}

TEST(EventStream, OnlyAlikeConsecutiveDeltaEventsAreJoined) {
  EventStream stream(4096, {"chunk"});
  stream.push_event("chunk", chunk("r1", "a"));
  stream.push_event("chunk", chunk("r1", "b", "reasoning"));  // another channel
  stream.push_event("chunk", chunk("r2", "c", "reasoning"));  // another run
  stream.push_event("progress", core::Json{{"delta", "d"}});  // not a delta event
  stream.push_event("progress", core::Json{{"delta", "e"}});
  stream.push_event("chunk", chunk("r2", "f", "reasoning"));  // an event came between
  stream.push("comment\n\n");
  stream.push_event("chunk", chunk("r2", "g", "reasoning"));
  stream.push_event("chunk", core::Json{{"runId", "r2"}, {"delta", 7}});  // no text delta
  stream.push_event("chunk", chunk("r2", "h", "reasoning"));
  stream.push_event("chunk", chunk("r2", "i", "reasoning"));
  // Deltas join only when they share the event name, runId and channel, carry a text delta, and
  // nothing else was queued between them. Of these pushes, only h and i meet every condition.
  EXPECT_EQ(stream.next(kForever), frame("r1", "a") + frame("r1", "b", "reasoning") + frame("r2", "c", "reasoning") +
                                       format_event_frame("progress", core::Json{{"delta", "d"}}) +
                                       format_event_frame("progress", core::Json{{"delta", "e"}}) +
                                       frame("r2", "f", "reasoning") + "comment\n\n" + frame("r2", "g", "reasoning") +
                                       format_event_frame("chunk", core::Json{{"runId", "r2"}, {"delta", 7}}) +
                                       frame("r2", "hi", "reasoning"));
}

TEST(EventStream, AWaitingDeltaTakesTheDeltasAfterItUntilAnotherEventComes) {
  // The reader waits on the latch until a is queued. Then b joins a, and the raw done frame closes
  // the join.
  EventStream stream(1024, {"chunk"}, kForever);
  std::optional<std::string> seen;
  std::latch first(1);
  std::thread reader([&] {
    first.wait();
    seen = stream.next(kForever);
  });
  stream.push_event("chunk", chunk("r1", "a"));
  first.count_down();
  stream.push_event("chunk", chunk("r1", "b"));
  stream.push("done\n\n");
  reader.join();
  EXPECT_EQ(seen, frame("r1", "ab") + "done\n\n");
}

TEST(EventStream, JoinedDeltasCountTowardsTheLimit) {
  const std::size_t one = frame("r1", "x").size();
  EventStream stream(one + 2, {"chunk"});
  stream.push_event("chunk", chunk("r1", "x"));
  stream.push_event("chunk", chunk("r1", "yz"));
  // x and yz join into one frame of xyz, exactly the limit of one + 2 bytes. Adding w makes it one
  // + 3, past the limit.
  stream.push_event("chunk", chunk("r1", "w"));  // three delta bytes over one event's frame: beyond the limit
  EXPECT_EQ(stream.next(kForever), std::nullopt);
}

TEST(EventStream, ADeltaEventWakesAWaitingReader) {
  EventStream stream(1024, {"chunk"});
  std::optional<std::string> seen;
  std::thread reader([&] { seen = stream.next(kForever); });
  stream.push_event("chunk", chunk("r1", "a"));
  reader.join();
  EXPECT_EQ(seen, frame("r1", "a"));
}

}  // namespace event_stream_test
}  // namespace talmosk::shell
