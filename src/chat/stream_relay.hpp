// The relay of a chat turn's streamed deltas to the page: one
// "chat-stream-chunk" event {channel "content"|"reasoning", delta, runId,
// type "chat_chunk"} per delta, in the order the deltas were sent, nothing
// merged, split or dropped.
//
// ChatStreamRelay owns the channel's first sender and the relay thread. The
// turn lends copies of sender() to its provider calls; finish() drops the
// relay's own sender and waits until every delta already queued has been
// emitted and every lent copy is gone. The destructor finishes too, so a
// relay never outlives its turn. Events go through the runtime event bus,
// where an emit without listeners is simply dropped. One owner thread.
#pragma once

#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/json.hpp"
#include "provider/wire/stream_delta.hpp"

namespace talmosk::chat {

inline constexpr std::string_view kChatStreamChunkEvent = "chat-stream-chunk";

// The event payload of one delta.
core::Json build_chat_stream_chunk(std::string_view run_id, const provider::StreamDelta& delta);

// Emits one event per delta until the channel is closed and empty. The
// content deltas' texts are moved into `*content`, one piece a delta, when it
// is given: kept as they came, never copied into one growing text.
void relay_chat_stream_chunks(std::string run_id, provider::StreamDeltaReceiver receiver,
                              std::vector<std::string>* content = nullptr);

class ChatStreamRelay {
 public:
  explicit ChatStreamRelay(std::string run_id);
  ~ChatStreamRelay();
  ChatStreamRelay(const ChatStreamRelay&) = delete;
  ChatStreamRelay& operator=(const ChatStreamRelay&) = delete;

  // A sender for one provider call; nothing after finish().
  std::optional<provider::StreamDeltaSender> sender() const { return sender_; }

  // Closes the relay's sender and waits for the relay to drain.
  void finish();

  // The content text relayed so far, joined from its pieces (only an
  // aborted turn asks for it); read only after finish().
  std::string streamed_content() const;

 private:
  std::optional<provider::StreamDeltaSender> sender_;
  std::vector<std::string> content_;  // written by the relay thread until it ends
  std::thread thread_;
};

}  // namespace talmosk::chat
