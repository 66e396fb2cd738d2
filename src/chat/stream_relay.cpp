/*
 * Forwards a chat turn's streamed deltas to the event bus on a relay thread that the turn's
 * lifetime bounds. The constructor opens the channel and starts the thread on the receiver;
 * provider calls send through copies of the sender. finish() closes the channel and joins the
 * thread, and only after that is the collected content read.
 */
#include "chat/stream_relay.hpp"

#include <utility>

#include "core/text_join.hpp"
#include "runtime/event_bus.hpp"

namespace talmosk::chat {

core::Json build_chat_stream_chunk(std::string_view run_id, const provider::StreamDelta& delta) {
  return core::Json{{"type", "chat_chunk"},
                    {"runId", std::string(run_id)},
                    {"delta", delta.text},
                    {"channel", delta.reasoning ? "reasoning" : "content"}};
}

void relay_chat_stream_chunks(std::string run_id, provider::StreamDeltaReceiver receiver,
                              std::vector<std::string>* content) {
  while (auto delta = receiver.receive()) {
    runtime::emit_event(kChatStreamChunkEvent, build_chat_stream_chunk(run_id, *delta));
    // Reasoning deltas and empty texts are emitted but not collected.
    if (content && !delta->reasoning && !delta->text.empty()) content->push_back(std::move(delta->text));
  }
}

ChatStreamRelay::ChatStreamRelay(std::string run_id) {
  auto [sender, receiver] = provider::make_stream_delta_channel();
  sender_ = std::move(sender);
  // content_ is declared before thread_, so it already exists when the thread starts writing into
  // it.
  thread_ = std::thread(relay_chat_stream_chunks, std::move(run_id), std::move(receiver), &content_);
}

ChatStreamRelay::~ChatStreamRelay() { finish(); }

std::string ChatStreamRelay::streamed_content() const { return core::join_texts(content_, ""); }

void ChatStreamRelay::finish() {
  // The receive loop ends only after this sender and every lent copy are gone, so join waits for
  // any call still holding one.
  sender_.reset();
  if (thread_.joinable()) thread_.join();
}

}  // namespace talmosk::chat
