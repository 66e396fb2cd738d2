/*
 * Turns provider replies into native tool calls appended to a copy of the tool envelope, with one
 * reader each for OpenAI chat completions, Responses API output and Gemini candidates. Each reader
 * returns nothing when there is no envelope; otherwise it returns the copy, with every new call
 * stamped with the round from next_native_tool_round. Arguments pass through
 * parse_tool_call_arguments or coerce_tool_arguments, so every call carries a JSON object even
 * when the provider sent bad JSON. Missing ids are generated from a prefix, the round and a
 * position.
 */
#include "provider/tool_call_parsing.hpp"

#include <fmt/format.h>

#include "provider/response_utils.hpp"
#include "provider/wire_json.hpp"

namespace talmosk::provider {

namespace {

using core::Json;

// Key under which unparsable or non-object arguments are kept as text, so a call still holds an
// object.
constexpr std::string_view kInvalidArgumentsKey = "__invalidJsonArguments";

// Every call built here has the native transport tag and no continuation token; the Gemini reader
// sets its token afterwards.
ProviderToolCall native_call(std::string id, std::string name, Json args, std::uint32_t round) {
  return ProviderToolCall{std::move(id), std::move(name), std::move(args), std::string(kNativeTransport), round,
                          std::nullopt};
}

// Missing or non-text arguments read as "{}", which parses to an empty object.
std::string argument_text(const Json* value) { return text_of(value).value_or("{}"); }

// Prefix "gemini-native", round 3 and position 1 give "gemini-native-3-1".
std::string generated_id(std::string_view prefix, std::uint32_t round, std::size_t position) {
  return fmt::format("{}-{}-{}", prefix, round, position);
}

}  // namespace

std::optional<ProviderToolEnvelope> parse_openai_chat_tool_calls(const std::optional<ProviderToolEnvelope>& envelope,
                                                                 const Json& reply) {
  if (!envelope) return std::nullopt;
  ProviderToolEnvelope grown = *envelope;
  // All calls added from this one reply share the same round.
  const std::uint32_t round = next_native_tool_round(grown);
  const Json* choice = first_element(core::find_key(reply, "choices"));
  const Json* tool_calls = choice == nullptr ? nullptr : as_array(find_path(*choice, {"message", "tool_calls"}));
  // A reply without tool calls still returns the envelope copy, not nothing.
  if (tool_calls == nullptr) return grown;
  for (std::size_t position = 0; position < tool_calls->size(); ++position) {
    const Json& entry = (*tool_calls)[position];
    const Json* function = core::find_key(entry, "function");
    const std::optional<std::string> name =
        function == nullptr ? std::nullopt : non_empty_text_of(core::find_key(*function, "name"));
    // A skipped entry still uses up its position, so a generated id keeps the entry's index in the
    // reply array.
    if (!name) continue;
    std::string id = text_of(core::find_key(entry, "id")).value_or(generated_id("openai-native", round, position));
    Json args = parse_tool_call_arguments(argument_text(core::find_key(*function, "arguments")));
    grown.calls.push_back(native_call(std::move(id), *name, std::move(args), round));
  }
  return grown;
}

std::optional<ProviderToolEnvelope> parse_responses_api_output(const std::optional<ProviderToolEnvelope>& envelope,
                                                               const Json& reply) {
  if (!envelope) return std::nullopt;
  ProviderToolEnvelope grown = *envelope;
  const std::uint32_t round = next_native_tool_round(grown);
  const Json* output = as_array(core::find_key(responses_root(reply), "output"));
  if (output == nullptr) return grown;
  for (std::size_t position = 0; position < output->size(); ++position) {
    const Json& item = (*output)[position];
    if (core::string_at(item, "type") != "function_call") continue;
    const std::optional<std::string> name = non_empty_text_of(core::find_key(item, "name"));
    if (!name) continue;
    std::optional<std::string> id = text_of(core::find_key(item, "call_id"));
    // "call_id" wins over "id"; only when both are missing is an id generated.
    if (!id) id = text_of(core::find_key(item, "id"));
    Json args = parse_tool_call_arguments(argument_text(core::find_key(item, "arguments")));
    grown.calls.push_back(native_call(id.value_or(generated_id("openai-responses-native", round, position)), *name,
                                      std::move(args), round));
  }
  return grown;
}

std::optional<ProviderToolEnvelope> parse_gemini_function_calls(const std::optional<ProviderToolEnvelope>& envelope,
                                                                const Json& reply) {
  if (!envelope) return std::nullopt;
  ProviderToolEnvelope grown = *envelope;
  const std::uint32_t round = next_native_tool_round(grown);
  const Json* candidates = as_array(core::find_key(reply, "candidates"));
  if (candidates == nullptr) return grown;
  // Gemini positions start after the calls already in the envelope and count every part, including
  // parts that are no call: with 2 existing calls, a text part and then a call, the call gets
  // position 3.
  std::size_t position = envelope->calls.size();
  for (const Json& candidate : *candidates) {
    const Json* parts = as_array(find_path(candidate, {"content", "parts"}));
    if (parts == nullptr) continue;
    for (const Json& part : *parts) {
      const std::size_t this_position = position++;
      const Json* call = core::find_key(part, "functionCall");
      if (call == nullptr) continue;
      const std::optional<std::string> name = non_empty_text_of(core::find_key(*call, "name"));
      if (!name) continue;
      const Json* args = core::find_key(*call, "args");
      std::string id =
          text_of(core::find_key(*call, "id")).value_or(generated_id("gemini-native", round, this_position));
      ProviderToolCall added =
          native_call(std::move(id), *name, args == nullptr ? Json::object() : coerce_tool_arguments(*args), round);
      // The part's thought signature travels on the call as its continuation token.
      added.continuation_token = read_thought_signature(part);
      grown.calls.push_back(std::move(added));
    }
  }
  return grown;
}

Json parse_tool_call_arguments(std::string_view text) {
  core::Result<Json> parsed = core::parse_json(text);
  // Unparsable text is kept verbatim: "{oops" gives {"__invalidJsonArguments": "{oops"}.
  if (!parsed) return Json{{kInvalidArgumentsKey, text}};
  return coerce_tool_arguments(std::move(*parsed));
}

Json coerce_tool_arguments(Json value) {
  if (value.is_object()) return value;
  // Valid JSON that is not an object, such as [1,2], is kept as its compact text "[1,2]" under the
  // marker key.
  return Json{{kInvalidArgumentsKey, core::to_compact_json(value)}};
}

std::optional<std::pair<std::string, Json>> read_preflight_read_tool_entry(const Json& entry) {
  std::optional<std::string> name = core::string_at(entry, "name");
  // An entry without a text name yields nothing; missing args become an empty object, while
  // present args are taken as they are, without coercion.
  if (!name) return std::nullopt;
  const Json* args = core::find_key(entry, "args");
  return std::make_pair(std::move(*name), args == nullptr ? Json::object() : *args);
}

}  // namespace talmosk::provider
