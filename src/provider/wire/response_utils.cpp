/*
 * Extracts reply text and reasoning from parsed OpenAI chat, local server, Gemini and Responses
 * replies, and removes inline reasoning blocks from text. strip_reasoning_blocks relies on
 * find_marker and remove_blocks, which scan byte by byte with optional ASCII case folding;
 * rfind_marker serves the local reader's search for a trailing closing marker.
 * extract_local_reply_text chains extract_openai_chat_text, strip_reasoning_blocks,
 * text_after_closing_marker and local_reasoning_fallback, and takes the first non-empty result.
 * is_degenerate_repetition walks the text twice with for_each_word: once to count words and once
 * to count distinct ones.
 */
#include "provider/wire/response_utils.hpp"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <vector>

#include "core/unicode.hpp"
#include "provider/wire/wire_json.hpp"

namespace talmosk::provider {

namespace {

using core::Json;

constexpr std::string_view kThinkOpen = "<think>";
constexpr std::string_view kThinkClose = "</think>";
constexpr std::string_view kThoughtOpen = "<|begin_of_thought|>";
constexpr std::string_view kThoughtClose = "<|end_of_thought|>";
constexpr std::string_view kRedactedClose = "</redacted_thinking>";

// The markers are ASCII, so folding only ASCII letters keeps every match
// located in the caller's own bytes, whatever the text around it holds.
bool marker_at(std::string_view text, std::size_t at, std::string_view marker, bool ignore_case) {
  // Callers keep `at` at most text.size(), so the subtraction cannot wrap. It rejects a marker
  // that would run past the end before any byte is read.
  if (text.size() - at < marker.size()) return false;
  for (std::size_t i = 0; i < marker.size(); ++i) {
    const char c = ignore_case ? core::to_lower_ascii(text[at + i]) : text[at + i];
    if (c != marker[i]) return false;
  }
  return true;
}

std::size_t find_marker(std::string_view text, std::string_view marker, std::size_t from, bool ignore_case) {
  for (std::size_t at = from; at + marker.size() <= text.size(); ++at) {
    if (marker_at(text, at, marker, ignore_case)) return at;
  }
  return std::string_view::npos;
}

std::size_t rfind_marker(std::string_view text, std::string_view marker) {
  if (text.size() < marker.size()) return std::string_view::npos;
  // The loop starts at the last position where the whole marker fits and walks down to 0, so the
  // last occurrence wins; matching here always ignores ASCII case.
  for (std::size_t at = text.size() - marker.size() + 1; at-- > 0;) {
    if (marker_at(text, at, marker, true)) return at;
  }
  return std::string_view::npos;
}

void remove_blocks(std::string& text, std::string_view open, std::string_view close, bool ignore_case) {
  for (;;) {
    const std::size_t start = find_marker(text, open, 0, ignore_case);
    if (start == std::string_view::npos) return;
    // Searching from the opening marker's own position finds the first closing marker after it.
    // The two markers of a pair differ, so the close cannot match at `start` itself.
    const std::size_t end = find_marker(text, close, start, ignore_case);
    if (end == std::string_view::npos) return;
    // Each block is erased from its opening through its closing marker, and the search restarts at
    // 0. So "<think>a<think>b</think>c</think>" loses "<think>a<think>b</think>" and keeps
    // "c</think>".
    text.erase(start, end + close.size() - start);
  }
}

// Byte length of the UTF-8 sequence that starts with `lead` (1 for a byte
// that cannot start one, so invalid input still advances).
std::size_t sequence_length(unsigned char lead) {
  // Example: 0xE2 gives 3 and 0xC3 gives 2, while a continuation byte 0x80–0xBF or a byte
  // 0xF8–0xFF gives 1.
  if (lead >= 0xF0 && lead <= 0xF7) return 4;
  if (lead >= 0xE0) return lead <= 0xEF ? 3 : 1;
  if (lead >= 0xC0) return 2;
  return 1;
}

// Calls `visit` with each white-space-separated word in order; stops early
// when it returns false. Walks the text once and keeps nothing: a reply of
// megabytes has a million words, and a list of them cost more than the text.
template <class Visit>
void for_each_word(std::string_view text, Visit visit) {
  std::size_t word_start = std::string_view::npos;
  for (std::size_t at = 0; at < text.size();) {
    // The clamp keeps a sequence cut short by the end of the text inside the view.
    const std::size_t length = std::min(sequence_length(static_cast<unsigned char>(text[at])), text.size() - at);
    // Each character is judged alone, so multi-byte white space such as U+3000 separates words
    // just as an ASCII space does.
    const bool space = core::is_blank(text.substr(at, length));
    if (space && word_start != std::string_view::npos) {
      if (!visit(text.substr(word_start, at - word_start))) return;
      word_start = std::string_view::npos;
    } else if (!space && word_start == std::string_view::npos) {
      word_start = at;
    }
    at += length;
  }
  if (word_start != std::string_view::npos) visit(text.substr(word_start));
}

std::string flatten_at(const Json& value, std::initializer_list<std::string_view> path) {
  const Json* found = find_path(value, path);
  return found == nullptr ? std::string() : flatten_content_text(*found);
}

// Step 3 of the local fallbacks: the text after the last bare closing marker.
std::string text_after_closing_marker(std::string_view raw) {
  for (const std::string_view marker : {kThinkClose, kRedactedClose}) {
    const std::size_t at = rfind_marker(raw, marker);
    if (at == std::string_view::npos) continue;
    const std::string_view after = core::trim_white_space(raw.substr(at + marker.size()));
    // "</think>" is tried before "</redacted_thinking>". A marker followed only by white space
    // passes the turn to the next marker.
    if (after.empty()) continue;
    return strip_reasoning_blocks(std::string(after));
  }
  return {};
}

bool has_closing_marker(std::string_view text) {
  return rfind_marker(text, kThinkClose) != std::string_view::npos ||
         rfind_marker(text, kRedactedClose) != std::string_view::npos;
}

std::string local_reasoning_fallback(const Json& reply) {
  const Json* choices = as_array(core::find_key(reply, "choices"));
  if (choices != nullptr) {
    std::string reasoning = extract_choices_reasoning(*choices);
    if (!reasoning.empty()) return reasoning;
  }
  const Json* top = find_path(reply, {"message", "reasoning_content"});
  return top == nullptr ? std::string() : flatten_content_text(*top);
}

}  // namespace

std::string strip_reasoning_blocks(std::string text) {
  remove_blocks(text, kThinkOpen, kThinkClose, true);
  remove_blocks(text, kThoughtOpen, kThoughtClose, false);
  // The second think pass catches a block that forms only once a thought block is cut out, as in
  // "<thi" + thought block + "nk>x</think>".
  remove_blocks(text, kThinkOpen, kThinkClose, true);
  // Trimmed where it lies: a streamed reply of megabytes is not copied again.
  const std::string_view kept = core::trim_white_space(text);
  const std::size_t begin = static_cast<std::size_t>(kept.data() - text.data());
  // The tail is erased first so that `begin` still points at the same bytes when the head is cut.
  text.erase(begin + kept.size());
  text.erase(0, begin);
  return text;
}

bool is_degenerate_repetition(std::string_view text) {
  // These early exits keep short replies such as "ok ok ok" from counting as degenerate, however
  // repetitive they are.
  if (text.size() < 80) return false;
  std::size_t words = 0;
  for_each_word(text, [&words](std::string_view) { return ++words, true; });
  if (words < 12) return false;
  // Once a quarter of the words are distinct the text is not degenerate, so
  // the set never holds more than that: the 64-bit hashes of the words in an
  // open-addressed table at most half full (a hash collision could only make
  // two distinct words count as one, at odds far below any real reply).
  const std::size_t most = words / 4 + 1;
  // Example: 40 words give most = 11 and 32 slots. The scan stops at distinct = 10, since 10 * 4
  // is no longer below 40, so at most 10 of the 32 slots fill.
  std::vector<std::uint64_t> slots(std::bit_ceil(most * 2), 0);
  const std::size_t mask = slots.size() - 1;
  std::size_t distinct = 0;
  for_each_word(text, [&](std::string_view word) {
    // Zero marks an empty slot, so a word whose hash is 0 is stored as 1.
    const std::uint64_t hash = std::max<std::uint64_t>(1, std::hash<std::string_view>{}(word));
    for (std::size_t at = hash & mask;; at = (at + 1) & mask) {
      if (slots[at] == hash) break;
      if (slots[at] == 0) {
        slots[at] = hash;
        ++distinct;
        break;
      }
    }
    // Returning false stops for_each_word as soon as the text proves varied. A fully repeated
    // text, say 20 copies of "word ", keeps distinct at 1 and gives true.
    return distinct * 4 < words;
  });
  return distinct * 4 < words;
}

std::string flatten_content_text(const Json& content) {
  if (content.is_string()) return content.get<std::string>();
  std::string text;
  if (!content.is_array()) return text;
  for (const Json& element : content) {
    if (element.is_string()) {
      text += element.get_ref<const std::string&>();
    } else if (const std::optional<std::string> piece = text_of(core::find_key(element, "text"))) {
      text += *piece;
    }
  }
  return text;
}

std::string extract_choice_text(const Json& choice) {
  // The three sources are all concatenated rather than chosen between, so a choice that carries
  // both `message.content` and `text` yields both.
  return flatten_at(choice, {"message", "content"}) + flatten_at(choice, {"delta", "content"}) +
         flatten_at(choice, {"text"});
}

std::string extract_openai_chat_text(const Json& reply) {
  if (const Json* choices = as_array(core::find_key(reply, "choices"))) {
    std::string text;
    for (const Json& choice : *choices) text += extract_choice_text(choice);
    if (!text.empty()) return text;
  }
  if (const Json* message = find_path(reply, {"message", "content"})) return flatten_content_text(*message);
  // The first present key decides, so {"content": 5, "text": "hi"} gives "" because a number
  // flattens to nothing.
  for (const std::string_view key : {"content", "response", "text"}) {
    if (const Json* value = core::find_key(reply, key)) return flatten_content_text(*value);
  }
  return {};
}

std::string extract_choices_reasoning(const Json& choices) {
  std::string reasoning;
  if (!choices.is_array()) return reasoning;
  for (const Json& choice : choices) {
    reasoning += flatten_at(choice, {"message", "reasoning_content"});
    reasoning += flatten_at(choice, {"delta", "reasoning_content"});
  }
  return reasoning;
}

std::string extract_local_reply_text(const Json& reply) {
  const Json* first_choice = first_element(core::find_key(reply, "choices"));
  const Json* tool_calls = first_choice == nullptr ? nullptr : find_path(*first_choice, {"message", "tool_calls"});
  const std::string raw = extract_openai_chat_text(reply);
  // With tool calls, the closing-marker fallbacks below are skipped, so the result may be empty.
  if (first_element(tool_calls) != nullptr) return strip_reasoning_blocks(raw);
  // A model that opens its reasoning in the prompt template sends only the
  // closing marker; the answer is what follows it, not the whole text.
  const std::string stripped = strip_reasoning_blocks(raw);
  // Example: raw "plan</think>\nAnswer" has no opening marker, so stripping keeps the closing one
  // and this test fails; the next step returns "Answer".
  if (!stripped.empty() && !has_closing_marker(stripped)) return stripped;
  if (std::string text = text_after_closing_marker(raw); !text.empty()) return text;
  if (!stripped.empty()) return stripped;
  // This is reached when stripping leaves nothing, as for raw "<think>x</think>", where nothing
  // follows the marker. The reasoning fields come next; without them, the trimmed raw text, block
  // included, is returned.
  if (std::string text = strip_reasoning_blocks(local_reasoning_fallback(reply)); !text.empty()) return text;
  return core::trimmed_text(raw);
}

std::optional<std::string> classify_gemini_part(const Json& part) {
  // The checks run in this order, so a `functionCall` part is dropped even when it also has text.
  if (core::find_key(part, "functionCall") != nullptr) return std::nullopt;
  if (core::bool_at(part, "thought") == true) return std::nullopt;
  const std::optional<std::string> text = core::string_at(part, "text");
  if (!text || core::is_blank(*text)) return std::nullopt;
  return core::trimmed_text(*text);
}

std::string extract_gemini_text(const Json& reply) {
  std::string text;
  const Json* candidates = as_array(core::find_key(reply, "candidates"));
  if (candidates == nullptr) return text;
  for (const Json& candidate : *candidates) {
    const Json* parts = as_array(find_path(candidate, {"content", "parts"}));
    if (parts == nullptr) continue;
    for (const Json& part : *parts) {
      if (const std::optional<std::string> piece = classify_gemini_part(part)) text += *piece;
    }
  }
  // Each part was trimmed on its own and the parts join without a separator, so "Hello " and
  // "world" give "Helloworld".
  return core::trimmed_text(text);
}

std::optional<std::string> read_thought_signature(const Json& part) {
  const Json* value = core::find_key(part, "thoughtSignature");
  if (value == nullptr) value = core::find_key(part, "thought_signature");
  std::optional<std::string> signature = text_of(value);
  if (!signature || core::is_blank(*signature)) return std::nullopt;
  return signature;
}

const Json& responses_root(const Json& reply) {
  const Json* response = core::find_key(reply, "response");
  return response == nullptr ? reply : *response;
}

std::string extract_responses_output_text(const Json& reply) {
  std::string text;
  const Json* output = as_array(core::find_key(responses_root(reply), "output"));
  if (output == nullptr) return strip_reasoning_blocks(text);
  for (const Json& item : *output) {
    // Items of any other type are skipped, as are content pieces whose type is not output_text and
    // pieces without a string text.
    if (core::string_at(item, "type") != "message") continue;
    const Json* content = as_array(core::find_key(item, "content"));
    if (content == nullptr) continue;
    for (const Json& piece : *content) {
      if (core::string_at(piece, "type") != "output_text") continue;
      if (const std::optional<std::string> piece_text = core::string_at(piece, "text")) text += *piece_text;
    }
  }
  return strip_reasoning_blocks(text);
}

std::string collect_reasoning_summary_text(const Json& item) {
  std::string text;
  const Json* summary = as_array(core::find_key(item, "summary"));
  if (summary == nullptr) return text;
  for (const Json& entry : *summary) {
    if (core::string_at(entry, "type") != "summary_text") continue;
    if (const std::optional<std::string> piece = core::string_at(entry, "text")) text += *piece;
  }
  return text;
}

std::optional<std::string> extract_responses_reasoning_summary(const Json& reply) {
  const Json* output = as_array(core::find_key(responses_root(reply), "output"));
  if (output == nullptr) return std::nullopt;
  std::string joined;
  bool first = true;
  for (const Json& item : *output) {
    if (core::string_at(item, "type") != "reasoning") continue;
    const std::string summary = collect_reasoning_summary_text(item);
    if (core::is_blank(summary)) continue;
    // The line feed goes only between summaries that were kept, so blank summaries leave no empty
    // lines.
    if (!first) joined += '\n';
    joined += summary;
    first = false;
  }
  std::string result = core::trimmed_text(joined);
  if (result.empty()) return std::nullopt;
  return result;
}

}  // namespace talmosk::provider
