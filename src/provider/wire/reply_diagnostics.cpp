/*
 * Reads token counts and finish reasons from OpenAI chat, Responses and Gemini replies, and builds
 * a one-line diagnostic of a reply. The usage readers share read_usage, which takes each dialect's
 * key names as a UsageKeys triple; the OpenAI readers then add a cached count from one of two
 * detail objects. Responses readers go through responses_root first, so a stream event that wraps
 * the reply in `response` reads like the bare reply. Each describe function collects `name=value`
 * pieces, and join_pieces puts single spaces between them.
 */
#include "provider/wire/reply_diagnostics.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/unicode.hpp"
#include "provider/wire/response_utils.hpp"
#include "provider/wire/wire_json.hpp"

namespace talmosk::provider {

namespace {

using core::Json;

// Where each dialect keeps its counts: the usage object's path below the
// root, and the keys of input, output and total.
struct UsageKeys {
  std::string_view input;
  std::string_view output;
  std::string_view total;
};

TokenUsage read_usage(const Json* usage, const UsageKeys& keys) {
  TokenUsage counts;
  // With no usage object, all counts stay absent. Each count is read on its own, so a usage with
  // only a total yields just that.
  if (usage == nullptr) return counts;
  counts.input_tokens = count_of(core::find_key(*usage, keys.input));
  counts.output_tokens = count_of(core::find_key(*usage, keys.output));
  counts.total_tokens = count_of(core::find_key(*usage, keys.total));
  return counts;
}

// Both OpenAI dialects: a `prompt_tokens_details` that names `cached_tokens`
// decides even when the value is no count.
std::optional<std::uint64_t> openai_cached_tokens(const Json& usage) {
  // A present `prompt_tokens_details.cached_tokens` returns its count_of result even when that is
  // nothing; `input_tokens_details` is read only when this path is missing.
  if (const Json* cached = find_path(usage, {"prompt_tokens_details", "cached_tokens"})) return count_of(cached);
  return count_of(find_path(usage, {"input_tokens_details", "cached_tokens"}));
}

TokenUsage read_openai_usage(const Json& root, const UsageKeys& keys) {
  const Json* usage = core::find_key(root, "usage");
  TokenUsage counts = read_usage(usage, keys);
  // Without a usage object the cached count stays absent too; it is never looked for elsewhere in
  // the reply.
  if (usage != nullptr) counts.cached_input_tokens = openai_cached_tokens(*usage);
  return counts;
}

std::string join_pieces(const std::vector<std::string>& pieces) { return fmt::format("{}", fmt::join(pieces, " ")); }

}  // namespace

TokenUsage parse_openai_chat_usage(const Json& reply) {
  return read_openai_usage(reply, {"prompt_tokens", "completion_tokens", "total_tokens"});
}

TokenUsage parse_responses_usage(const Json& reply) {
  // responses_root lets the same call read both a bare Responses document and a stream event that
  // nests it under `response`.
  return read_openai_usage(responses_root(reply), {"input_tokens", "output_tokens", "total_tokens"});
}

TokenUsage parse_gemini_usage(const Json& reply) {
  const Json* usage = core::find_key(reply, "usageMetadata");
  TokenUsage counts = read_usage(usage, {"promptTokenCount", "candidatesTokenCount", "totalTokenCount"});
  if (usage != nullptr) counts.cached_input_tokens = count_of(core::find_key(*usage, "cachedContentTokenCount"));
  return counts;
}

std::optional<std::string> read_openai_chat_finish_reason(const Json& reply) {
  const Json* choice = first_element(core::find_key(reply, "choices"));
  return choice == nullptr ? std::nullopt : text_of(core::find_key(*choice, "finish_reason"));
}

std::optional<std::string> read_gemini_finish_reason(const Json& reply) {
  const Json* candidate = first_element(core::find_key(reply, "candidates"));
  return candidate == nullptr ? std::nullopt : text_of(core::find_key(*candidate, "finishReason"));
}

std::optional<std::string> read_responses_status(const Json& reply) {
  std::optional<std::string> status = text_of(core::find_key(responses_root(reply), "status"));
  // Mapping onto the chat words lets is_length_finish_reason treat "incomplete" as a length stop.
  // An absent status equals neither string and comes back as nothing.
  if (status == "completed") return "stop";
  if (status == "incomplete") return "length";
  return status;
}

bool is_length_finish_reason(const std::optional<std::string>& reason) {
  if (!reason) return false;
  // Example: "MAX_TOKENS" lowers to "max_tokens" and matches "max", and "length" matches itself;
  // "stop" and "content_filter" match nothing and give false.
  const std::string lower = core::to_lower_full(*reason);
  for (const std::string_view needle : {"max", "length", "token"}) {
    if (lower.find(needle) != std::string::npos) return true;
  }
  return false;
}

std::string describe_openai_chat_reply(const Json& reply) {
  const Json* choices = as_array(core::find_key(reply, "choices"));
  std::vector<std::string> pieces{fmt::format("choices={}", choices == nullptr ? 0 : choices->size())};
  const Json* choice = first_element(choices);
  if (choice != nullptr) {
    if (const std::optional<std::string> reason = text_of(core::find_key(*choice, "finish_reason"))) {
      pieces.push_back("finishReason=" + *reason);
    }
    const Json* message = core::find_key(*choice, "message");
    // A stream chunk carries `delta` instead of `message`; whichever is found first is described.
    if (message == nullptr) message = core::find_key(*choice, "delta");
    if (message != nullptr) {
      const std::optional<std::string> content = text_of(core::find_key(*message, "content"));
      // contentLen is a byte count, and content that is not a string, such as an array of parts,
      // reports 0. Example: "choices=1 finishReason=stop contentLen=0 toolCalls=2".
      pieces.push_back(fmt::format("contentLen={}", content ? content->size() : 0));
      if (const Json* tool_calls = as_array(core::find_key(*message, "tool_calls"))) {
        pieces.push_back(fmt::format("toolCalls={}", tool_calls->size()));
      }
    }
  }
  return join_pieces(pieces);
}

std::string describe_local_chat_reply(const Json& reply) {
  std::string description = describe_openai_chat_reply(reply);
  // The exact text "choices=0" comes out only when `choices` is missing, not an array, or empty,
  // because then no first choice adds pieces.
  if (description != "choices=0") return description;
  if (!reply.is_object()) return "top-level keys: non-object";
  std::vector<std::string> keys;
  // Example: {"error": {...}, "model": "x"} gives "top-level keys: error, model".
  for (const auto& member : reply.items()) keys.push_back(member.key());
  return "top-level keys: " + fmt::format("{}", fmt::join(keys, ", "));
}

std::vector<std::string> list_gemini_part_kinds(const Json& parts) {
  std::vector<std::string> kinds;
  if (!parts.is_array()) return kinds;
  for (const Json& part : parts) {
    // The tests run in the same order as in classify_gemini_part, so a part with both
    // `functionCall` and `thought` is labelled "functionCall". Unlike there, a blank string `text`
    // still counts as "text".
    if (core::find_key(part, "functionCall") != nullptr) {
      kinds.emplace_back("functionCall");
    } else if (core::bool_at(part, "thought") == true) {
      kinds.emplace_back("thought");
    } else if (core::string_at(part, "text")) {
      kinds.emplace_back("text");
    } else {
      kinds.emplace_back("other");
    }
  }
  return kinds;
}

std::string describe_gemini_reply(const Json& reply) {
  std::vector<std::string> pieces;
  // An empty block reason adds no piece, unlike finishReason below, which is added even when
  // empty.
  if (const auto reason = non_empty_text_of(find_path(reply, {"promptFeedback", "blockReason"}))) {
    pieces.push_back("blockReason=" + *reason);
  }
  const Json* candidates = as_array(core::find_key(reply, "candidates"));
  pieces.push_back(fmt::format("candidates={}", candidates == nullptr ? 0 : candidates->size()));
  if (const Json* candidate = first_element(candidates)) {
    if (const auto reason = text_of(core::find_key(*candidate, "finishReason"))) {
      pieces.push_back("finishReason=" + *reason);
    }
    const Json* parts = find_path(*candidate, {"content", "parts"});
    // The parts piece appears only when the first candidate has at least one part, as in
    // "candidates=1 finishReason=STOP parts=[thought,text]".
    if (first_element(parts) != nullptr) {
      pieces.push_back(fmt::format("parts=[{}]", fmt::join(list_gemini_part_kinds(*parts), ",")));
    }
  }
  return join_pieces(pieces);
}

std::string describe_responses_reply(const Json& reply) {
  const Json& root = responses_root(reply);
  std::vector<std::string> pieces;
  if (const auto status = text_of(core::find_key(root, "status"))) pieces.push_back("status=" + *status);
  const Json* output = as_array(core::find_key(root, "output"));
  pieces.push_back(fmt::format("outputItems={}", output == nullptr ? 0 : output->size()));
  if (first_element(output) != nullptr) {
    std::vector<std::string> types;
    // An item without a string `type` is listed as "unknown", so the list is as long as
    // outputItems says: "status=incomplete outputItems=2 outputTypes=[reasoning,message]".
    for (const Json& item : *output) types.push_back(core::string_at(item, "type").value_or("unknown"));
    pieces.push_back(fmt::format("outputTypes=[{}]", fmt::join(types, ",")));
  }
  return join_pieces(pieces);
}

}  // namespace talmosk::provider
