/*
 * Turns a complete reply of the chat, Responses or Gemini dialect into native tool calls added to
 * a copy of the caller's envelope. Each parser runs through grow_envelope, which copies the
 * envelope and asks next_native_tool_round for the round stamped on every call of this reply;
 * without an envelope nothing is parsed. Calls without a non-empty name are skipped, and a missing
 * id is generated from a dialect prefix, the round and the call's position. Arguments that are not
 * a JSON object are kept under kInvalidArgumentsKey rather than dropped.
 */
#include "provider/wire/tool_call_parsing.hpp"

#include <fmt/format.h>

#include "provider/wire/response_utils.hpp"
#include "provider/wire/wire_json.hpp"

namespace talmosk::provider {

namespace {

using core::Json;

// Marks arguments that could not be read as a JSON object; the value holds their text.
constexpr std::string_view kInvalidArgumentsKey = "__invalidJsonArguments";

ProviderToolCall native_call(std::string id, std::string name, Json args, std::uint32_t round) {
  return ProviderToolCall{std::move(id), std::move(name), std::move(args), std::string(kNativeTransport), round,
                          std::nullopt};
}

std::string argument_text(const Json* value) { return text_of(value).value_or("{}"); }

std::string generated_id(std::string_view prefix, std::uint32_t round, std::size_t position) {
  // Prefix "openai-native", round 2, position 0 give "openai-native-2-0".
  return fmt::format("{}-{}-{}", prefix, round, position);
}

// A copy of the envelope that `read` grows with the calls of one reply,
// all of the next round; nothing without an envelope.
template <class Read>
std::optional<ProviderToolEnvelope> grow_envelope(const std::optional<ProviderToolEnvelope>& envelope, Read read) {
  if (!envelope) return std::nullopt;
  ProviderToolEnvelope grown = *envelope;
  read(grown, next_native_tool_round(grown));
  return grown;
}

// Both OpenAI dialects: a `name` of at least one byte and an `arguments`
// text ("{}" when it is no text).
void append_text_argument_call(ProviderToolEnvelope& grown, const Json& function, std::optional<std::string> id,
                               std::string generated, std::uint32_t round) {
  std::optional<std::string> name = non_empty_text_of(core::find_key(function, "name"));
  if (!name) return;
  // Arguments that are no text read as "{}", which parses to an empty object.
  Json args = parse_tool_call_arguments(argument_text(core::find_key(function, "arguments")));
  // An id given by the reply wins over the generated one.
  grown.calls.push_back(native_call(id ? std::move(*id) : std::move(generated), std::move(*name), std::move(args), round));
}

void append_gemini_call(ProviderToolEnvelope& grown, const Json& part, std::uint32_t round, std::size_t position) {
  const Json* call = core::find_key(part, "functionCall");
  if (call == nullptr) return;
  std::optional<std::string> name = non_empty_text_of(core::find_key(*call, "name"));
  if (!name) return;
  const Json* args = core::find_key(*call, "args");
  // Any string id is used, even an empty one; the generated id applies only when there is none.
  std::string id = text_of(core::find_key(*call, "id")).value_or(generated_id("gemini-native", round, position));
  ProviderToolCall added = native_call(std::move(id), std::move(*name),
                                       args == nullptr ? Json::object() : coerce_tool_arguments(*args), round);
  // The part's thought signature travels with the call as its continuation token.
  added.continuation_token = read_thought_signature(part);
  grown.calls.push_back(std::move(added));
}

}  // namespace

std::optional<ProviderToolEnvelope> parse_openai_chat_tool_calls(const std::optional<ProviderToolEnvelope>& envelope,
                                                                 const Json& reply) {
  return grow_envelope(envelope, [&](ProviderToolEnvelope& grown, std::uint32_t round) {
    const Json* choice = first_element(core::find_key(reply, "choices"));
    const Json* tool_calls = choice == nullptr ? nullptr : as_array(find_path(*choice, {"message", "tool_calls"}));
    if (tool_calls == nullptr) return;
    // The position counts every entry, skipped ones too, so generated ids follow the reply's own
    // order.
    for (std::size_t position = 0; position < tool_calls->size(); ++position) {
      const Json& entry = (*tool_calls)[position];
      const Json* function = core::find_key(entry, "function");
      if (function == nullptr) continue;
      append_text_argument_call(grown, *function, text_of(core::find_key(entry, "id")),
                                generated_id("openai-native", round, position), round);
    }
  });
}

std::optional<ProviderToolEnvelope> parse_responses_api_output(const std::optional<ProviderToolEnvelope>& envelope,
                                                               const Json& reply) {
  return grow_envelope(envelope, [&](ProviderToolEnvelope& grown, std::uint32_t round) {
    const Json* output = as_array(core::find_key(responses_root(reply), "output"));
    if (output == nullptr) return;
    for (std::size_t position = 0; position < output->size(); ++position) {
      const Json& item = (*output)[position];
      if (core::string_at(item, "type") != "function_call") continue;
      std::optional<std::string> id = text_of(core::find_key(item, "call_id"));
      // call_id is preferred; the item's own id is only the fallback.
      if (!id) id = text_of(core::find_key(item, "id"));
      append_text_argument_call(grown, item, std::move(id), generated_id("openai-responses-native", round, position),
                                round);
    }
  });
}

std::optional<ProviderToolEnvelope> parse_gemini_function_calls(const std::optional<ProviderToolEnvelope>& envelope,
                                                                const Json& reply) {
  return grow_envelope(envelope, [&](ProviderToolEnvelope& grown, std::uint32_t round) {
    const Json* candidates = as_array(core::find_key(reply, "candidates"));
    if (candidates == nullptr) return;
    // Positions start at the number of calls the envelope already holds and run on across every
    // candidate and every part, parts without a call included.
    std::size_t position = envelope->calls.size();
    for (const Json& candidate : *candidates) {
      const Json* parts = as_array(find_path(candidate, {"content", "parts"}));
      if (parts == nullptr) continue;
      for (const Json& part : *parts) append_gemini_call(grown, part, round, position++);
    }
  });
}

Json parse_tool_call_arguments(std::string_view text) {
  core::Result<Json> parsed = core::parse_json(text);
  // Unparseable text is kept verbatim: "{\"a\"" gives {"__invalidJsonArguments": "{\"a\""}.
  if (!parsed) return Json{{kInvalidArgumentsKey, text}};
  return coerce_tool_arguments(std::move(*parsed));
}

Json coerce_tool_arguments(Json value) {
  if (value.is_object()) return value;
  // Valid JSON that is no object is kept as compact text: [1,2] gives {"__invalidJsonArguments":
  // "[1,2]"}.
  return Json{{kInvalidArgumentsKey, core::to_compact_json(value)}};
}

std::optional<std::pair<std::string, Json>> read_preflight_read_tool_entry(const Json& entry) {
  std::optional<std::string> name = core::string_at(entry, "name");
  if (!name) return std::nullopt;
  const Json* args = core::find_key(entry, "args");
  // Entries without a string name give nothing; missing args become an empty object, and present
  // args are copied as given without coercion.
  return std::make_pair(std::move(*name), args == nullptr ? Json::object() : *args);
}

}  // namespace talmosk::provider
