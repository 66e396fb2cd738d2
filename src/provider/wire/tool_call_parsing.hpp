// The reply side of tool calling: the function calls a provider's reply
// asks for, read into the exchange's tool envelope.
//
// Each reader returns a copy of the request's envelope with one call
// appended per function call of the reply, in reply order, each marked
// "native" and numbered with the envelope's next round (one round per
// reply). A call without a provider id gets a generated one
// ("openai-native-<round>-<position>", "openai-responses-native-…",
// "gemini-native-…"). Without an envelope a reader returns nothing: a
// request made without tools keeps no tool calls. No reader fails or drops
// a call for its arguments; arguments that are not a JSON object are kept
// under `__invalidJsonArguments`.
//
// Pure functions; safe from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/json.hpp"
#include "provider/wire/tool_envelope.hpp"

namespace talmosk::provider {

// `choices[0].message.tool_calls`: entries with a non-empty function name;
// arguments from the `arguments` text ("{}" when it is no text).
std::optional<ProviderToolEnvelope> parse_openai_chat_tool_calls(const std::optional<ProviderToolEnvelope>& envelope,
                                                                 const core::Json& reply);

// The `function_call` items of `output` (of `response` when the reply
// wraps one); the id is `call_id`, else `id`, else generated.
std::optional<ProviderToolEnvelope> parse_responses_api_output(const std::optional<ProviderToolEnvelope>& envelope,
                                                               const core::Json& reply);

// The `functionCall` parts of every candidate, with the part's thought
// signature as continuation token.
std::optional<ProviderToolEnvelope> parse_gemini_function_calls(const std::optional<ProviderToolEnvelope>& envelope,
                                                                const core::Json& reply);

// One strict JSON document → coerce_tool_arguments of it; a text that does
// not parse → {"__invalidJsonArguments": text}.
core::Json parse_tool_call_arguments(std::string_view text);

// An object unchanged; any other value → {"__invalidJsonArguments": its
// compact JSON text}.
core::Json coerce_tool_arguments(core::Json value);

// One `preflightReadTools` entry of a turn plan: its text `name` with its
// `args` (any value; an empty object when missing). Nothing without a text
// name.
std::optional<std::pair<std::string, core::Json>> read_preflight_read_tool_entry(const core::Json& entry);

}  // namespace talmosk::provider
