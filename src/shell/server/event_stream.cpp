/*
 * Formats server-sent-event frames and keeps EventStream's bounded backlog: push() and
 * push_event() add to it under the mutex and wake the reader, and next() hands the whole backlog
 * out as one string. A delta event is held as unformatted JSON in open_delta_ so that matching
 * deltas can be appended to its text. It is formatted into pending_ only when another frame
 * arrives, when a different delta starts, or when next() takes the backlog. Passing
 * max_pending_bytes_ at any of these steps clears everything and closes the stream.
 */
#include "shell/server/event_stream.hpp"

#include <algorithm>
#include <iterator>

namespace talmosk::shell {

std::string format_event_frame(std::string_view name, const core::Json& payload) {
  std::string frame = "event: ";
  // Dropping CR and LF keeps the name on the single "event:" line.
  std::copy_if(name.begin(), name.end(), std::back_inserter(frame), [](char c) { return c != '\n' && c != '\r'; });
  frame += "\ndata: ";
  frame += core::to_compact_json(payload);
  frame += "\n\n";
  return frame;
}

namespace {

// Whether two payloads agree in every member but "delta".
bool alike_but_delta(const core::Json& a, const core::Json& b) {
  // Both payloads carry "delta", so with equal sizes, finding every other key of a with an equal
  // value in b means the key sets are the same.
  if (a.size() != b.size()) return false;
  for (auto it = a.begin(); it != a.end(); ++it) {
    if (it.key() == "delta") continue;
    const auto other = b.find(it.key());
    if (other == b.end() || *other != it.value()) return false;
  }
  return true;
}

}  // namespace

bool EventStream::is_delta_event(std::string_view name, const core::Json& payload) const {
  return std::find(delta_events_.begin(), delta_events_.end(), name) != delta_events_.end() && payload.is_object() &&
         payload.contains("delta") && payload["delta"].is_string();
}

void EventStream::append_locked(std::string_view frame) {
  // Reaching the limit exactly is allowed: with a limit of 100 and 90 bytes pending, a 10-byte
  // frame is queued and an 11-byte frame closes the stream.
  if (pending_.size() + frame.size() > max_pending_bytes_) {
    closed_ = true;
    pending_.clear();
    open_delta_.reset();
  } else {
    pending_.append(frame);
  }
}

void EventStream::close_delta_locked() {
  if (!open_delta_) return;
  const std::string frame = format_event_frame(open_delta_->name, open_delta_->payload);
  // The delta leaves open_delta_ before its frame is queued, so it is never both open and pending.
  open_delta_.reset();
  append_locked(frame);
}

void EventStream::push(std::string_view frame) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (closed_) return;
    close_delta_locked();
    // Flushing the open delta may itself have closed the stream.
    if (!closed_) append_locked(frame);
  }
  changed_.notify_all();
}

void EventStream::push_event(std::string_view name, const core::Json& payload) {
  // Other events go through push(), which flushes any open delta first, so the order of events is
  // kept.
  if (!is_delta_event(name, payload)) return push(format_event_frame(name, payload));
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (closed_) return;
    const std::string& delta = payload["delta"].get_ref<const std::string&>();
    if (open_delta_ && open_delta_->name == name && alike_but_delta(open_delta_->payload, payload)) {
      // For example, deltas "ab" then "c" become one payload with "abc". The byte estimate grows
      // by the raw text size and does not count JSON escapes.
      open_delta_->payload["delta"].get_ref<std::string&>() += delta;
      open_delta_->bytes += delta.size();
    } else {
      close_delta_locked();
      if (closed_) return;
      open_delta_ = OpenDelta{std::string(name), payload, format_event_frame(name, payload).size()};
    }
    // The open delta counts against the limit even before it is formatted.
    if (pending_.size() + open_delta_->bytes > max_pending_bytes_) {
      closed_ = true;
      pending_.clear();
      open_delta_.reset();
    }
  }
  changed_.notify_all();
}

std::optional<std::string> EventStream::next(std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(mutex_);
  // An open delta alone also ends this first wait.
  changed_.wait_for(lock, timeout, [this] { return closed_ || !pending_.empty() || open_delta_.has_value(); });
  if (closed_) return std::nullopt;
  // Only a delta waits: the deltas after it may join it for a moment; any other event ends the wait.
  if (pending_.empty() && open_delta_) changed_.wait_for(lock, delta_window_, [this] { return closed_ || !pending_.empty(); });
  if (closed_) return std::nullopt;
  // After the window the delta is formatted into pending_ so that it is returned, and formatting
  // it may pass the limit and close the stream.
  close_delta_locked();
  if (closed_) return std::nullopt;
  std::string frames;
  // The swap leaves pending_ empty, so a call that times out returns an empty string.
  frames.swap(pending_);
  return frames;
}

void EventStream::close() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // No member ever sets closed_ back to false.
    closed_ = true;
    pending_.clear();
    open_delta_.reset();
  }
  changed_.notify_all();
}

}  // namespace talmosk::shell
