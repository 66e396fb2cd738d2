/*
 * Reads and merges streamed chunks of the chat, Gemini and Responses dialects. Readers look at a
 * chat chunk's first choice or a Responses event's exact type and return text only when present.
 * The chat merge keeps one choice in the merged payload, appending content in place and gathering
 * tool-call fragments into slots chosen by their index; the Gemini merge does the same per
 * candidate for parts. Each merge turns a non-object payload into an object and creates every
 * container with ensure_array or ensure_object before descending into it, so a mistyped value is
 * replaced rather than stopping the merge.
 */
#include "provider/wire/stream_merge.hpp"

#include "core/unicode.hpp"
#include "provider/wire/response_utils.hpp"
#include "provider/wire/wire_json.hpp"

namespace talmosk::provider {

namespace {

using core::Json;

const Json* first_chat_choice(const Json& chunk) { return first_element(core::find_key(chunk, "choices")); }

std::optional<std::string> first_choice_text(const Json& chunk, std::initializer_list<std::string_view> path) {
  const Json* choice = first_chat_choice(chunk);
  return choice == nullptr ? std::nullopt : non_empty_text_of(find_path(*choice, path));
}

// The slot an indexed stream element goes to: its `index` when that is a
// count within bounds, else the next free position.
std::size_t stream_position(const Json& element, std::size_t length) {
  // A missing, non-count or too large index appends: with 1 entry, index 3 gives slot 3 (the
  // caller pads slots 1 and 2), while index 300 gives slot 1.
  const std::optional<std::uint64_t> index = count_of(core::find_key(element, "index"));
  if (!index || *index > kMaxStreamIndex) return length;
  return static_cast<std::size_t>(*index);
}

Json& ensure_array(Json& holder, std::string_view key) {
  // operator[] creates the key when absent; that null, or any mistyped value already there, is
  // replaced by an empty array and its old content is lost.
  Json& value = holder[std::string(key)];
  if (!value.is_array()) value = Json::array();
  return value;
}

Json& ensure_object(Json& holder, std::string_view key) {
  Json& value = holder[std::string(key)];
  if (!value.is_object()) value = Json::object();
  return value;
}

Json empty_assistant_message() { return Json{{"role", "assistant"}, {"content", ""}}; }

Json& merged_first_choice(Json& merged) {
  // Looked up with find_key first, so the absent case is told apart before operator[] inserts the
  // key.
  Json* choices = core::find_key(merged, "choices") == nullptr ? nullptr : &merged["choices"];
  if (choices == nullptr || !choices->is_array()) {
    // A missing or non-array "choices" becomes one fresh choice with a null finish_reason; an
    // empty array gets a choice without that key.
    merged["choices"] = Json::array({Json{{"message", empty_assistant_message()}, {"finish_reason", nullptr}}});
  } else if (choices->empty()) {
    choices->push_back(Json{{"message", empty_assistant_message()}});
  }
  Json& choice = merged["choices"].front();
  // A non-object first choice is overwritten with a fresh one.
  if (!choice.is_object()) choice = Json{{"message", empty_assistant_message()}};
  return choice;
}

// Appends in place: a long reply grows by thousands of deltas, and copying
// the whole text for each one would make the merge quadratic.
void append_text(Json& holder, std::string_view key, std::string_view piece) {
  Json& value = holder[std::string(key)];
  // A non-string value, including the null just created, restarts at an empty string; then "Hel"
  // and "lo" give "Hello".
  if (!value.is_string()) value = std::string();
  value.get_ref<std::string&>().append(piece);
}

void merge_tool_call_fragment(Json& calls, const Json& fragment) {
  const std::size_t position = stream_position(fragment, calls.size());
  // Pads up to the fragment's slot: index 2 on an empty list adds three placeholder calls with a
  // null id and empty name and arguments; unfilled slots stay placeholders.
  while (calls.size() <= position) {
    calls.push_back(Json{{"id", nullptr}, {"type", "function"}, {"function", {{"name", ""}, {"arguments", ""}}}});
  }
  Json& entry = calls[position];
  // Only non-empty ids and names overwrite, so a fragment without them keeps earlier values; any
  // string type overwrites.
  if (const auto id = non_empty_text_of(core::find_key(fragment, "id"))) entry["id"] = *id;
  if (const auto type = text_of(core::find_key(fragment, "type"))) entry["type"] = *type;
  const Json* function = core::find_key(fragment, "function");
  if (function == nullptr || !function->is_object()) return;
  Json& target = ensure_object(entry, "function");
  if (const auto name = non_empty_text_of(core::find_key(*function, "name"))) target["name"] = *name;
  if (const auto arguments = non_empty_text_of(core::find_key(*function, "arguments"))) {
    // Argument pieces concatenate in arrival order, e.g. "{\"a\"" then ":1}" give "{\"a\":1}"; the
    // text is parsed only after the stream ends.
    append_text(target, "arguments", *arguments);
  }
}

void merge_chat_delta(Json& choice, const Json& delta) {
  Json& message = ensure_object(choice, "message");
  if (const auto content = non_empty_text_of(core::find_key(delta, "content"))) {
    append_text(message, "content", *content);
  }
  const Json* fragments = as_array(core::find_key(delta, "tool_calls"));
  if (fragments == nullptr) return;
  Json& calls = ensure_array(message, "tool_calls");
  for (const Json& fragment : *fragments) merge_tool_call_fragment(calls, fragment);
}

// Only an explicit true marks a thought; a missing or non-boolean flag does not.
bool is_thought(const Json& part) { return core::bool_at(part, "thought") == true; }

// Function-call names match when equal, or when neither is a string.
bool same_function_name(const Json& a, const Json& b) {
  return text_of(find_path(a, {"functionCall", "name"})) == text_of(find_path(b, {"functionCall", "name"}));
}

void merge_function_call_part(Json& parts, const Json& part) {
  for (Json& existing : parts) {
    // The first earlier function-call part with the same name absorbs this one; with no match the
    // part is appended whole.
    if (core::find_key(existing, "functionCall") == nullptr || !same_function_name(existing, part)) continue;
    Json& call = existing["functionCall"];
    const auto existing_args = call.is_object() ? call.find("args") : call.end();
    const Json* new_args = find_path(part, {"functionCall", "args"});
    // Args merge only when both sides are objects, key by key with the new value winning:
    // {"q":"a"} then {"limit":5} give {"q":"a","limit":5}.
    if (existing_args != call.end() && existing_args->is_object() && new_args != nullptr && new_args->is_object()) {
      for (const auto& member : new_args->items()) (*existing_args)[member.key()] = member.value();
    }
    // A signature already on the part is kept; a later one is taken only when none is there yet.
    if (core::find_key(existing, "thoughtSignature") == nullptr) {
      if (const auto signature = read_thought_signature(part)) existing["thoughtSignature"] = *signature;
    }
    return;
  }
  parts.push_back(part);
}

void merge_gemini_part(Json& parts, const Json& part) {
  if (core::find_key(part, "functionCall") != nullptr) return merge_function_call_part(parts, part);
  const std::optional<std::string> text = text_of(core::find_key(part, "text"));
  // An empty text part is kept only when it carries a thought signature under either spelling;
  // otherwise it is dropped.
  if (text && text->empty()) {
    const bool signed_part = core::find_key(part, "thoughtSignature") != nullptr ||
                             core::find_key(part, "thought_signature") != nullptr;
    if (signed_part) parts.push_back(part);
    return;
  }
  if (text && !parts.empty()) {
    Json& last = parts.back();
    // Answer texts join only when neither side is a thought or a function call and the last part
    // has string text: "Hel" then "lo" become one part "Hello", while answer text after a thought
    // starts a new part.
    const bool joinable = !is_thought(last) && core::find_key(last, "functionCall") == nullptr &&
                          core::string_at(last, "text").has_value() && !is_thought(part);
    if (joinable) return append_text(last, "text", *text);
  }
  // Parts without string text, and text that cannot join, are appended as they came.
  parts.push_back(part);
}

void merge_gemini_candidate(Json& candidates, const Json& candidate) {
  const std::size_t position = stream_position(candidate, candidates.size());
  while (candidates.size() <= position) candidates.push_back(Json{{"content", {{"parts", Json::array()}}}});
  Json& target = candidates[position];
  // The latest finishReason replaces any earlier one, whatever its type.
  if (const Json* reason = core::find_key(candidate, "finishReason")) target["finishReason"] = *reason;
  const Json* parts = as_array(find_path(candidate, {"content", "parts"}));
  if (parts == nullptr) return;
  Json& target_parts = ensure_array(ensure_object(target, "content"), "parts");
  for (const Json& part : *parts) merge_gemini_part(target_parts, part);
}

bool event_is(const Json& event, std::string_view type) { return core::string_at(event, "type") == type; }

// Returns the item only when both the event type and the item type match.
const Json* done_item_of_type(const Json& event, std::string_view item_type) {
  if (!event_is(event, "response.output_item.done")) return nullptr;
  const Json* item = core::find_key(event, "item");
  if (item == nullptr || core::string_at(*item, "type") != item_type) return nullptr;
  return item;
}

}  // namespace

Json new_openai_chat_merged_payload() { return Json{{"choices", Json::array()}}; }

Json new_gemini_merged_payload() { return Json{{"candidates", Json::array()}}; }

std::optional<std::string> read_chat_delta_text(const Json& chunk) {
  return first_choice_text(chunk, {"delta", "content"});
}

std::optional<std::string> read_chat_delta_reasoning(const Json& chunk) {
  return first_choice_text(chunk, {"delta", "reasoning_content"});
}

std::optional<std::string> read_chat_delta_finish_reason(const Json& chunk) {
  return first_choice_text(chunk, {"finish_reason"});
}

void merge_openai_chat_stream_chunk(Json& merged, const Json& chunk) {
  if (!merged.is_object()) merged = Json::object();
  // The latest usage replaces any earlier one.
  if (const Json* usage = core::find_key(chunk, "usage")) merged["usage"] = *usage;
  const Json* chunk_choice = first_chat_choice(chunk);
  if (chunk_choice == nullptr) return;
  Json& choice = merged_first_choice(merged);
  // A present finish_reason overwrites even when null.
  if (const Json* reason = core::find_key(*chunk_choice, "finish_reason")) choice["finish_reason"] = *reason;
  if (const Json* delta = core::find_key(*chunk_choice, "delta")) merge_chat_delta(choice, *delta);
}

std::string extract_gemini_chunk_text(const Json& chunk) {
  std::string text;
  const Json* candidate = first_element(core::find_key(chunk, "candidates"));
  const Json* parts = candidate == nullptr ? nullptr : as_array(find_path(*candidate, {"content", "parts"}));
  if (parts == nullptr) return text;
  for (const Json& part : *parts) {
    // Function calls and thoughts are skipped; an empty string text adds nothing.
    if (core::find_key(part, "functionCall") != nullptr || is_thought(part)) continue;
    if (const auto piece = text_of(core::find_key(part, "text"))) text += *piece;
  }
  return text;
}

void merge_gemini_stream_chunk(Json& merged, const Json& chunk) {
  if (!merged.is_object()) merged = Json::object();
  for (const std::string_view key : {"promptFeedback", "usageMetadata"}) {
    // Each present key replaces the earlier value of the same key.
    if (const Json* value = core::find_key(chunk, key)) merged[std::string(key)] = *value;
  }
  const Json* candidates = as_array(core::find_key(chunk, "candidates"));
  if (candidates == nullptr) return;
  Json& merged_candidates = ensure_array(merged, "candidates");
  for (const Json& candidate : *candidates) merge_gemini_candidate(merged_candidates, candidate);
}

std::optional<std::string> read_responses_text_delta(const Json& event) {
  if (!event_is(event, "response.output_text.delta")) return std::nullopt;
  return non_empty_text_of(core::find_key(event, "delta"));
}

std::optional<std::string> read_responses_summary_delta(const Json& event) {
  if (!event_is(event, "response.reasoning_summary_text.delta")) return std::nullopt;
  return non_empty_text_of(core::find_key(event, "delta"));
}

std::optional<std::string> read_responses_summary_done(const Json& event) {
  if (!event_is(event, "response.reasoning_summary_text.done")) return std::nullopt;
  return non_empty_text_of(core::find_key(event, "text"));
}

std::optional<Json> read_responses_function_call_item(const Json& event) {
  const Json* item = done_item_of_type(event, "function_call");
  if (item == nullptr) return std::nullopt;
  return *item;
}

std::optional<std::string> read_responses_reasoning_item_summary(const Json& event) {
  const Json* item = done_item_of_type(event, "reasoning");
  if (item == nullptr) return std::nullopt;
  std::string summary = collect_reasoning_summary_text(*item);
  // A blank summary gives nothing; otherwise it is returned untrimmed.
  if (core::is_blank(summary)) return std::nullopt;
  return summary;
}

}  // namespace talmosk::provider
