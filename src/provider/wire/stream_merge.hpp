// Chunk readers and merges of streamed provider replies, per dialect.
//
// Each data line of a stream is one JSON chunk (chat completions and the
// local server, Gemini) or one event (Responses). The readers pick a chunk's
// text, reasoning and finish reason; the merges fold chat and Gemini chunks
// into a merged payload shaped like the dialect's whole reply, from which
// tool calls, usage and the empty-reply diagnostic are read once the stream
// ends. A merged payload is written only by its dialect's merge, which
// creates every container it later descends into.
//
// Readers never fail: a missing or mistyped key gives nothing, and a merge
// skips what it cannot use. A stream index (of a tool call or a candidate)
// above kMaxStreamIndex is treated like a missing index, so a hostile chunk
// cannot make a merge pad millions of entries. Pure functions apart from the
// payload a merge is given; nothing here is shared between calls.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/json.hpp"

namespace talmosk::provider {

inline constexpr std::uint64_t kMaxStreamIndex = 255;

// The payloads as an adapter creates them when a stream starts.
core::Json new_openai_chat_merged_payload();  // {"choices": []}
core::Json new_gemini_merged_payload();       // {"candidates": []}

// On the first choice of a chat chunk, each when a non-empty string:
// `delta.content` (untrimmed), `delta.reasoning_content`, `finish_reason`.
std::optional<std::string> read_chat_delta_text(const core::Json& chunk);
std::optional<std::string> read_chat_delta_reasoning(const core::Json& chunk);
std::optional<std::string> read_chat_delta_finish_reason(const core::Json& chunk);

// Folds the chunk's `usage` and its first choice (finish reason, content,
// tool-call fragments gathered by `index`) into `merged`. Further choices of
// a chunk are ignored.
void merge_openai_chat_stream_chunk(core::Json& merged, const core::Json& chunk);

// The untrimmed texts of the first candidate's answer parts (no function
// call, not a thought, string text), concatenated.
std::string extract_gemini_chunk_text(const core::Json& chunk);

// Folds `promptFeedback`, `usageMetadata` and every candidate (by `index`)
// into `merged`: adjacent answer texts join, function calls with the same
// name merge their `args`, thought parts stay apart, empty text parts stay
// only when they carry a thought signature.
void merge_gemini_stream_chunk(core::Json& merged, const core::Json& chunk);

// Responses events, each matched on its exact `type`:
// "response.output_text.delta" → `delta` when a non-empty string.
std::optional<std::string> read_responses_text_delta(const core::Json& event);
// "response.reasoning_summary_text.delta" → `delta` when a non-empty string.
std::optional<std::string> read_responses_summary_delta(const core::Json& event);
// "response.reasoning_summary_text.done" → `text` when a non-empty string.
std::optional<std::string> read_responses_summary_done(const core::Json& event);
// "response.output_item.done" with a "function_call" item → a copy of it.
std::optional<core::Json> read_responses_function_call_item(const core::Json& event);
// "response.output_item.done" with a "reasoning" item → its summary text
// when not blank (untrimmed).
std::optional<std::string> read_responses_reasoning_item_summary(const core::Json& event);

}  // namespace talmosk::provider
