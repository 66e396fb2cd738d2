// The provider tool envelope: the tools offered in one tool-using exchange
// with a provider, the calls made so far and the results produced for them.
//
// The envelope travels from one provider round to the next (in requests, in
// replies and in graph states under "providerToolEnvelope"). It has two JSON
// forms: an object keyed by the camelCase field names, and an array holding
// the fields in declaration order, trailing defaulted fields left off. Its
// text form lists members in declaration order; its JSON-value form (a
// `core::Json`) keeps them in byte order of the keys. Reading either form
// back gives an equal envelope.
//
// The rules every user relies on:
//  - a result answers the call whose `id` equals its `callId`;
//  - a call whose `transport` is exactly "native" is unanswered while no
//    result answers it;
//  - rounds of native calls count from 0; the calls of the next provider
//    reply get one more than the highest round among native calls.
//
// Plain values owned by their holder; all functions are pure and safe from
// any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "core/result.hpp"

namespace talmosk::provider {

// The schema id every envelope the studio creates carries.
inline constexpr std::string_view kToolEnvelopeVersion = "tal-mosk.tools.v1";

// The transport of a call made through a provider's own function calling
// (or issued by the studio as such).
inline constexpr std::string_view kNativeTransport = "native";

// One tool offered to the model.
struct ProviderToolDefinition {
  std::string name;
  std::string description;
  core::Json input_schema;  // the arguments' JSON Schema, any JSON value

  bool operator==(const ProviderToolDefinition&) const = default;
};

// One tool call.
struct ProviderToolCall {
  std::string id;
  std::string name;
  core::Json args;  // any JSON value; an object for calls read from a reply
  std::optional<std::string> transport;
  std::optional<std::uint32_t> round;
  std::optional<std::string> continuation_token;  // Gemini: the thought signature

  bool operator==(const ProviderToolCall&) const = default;
};

// The result of one call.
struct ProviderToolResult {
  std::string call_id;
  std::string name;
  std::string content;
  bool ok = false;

  bool operator==(const ProviderToolResult&) const = default;
};

struct ProviderToolEnvelope {
  std::string version;
  std::vector<ProviderToolDefinition> definitions;
  std::vector<ProviderToolCall> calls;
  std::vector<ProviderToolResult> results;
  std::optional<std::string> transport_mode;

  bool operator==(const ProviderToolEnvelope&) const = default;
};

// A new envelope as graphs start one: the current version, transport mode
// "native" and empty lists.
ProviderToolEnvelope fresh_provider_tool_envelope();

// Readers of the object or the array form. Unknown object keys are skipped;
// a missing required field, a value of the wrong kind, a `round` outside
// 0..4294967295 and an array of the wrong length are errors naming what is
// wrong. Reading stops at the first error; nothing partial comes out.
core::Result<ProviderToolEnvelope> deserialize_provider_tool_envelope(const core::Json& value);
core::Result<ProviderToolDefinition> deserialize_provider_tool_definition(const core::Json& value);
core::Result<ProviderToolCall> deserialize_provider_tool_call(const core::Json& value);
core::Result<ProviderToolResult> deserialize_provider_tool_result(const core::Json& value);

// JSON-value form: optional fields only when present, lists always.
core::Json serialize_provider_tool_envelope(const ProviderToolEnvelope& envelope);
core::Json serialize_provider_tool_definition(const ProviderToolDefinition& definition);
core::Json serialize_provider_tool_call(const ProviderToolCall& call);
core::Json serialize_provider_tool_result(const ProviderToolResult& result);

// Text form, appended to `out`: compact, members in declaration order
// (`args` and `inputSchema` written as the JSON they hold). Never fails:
// invalid UTF-8 in a text is written as U+FFFD.
void write_provider_tool_envelope_text(const ProviderToolEnvelope& envelope, std::string& out);
void write_provider_tool_definition_text(const ProviderToolDefinition& definition, std::string& out);
void write_provider_tool_call_text(const ProviderToolCall& call, std::string& out);
void write_provider_tool_result_text(const ProviderToolResult& result, std::string& out);

// True when the call's transport is exactly "native".
bool is_native_tool_call(const ProviderToolCall& call);

// True when some native call of the envelope has no result answering it;
// false without an envelope. Non-native calls never count.
bool has_unanswered_native_tool_calls(const std::optional<ProviderToolEnvelope>& envelope);

// The round of the calls of the next provider reply: one more than the
// highest `round` among native calls that carry one, else 0. Saturates at
// the largest round rather than wrapping back to 0.
std::uint32_t next_native_tool_round(const ProviderToolEnvelope& envelope);

}  // namespace talmosk::provider
