// The queue behind one server-sent-events connection.
//
// Events are formatted on the emitting thread and queued here; the HTTP
// worker that owns the connection takes them off and writes them. A client
// that stops reading must not make the studio hold an ever-growing backlog, so
// a queue that exceeds its byte limit closes the stream instead of dropping
// single events silently: the browser's EventSource then reconnects. Closing
// is final. All members are safe to call from any thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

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
  explicit EventStream(std::size_t max_pending_bytes) : max_pending_bytes_(max_pending_bytes) {}

  // Queues one frame; closes the stream when the backlog would exceed the limit.
  void push(std::string_view frame);

  // Waits until frames are queued, the stream is closed, or `timeout` passes.
  // Returns every queued frame in order (empty after a timeout), or none once
  // the stream is closed.
  std::optional<std::string> next(std::chrono::milliseconds timeout);

  void close();

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::string pending_;
  bool closed_ = false;
  const std::size_t max_pending_bytes_;
};

}  // namespace talmosk::shell
