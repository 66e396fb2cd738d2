#include "shell/server/event_stream.hpp"

#include <algorithm>
#include <iterator>

namespace talmosk::shell {

std::string format_event_frame(std::string_view name, const core::Json& payload) {
  std::string frame = "event: ";
  std::copy_if(name.begin(), name.end(), std::back_inserter(frame), [](char c) { return c != '\n' && c != '\r'; });
  frame += "\ndata: ";
  frame += core::to_compact_json(payload);
  frame += "\n\n";
  return frame;
}

void EventStream::push(std::string_view frame) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (closed_) return;
    if (pending_.size() + frame.size() > max_pending_bytes_) {
      closed_ = true;
      pending_.clear();
    } else {
      pending_.append(frame);
    }
  }
  changed_.notify_all();
}

std::optional<std::string> EventStream::next(std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait_for(lock, timeout, [this] { return closed_ || !pending_.empty(); });
  if (closed_) return std::nullopt;
  std::string frames;
  frames.swap(pending_);
  return frames;
}

void EventStream::close() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    closed_ = true;
    pending_.clear();
  }
  changed_.notify_all();
}

}  // namespace talmosk::shell
