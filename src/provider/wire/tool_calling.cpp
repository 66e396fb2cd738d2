/*
 * Builds the tool parts of provider request bodies for each dialect. build_tools maps every
 * definition of the envelope through a dialect's shape lambda. The round builders first convert
 * the plain messages, then hand for_each_round a visitor that appends that dialect's items for one
 * round. for_each_round walks group_answered_native_calls in ascending round order and pairs each
 * call with the result found by find_tool_result, so every replayed round follows the whole
 * conversation.
 */
#include "provider/wire/tool_calling.hpp"

#include <unordered_set>

#include "core/unicode.hpp"

namespace talmosk::provider {

namespace {

using core::Json;

// Sent as its own user turn after the function responses of every replayed Gemini round.
constexpr std::string_view kGeminiRoundClosing = "Based on the tool results above, provide your full reply to the user.";

// One definition in a dialect's shape.
using DefinitionShape = Json (*)(const ProviderToolDefinition&);

// Gives nothing, never an empty array, when there is no envelope or it has no definitions; the
// Gemini builder relies on this to give nothing as well.
std::optional<Json> build_tools(const std::optional<ProviderToolEnvelope>& envelope, DefinitionShape shape) {
  if (!envelope || envelope->definitions.empty()) return std::nullopt;
  Json tools = Json::array();
  for (const ProviderToolDefinition& definition : envelope->definitions) tools.push_back(shape(definition));
  return tools;
}

Json role_content_message(const ProviderMessage& message) {
  return Json{{"role", message.role}, {"content", message.content}};
}

Json role_content_messages(std::span<const ProviderMessage> messages) {
  Json converted = Json::array();
  for (const ProviderMessage& message : messages) converted.push_back(role_content_message(message));
  return converted;
}

using AnsweredCalls = std::vector<std::pair<const ProviderToolCall*, const ProviderToolResult*>>;

// Each answered round with the results of its calls, in replay order.
template <class Visit>
void for_each_round(const std::optional<ProviderToolEnvelope>& envelope, Visit visit) {
  if (!envelope) return;
  // std::map iterates keys in ascending order, so rounds replay as 0, 1, 2 … whatever order their
  // calls appear in within the envelope.
  for (const auto& [round, calls] : group_answered_native_calls(*envelope)) {
    AnsweredCalls answered;
    // The result is never null here: grouping keeps only calls whose id some result carries, and
    // every visitor dereferences it unchecked. When two results share an id, the first one is
    // used.
    for (const ProviderToolCall* call : calls) answered.emplace_back(call, find_tool_result(*envelope, *call));
    visit(answered);
  }
}

// thoughtSignature is added only when the call holds a continuation token, which is how a Gemini
// reply's signature goes back with its call.
Json gemini_call_part(const ProviderToolCall& call) {
  Json part{{"functionCall", {{"id", call.id}, {"name", call.name}, {"args", call.args}}}};
  if (call.continuation_token) part["thoughtSignature"] = *call.continuation_token;
  return part;
}

// The result's ok flag and content travel together inside the `response` object.
Json gemini_response_part(const ProviderToolResult& result) {
  return Json{{"functionResponse",
               {{"id", result.call_id}, {"name", result.name}, {"response", {{"ok", result.ok}, {"output", result.content}}}}}};
}

}  // namespace

std::optional<Json> build_openai_chat_tools(const std::optional<ProviderToolEnvelope>& envelope) {
  return build_tools(envelope, [](const ProviderToolDefinition& d) {
    return Json{{"type", "function"},
                {"function", {{"name", d.name}, {"description", d.description}, {"parameters", d.input_schema}}}};
  });
}

std::optional<Json> build_responses_tools(const std::optional<ProviderToolEnvelope>& envelope) {
  return build_tools(envelope, [](const ProviderToolDefinition& d) {
    return Json{{"type", "function"}, {"name", d.name}, {"description", d.description}, {"parameters", d.input_schema}};
  });
}

std::optional<Json> build_gemini_function_declarations(const std::optional<ProviderToolEnvelope>& envelope) {
  std::optional<Json> declarations = build_tools(envelope, [](const ProviderToolDefinition& d) {
    return Json{{"name", d.name}, {"description", d.description}, {"parametersJsonSchema", d.input_schema}};
  });
  if (!declarations) return std::nullopt;
  // Gemini takes `tools` as an array, so all declarations go into one element of it.
  return Json::array({Json{{"functionDeclarations", std::move(*declarations)}}});
}

std::map<std::uint32_t, std::vector<const ProviderToolCall*>> group_answered_native_calls(
    const ProviderToolEnvelope& envelope) {
  std::map<std::uint32_t, std::vector<const ProviderToolCall*>> rounds;
  // Without results no call can be answered, so the set is not built.
  if (envelope.results.empty()) return rounds;
  // The views point into the results' strings and stay valid only while `envelope` does, which
  // covers this call.
  std::unordered_set<std::string_view> answered;
  for (const ProviderToolResult& result : envelope.results) answered.insert(result.call_id);
  for (const ProviderToolCall& call : envelope.calls) {
    if (!is_native_tool_call(call) || !answered.contains(call.id)) continue;
    // A native call with no round joins round 0. For example, calls a (no round), b (round 0) and
    // c (round 1), all answered, give {0:[a,b], 1:[c]}.
    rounds[call.round.value_or(0)].push_back(&call);
  }
  return rounds;
}

// A linear scan in envelope order, so with duplicate call ids the earliest result wins.
const ProviderToolResult* find_tool_result(const ProviderToolEnvelope& envelope, const ProviderToolCall& call) {
  for (const ProviderToolResult& result : envelope.results) {
    if (result.call_id == call.id) return &result;
  }
  return nullptr;
}

Json append_openai_chat_tool_round(std::span<const ProviderMessage> messages,
                                   const std::optional<ProviderToolEnvelope>& envelope) {
  Json converted = role_content_messages(messages);
  for_each_round(envelope, [&](const AnsweredCalls& answered) {
    Json tool_calls = Json::array();
    for (const auto& [call, result] : answered) {
      // Chat takes arguments as a string, so the args object is written as compact JSON text;
      // {"b":1,"a":2} becomes "{\"a\":2,\"b\":1}".
      tool_calls.push_back(Json{{"id", call->id},
                                {"type", "function"},
                                {"function", {{"name", call->name}, {"arguments", core::to_compact_json(call->args)}}}});
    }
    // One assistant message carries all of the round's calls. The tool messages that follow keep
    // the same order, one per call.
    converted.push_back(Json{{"role", "assistant"}, {"content", nullptr}, {"tool_calls", std::move(tool_calls)}});
    for (const auto& [call, result] : answered) {
      // result->call_id equals call->id, because that match is how the result was found.
      converted.push_back(Json{{"role", "tool"}, {"tool_call_id", result->call_id}, {"content", result->content}});
    }
  });
  return converted;
}

ResponsesInput append_responses_tool_round(std::span<const ProviderMessage> messages,
                                           const std::optional<ProviderToolEnvelope>& envelope) {
  ResponsesInput out{std::nullopt, Json::array()};
  std::string system_text;
  bool any_system = false;
  // System messages are joined in order with a blank line between them, so "A" then "B" gives
  // "A\n\nB". A blank system content still takes part in the join.
  for (const ProviderMessage& message : messages) {
    if (message.role == "system") {
      if (any_system) system_text += "\n\n";
      system_text += message.content;
      any_system = true;
      continue;
    }
    // Only non-system messages are dropped when blank; their roles pass through as they are.
    if (core::is_blank(message.content)) continue;
    // The Responses API marks assistant text as output and every other role's text as input.
    const char* part_type = message.role == "assistant" ? "output_text" : "input_text";
    out.input.push_back(Json{{"type", "message"},
                             {"role", message.role},
                             {"content", Json::array({Json{{"type", part_type}, {"text", message.content}}})}});
  }
  if (!system_text.empty()) out.instructions = std::move(system_text);
  for_each_round(envelope, [&](const AnsweredCalls& answered) {
    for (const auto& [call, result] : answered) {
      // Unlike chat and Gemini, each function_call is followed directly by its own
      // function_call_output instead of all calls first.
      out.input.push_back(Json{{"type", "function_call"},
                               {"call_id", call->id},
                               {"name", call->name},
                               {"arguments", core::to_compact_json(call->args)}});
      out.input.push_back(Json{{"type", "function_call_output"}, {"call_id", result->call_id}, {"output", result->content}});
    }
  });
  return out;
}

Json append_gemini_tool_round(std::span<const ProviderMessage> messages,
                              const std::optional<ProviderToolEnvelope>& envelope) {
  Json contents = Json::array();
  for (const ProviderMessage& message : messages) {
    // Gemini contents hold no system turns. Every role except assistant is sent as user.
    if (message.role == "system") continue;
    contents.push_back(Json{{"role", message.role == "assistant" ? "model" : "user"},
                            {"parts", Json::array({Json{{"text", message.content}}})}});
  }
  for_each_round(envelope, [&](const AnsweredCalls& answered) {
    Json calls = Json::array();
    Json responses = Json::array();
    // Both arrays grow together, so the i-th response answers the i-th call of the model turn.
    for (const auto& [call, result] : answered) {
      calls.push_back(gemini_call_part(*call));
      responses.push_back(gemini_response_part(*result));
    }
    contents.push_back(Json{{"role", "model"}, {"parts", std::move(calls)}});
    contents.push_back(Json{{"role", "user"}, {"parts", std::move(responses)}});
    contents.push_back(Json{{"role", "user"}, {"parts", Json::array({Json{{"text", kGeminiRoundClosing}}})}});
  });
  return contents;
}

Json append_local_tool_round(std::span<const ProviderMessage> messages,
                             const std::optional<ProviderToolEnvelope>& envelope) {
  Json converted = role_content_messages(messages);
  for_each_round(envelope, [&](const AnsweredCalls& answered) {
    std::string text;
    for (const auto& [call, result] : answered) {
      if (!text.empty()) text += "\n\n";
      // Only the name and content reach the text; a failed result (ok false) looks the same as a
      // successful one. For example, a call named "read" gives "### Tool: read\n" followed by its
      // content.
      text += "### Tool: " + call->name + "\n" + result->content;
    }
    // Each visited round holds at least one call, so this always adds one user message per round.
    if (!answered.empty()) converted.push_back(Json{{"role", "user"}, {"content", std::move(text)}});
  });
  return converted;
}

}  // namespace talmosk::provider
