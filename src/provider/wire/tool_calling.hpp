// The request side of tool calling, per provider dialect: the tools offered
// to the model, and the conversation with every answered tool round replayed
// after it.
//
// Dialects: OpenAI chat completions (also the local server's `tools`),
// OpenAI Responses, Gemini, and the local server's rounds, which go back as
// plain user text. The builders copy definitions unchanged (no filtering,
// renaming or validation); the round builders replay only calls whose
// transport is "native" and that a result answers, grouped by round in
// ascending order, always after the whole conversation. Argument texts are
// compact JSON with object members in byte order.
//
// Pure functions; safe from any thread.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "provider/wire/provider_message.hpp"
#include "provider/wire/tool_envelope.hpp"

namespace talmosk::provider {

// The body's `tools` for OpenAI chat completions and the local server:
// {"type":"function","function":{name, description, parameters}} per
// definition. Nothing without an envelope or without definitions.
std::optional<core::Json> build_openai_chat_tools(const std::optional<ProviderToolEnvelope>& envelope);

// The Responses `tools`: flat {"type":"function", name, description,
// parameters} per definition.
std::optional<core::Json> build_responses_tools(const std::optional<ProviderToolEnvelope>& envelope);

// The Gemini `tools`: one element {"functionDeclarations":[{name,
// description, parametersJsonSchema}, ...]}.
std::optional<core::Json> build_gemini_function_declarations(const std::optional<ProviderToolEnvelope>& envelope);

// The answered native calls by round (a call without a round is round 0),
// rounds ascending, calls in envelope order. The pointers point into
// `envelope` and live as long as it does.
std::map<std::uint32_t, std::vector<const ProviderToolCall*>> group_answered_native_calls(
    const ProviderToolEnvelope& envelope);

// The first result answering `call`, or null.
const ProviderToolResult* find_tool_result(const ProviderToolEnvelope& envelope, const ProviderToolCall& call);

// Chat `messages`: every message as {role, content}, then per round one
// assistant message (content null, tool_calls) followed by one tool message
// per call.
core::Json append_openai_chat_tool_round(std::span<const ProviderMessage> messages,
                                         const std::optional<ProviderToolEnvelope>& envelope);

// The Responses `instructions` (system contents joined with two line feeds,
// absent when that is empty) and `input` (non-system messages whose content
// is not blank, then function_call / function_call_output pairs).
struct ResponsesInput {
  std::optional<std::string> instructions;
  core::Json input;
};
ResponsesInput append_responses_tool_round(std::span<const ProviderMessage> messages,
                                           const std::optional<ProviderToolEnvelope>& envelope);

// Gemini `contents`: non-system messages as user / model turns, then per
// round a model turn of function calls (with their thought signatures), a
// user turn of function responses and a user turn asking for the reply.
core::Json append_gemini_tool_round(std::span<const ProviderMessage> messages,
                                    const std::optional<ProviderToolEnvelope>& envelope);

// Local server `messages`: every message as {role, content}, then per round
// one user message of "### Tool: <name>\n<result>" blocks joined with two
// line feeds.
core::Json append_local_tool_round(std::span<const ProviderMessage> messages,
                                   const std::optional<ProviderToolEnvelope>& envelope);

}  // namespace talmosk::provider
