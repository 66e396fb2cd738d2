// Token usage, finish reasons and the empty-reply diagnostic of provider
// replies, per dialect.
//
// Read from a whole reply document, or at the end of a stream from the
// merged payload, the stored final event or the stored last chunk. The
// diagnostic is one line of `name=value` pieces separated by single spaces,
// which callers append to their "returned no text" error so a reader can see
// why a reply was empty. Readers never fail; a missing key or a value of
// another JSON type reads as absent. Pure functions; safe from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json.hpp"

namespace talmosk::provider {

// The token counts of one reply, each present only when the provider wrote a
// non-negative JSON integer. The total is the provider's, never computed.
struct TokenUsage {
  std::optional<std::uint64_t> input_tokens;
  std::optional<std::uint64_t> output_tokens;
  std::optional<std::uint64_t> total_tokens;
  std::optional<std::uint64_t> cached_input_tokens;

  bool operator==(const TokenUsage&) const = default;
};

// `usage`: prompt_tokens, completion_tokens, total_tokens; cached from
// `prompt_tokens_details.cached_tokens` when that key exists (even when it
// is no count), else from `input_tokens_details.cached_tokens`.
TokenUsage parse_openai_chat_usage(const core::Json& reply);

// `usage` of the Responses root: input_tokens, output_tokens, total_tokens,
// cached as for chat.
TokenUsage parse_responses_usage(const core::Json& reply);

// `usageMetadata`: promptTokenCount, candidatesTokenCount, totalTokenCount,
// cachedContentTokenCount.
TokenUsage parse_gemini_usage(const core::Json& reply);

// The first choice's `finish_reason` when a string (the empty one included).
std::optional<std::string> read_openai_chat_finish_reason(const core::Json& reply);

// The first candidate's `finishReason` when a string (the empty one included).
std::optional<std::string> read_gemini_finish_reason(const core::Json& reply);

// The Responses root's `status`: "completed" reads "stop", "incomplete"
// reads "length", any other string unchanged; nothing without a string.
std::optional<std::string> read_responses_status(const core::Json& reply);

// True when the lower-cased reason contains "max", "length" or "token".
bool is_length_finish_reason(const std::optional<std::string>& reason);

// "choices=N", then on the first choice "finishReason=…", "contentLen=…" and
// "toolCalls=…" as far as they are there.
std::string describe_openai_chat_reply(const core::Json& reply);

// As for chat; a reply without choices describes its top-level keys instead
// ("top-level keys: a, b" in byte order, or "top-level keys: non-object").
std::string describe_local_chat_reply(const core::Json& reply);

// "blockReason=…", "candidates=N", then on the first candidate
// "finishReason=…" and "parts=[kinds]".
std::string describe_gemini_reply(const core::Json& reply);

// One label per part: "functionCall", "thought", "text" or "other".
std::vector<std::string> list_gemini_part_kinds(const core::Json& parts);

// "status=…", "outputItems=N", then "outputTypes=[…]" when there are items.
std::string describe_responses_reply(const core::Json& reply);

}  // namespace talmosk::provider
