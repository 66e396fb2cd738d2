// The state of one streamed provider reply and the relay of its deltas.
//
// StreamAccumulator gathers the content and reasoning deltas of one streamed
// call, its finish reason and the instant of its first delta; it belongs to
// the task that reads the stream and is not shared. StreamDelta is the
// message that carries each delta, as it arrives, to an in-process relay
// (the chat window's live text).
//
// The relay channel is unbounded with any number of senders and one
// receiver: a send never waits, and a send after the receiver is gone is
// dropped without error. The receiver sees the end when every sender copy
// is gone. Sender copies and the receiver may be used from different
// threads.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace talmosk::provider {

// One piece of streamed text; `reasoning` tells reasoning from content.
struct StreamDelta {
  std::string text;
  bool reasoning = false;

  bool operator==(const StreamDelta&) const = default;
};

struct StreamAccumulator {
  std::string text;       // content deltas in arrival order
  std::string reasoning;  // reasoning deltas in arrival order
  std::optional<std::string> finish_reason;
  std::optional<std::chrono::steady_clock::time_point> first_delta_at;
};

class StreamDeltaChannelState;
class StreamDeltaReceiver;

// A sending end; copies share the channel.
class StreamDeltaSender {
 public:
  // Queues a copy of `delta`; false when the receiver is gone (the delta is
  // dropped). Never waits.
  bool send(StreamDelta delta) const;

 private:
  friend std::pair<StreamDeltaSender, StreamDeltaReceiver> make_stream_delta_channel();
  struct Life;
  explicit StreamDeltaSender(std::shared_ptr<Life> life) : life_(std::move(life)) {}
  std::shared_ptr<Life> life_;
};

// The one receiving end. Dropping it makes later sends no-ops.
class StreamDeltaReceiver {
 public:
  StreamDeltaReceiver(StreamDeltaReceiver&&) noexcept = default;
  StreamDeltaReceiver& operator=(StreamDeltaReceiver&&) noexcept = default;
  ~StreamDeltaReceiver();

  // Waits for the next delta; nothing once every sender is gone and the
  // queue is empty.
  std::optional<StreamDelta> receive();

  // The next delta when one is queued, without waiting.
  std::optional<StreamDelta> try_receive();

 private:
  friend std::pair<StreamDeltaSender, StreamDeltaReceiver> make_stream_delta_channel();
  explicit StreamDeltaReceiver(std::shared_ptr<StreamDeltaChannelState> state) : state_(std::move(state)) {}
  std::shared_ptr<StreamDeltaChannelState> state_;
};

// A new channel: one sender (copy it for more) and its receiver.
std::pair<StreamDeltaSender, StreamDeltaReceiver> make_stream_delta_channel();

// Records one delta: an empty delta changes nothing; otherwise the first
// delta's instant is set once (content and reasoning alike), the delta is
// appended to the reasoning or the text buffer, and a copy goes to `relay`
// when one is given.
void push_stream_delta(StreamAccumulator& accumulator, std::string_view delta, bool reasoning,
                       const std::optional<StreamDeltaSender>& relay);

}  // namespace talmosk::provider
