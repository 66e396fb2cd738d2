// Folding the server-sent events of a streamed cloud call into its
// accumulators, one fold per API: OpenAI chat completions, OpenAI Responses
// and Gemini streamGenerateContent.
//
// Each fold adds one parsed event to the call's StreamAccumulator and, for
// chat and Gemini, to a merged payload shaped like the API's whole reply (so
// tool calls and usage are read at the end with the readers of a plain
// reply). Every new piece of text goes to the delta relay at once, marked as
// content or reasoning. A fold never fails and never ends the stream.
//
// A context belongs to the one thread that reads its stream; the relay is
// the only shared object and its sends never wait.
#pragma once

#include <optional>
#include <vector>

#include "core/json.hpp"
#include "provider/wire/stream_delta.hpp"
#include "provider/wire/stream_merge.hpp"

namespace talmosk::provider {

struct OpenAiChatStreamContext {
  core::Json merged = new_openai_chat_merged_payload();
  StreamAccumulator accumulator{};
  std::optional<StreamDeltaSender> deltas{};
};

struct GeminiStreamContext {
  core::Json merged = new_gemini_merged_payload();
  StreamAccumulator accumulator{};
  std::optional<StreamDeltaSender> deltas{};
};

struct ResponsesStreamContext {
  StreamAccumulator accumulator{};
  std::optional<StreamDeltaSender> deltas{};
  std::vector<core::Json> function_call_items{};
  std::optional<core::Json> final_event{};  // the last "response.completed" event
};

// Merges the chunk; its first choice's content delta is pushed as content and
// its non-empty finish reason replaces the accumulator's. No reasoning.
void handle_openai_chat_stream_event(OpenAiChatStreamContext& context, core::Json event);

// By the event's type: a summary delta is pushed as reasoning; while no
// reasoning has arrived, a summary-done text or else a reasoning item's
// summary stands in for the deltas; a text delta is pushed as content; a
// finished function-call item is kept; "response.completed" sets the finish
// reason from its status and becomes the final event.
void handle_responses_stream_event(ResponsesStreamContext& context, core::Json event);

// Merges the chunk; its answer text (thoughts and calls left out, pieces
// untrimmed) is pushed as content; a string finishReason of the first
// candidate, the empty one included, replaces the accumulator's.
void handle_gemini_stream_event(GeminiStreamContext& context, core::Json event);

}  // namespace talmosk::provider
