// The queue behind one server-sent-events connection.
//
// Events are formatted on the emitting thread and queued here; the HTTP
// worker that owns the connection takes them off and writes them. A client
// that stops reading must not make the studio hold an ever-growing backlog, so
// a queue that exceeds its byte limit closes the stream instead of dropping
// single events silently: the browser's EventSource then reconnects. Closing
// is final. All members are safe to call from any thread.
//
// Some events only extend the text of the one before them (a streamed
// reply's deltas). The stream may be told their names: consecutive events of
// such a name that the connection has not taken yet, alike in every member
// but their "delta" text, go out as one event with the deltas joined in
// order. A delta event that is all the connection has to send waits up to
// `delta_window` (one frame of the page) for the ones after it. A reply
// streamed fast then reaches the page as a few events instead of thousands,
// each of which the browser would dispatch on its own; its text and order
// are unchanged, and any other event ends the wait at once.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json.hpp"

namespace talmosk::shell {

// "event: <name>\ndata: <compact payload JSON>\n\n". Line breaks in the name
// are dropped, since they would end the field early.
std::string format_event_frame(std::string_view name, const core::Json& payload);

// A comment line: ignored by the browser, but writing it tells the server
// whether the client is still there.
inline constexpr std::string_view kHeartbeatFrame = ": heartbeat\n\n";

class EventStream {
 public:
  static constexpr std::chrono::milliseconds kDeltaWindow{16};

  explicit EventStream(std::size_t max_pending_bytes, std::vector<std::string> delta_events = {},
                       std::chrono::milliseconds delta_window = kDeltaWindow)
      : max_pending_bytes_(max_pending_bytes), delta_events_(std::move(delta_events)), delta_window_(delta_window) {}

  // Queues one frame; closes the stream when the backlog would exceed the limit.
  void push(std::string_view frame);

  // Queues one event, joined to the one before it when both are delta events
  // that differ only in their delta (see above); the same limit applies.
  void push_event(std::string_view name, const core::Json& payload);

  // Waits until frames are queued, the stream is closed, or `timeout` passes.
  // Returns every queued frame in order (empty after a timeout), or none once
  // the stream is closed.
  std::optional<std::string> next(std::chrono::milliseconds timeout);

  void close();

 private:
  // The newest delta event, kept unformatted while the next one may still join it.
  struct OpenDelta {
    std::string name;
    core::Json payload;
    std::size_t bytes;  // its frame's size, near enough for the limit
  };

  bool is_delta_event(std::string_view name, const core::Json& payload) const;
  // Appends to the backlog, or ends the stream when the limit would be passed; under the lock.
  void append_locked(std::string_view frame);
  // Formats the open delta event into the backlog; under the lock.
  void close_delta_locked();

  std::mutex mutex_;
  std::condition_variable changed_;
  std::string pending_;
  std::optional<OpenDelta> open_delta_;
  bool closed_ = false;
  const std::size_t max_pending_bytes_;
  const std::vector<std::string> delta_events_;
  const std::chrono::milliseconds delta_window_;
};

}  // namespace talmosk::shell
