/*
 * Implements the relay channel behind StreamDeltaSender and StreamDeltaReceiver. One
 * StreamDeltaChannelState holds a mutex-guarded deque and a condition variable, and is held both
 * by the receiver and by the single Life object that every sender copy shares. When the last
 * sender copy goes, Life's destructor marks the senders gone and wakes the receiver, which then
 * drains what is queued before getting nothing. When the receiver goes, the queue is cleared and
 * later pushes are refused.
 */
#include "provider/wire/stream_delta.hpp"

#include <condition_variable>
#include <deque>
#include <mutex>

namespace talmosk::provider {

class StreamDeltaChannelState {
 public:
  bool push(StreamDelta delta) {
    {
      std::lock_guard lock(mutex_);
      // Checked under the lock, so a push racing close_receiver either lands before the clear or
      // is refused, never left in a queue nobody reads.
      if (receiver_gone_) return false;
      queue_.push_back(std::move(delta));
    }
    // Notified after the lock is released so the woken receiver can take the mutex at once; one
    // waiter is enough with one receiver.
    changed_.notify_one();
    return true;
  }

  std::optional<StreamDelta> pop(bool wait) {
    std::unique_lock lock(mutex_);
    // With wait false, an empty queue gives nothing at once; after the senders are gone, queued
    // deltas still come out before nothing is returned.
    if (wait) changed_.wait(lock, [&] { return !queue_.empty() || senders_gone_; });
    if (queue_.empty()) return std::nullopt;
    StreamDelta delta = std::move(queue_.front());
    queue_.pop_front();
    return delta;
  }

  void close_senders() {
    {
      std::lock_guard lock(mutex_);
      senders_gone_ = true;
    }
    changed_.notify_all();
  }

  void close_receiver() {
    std::lock_guard lock(mutex_);
    receiver_gone_ = true;
    // Frees the queued deltas now rather than when the last sender drops the shared state.
    queue_.clear();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<StreamDelta> queue_;
  bool senders_gone_ = false;
  bool receiver_gone_ = false;
};

// Shared by every copy of a sender; its end is the end of all senders.
struct StreamDeltaSender::Life {
  std::shared_ptr<StreamDeltaChannelState> state;
  ~Life() {
    // Runs once, when the last copy of the shared Life is released; a Life whose state was never
    // set closes nothing.
    if (state) state->close_senders();
  }
};

bool StreamDeltaSender::send(StreamDelta delta) const { return life_->state->push(std::move(delta)); }

StreamDeltaReceiver::~StreamDeltaReceiver() {
  if (state_) state_->close_receiver();
}

std::optional<StreamDelta> StreamDeltaReceiver::receive() { return state_->pop(true); }

std::optional<StreamDelta> StreamDeltaReceiver::try_receive() { return state_->pop(false); }

std::pair<StreamDeltaSender, StreamDeltaReceiver> make_stream_delta_channel() {
  auto state = std::make_shared<StreamDeltaChannelState>();
  auto life = std::make_shared<StreamDeltaSender::Life>();
  life->state = state;
  return {StreamDeltaSender(std::move(life)), StreamDeltaReceiver(std::move(state))};
}

void push_stream_delta(StreamAccumulator& accumulator, std::string_view delta, bool reasoning,
                       const std::optional<StreamDeltaSender>& relay) {
  if (delta.empty()) return;
  // Only the first non-empty delta sets the instant; later ones keep it.
  if (!accumulator.first_delta_at) accumulator.first_delta_at = std::chrono::steady_clock::now();
  (reasoning ? accumulator.reasoning : accumulator.text).append(delta);
  // The send result is ignored: a gone receiver does not stop accumulation.
  if (relay) relay->send(StreamDelta{std::string(delta), reasoning});
}

}  // namespace talmosk::provider
