// Reply text and reasoning of provider replies read as one JSON document.
//
// Four dialects end in a reply document: OpenAI chat completions, OpenAI
// Responses, Gemini content generation and a local OpenAI-compatible server
// (the chat shape plus a few top-level fallbacks). These readers give the
// reply text and the reasoning text, remove inline reasoning blocks, and
// judge whether a text is degenerate repetition.
//
// Reading a reply never fails: a missing key, a value of another JSON type
// and an index past the end count as absent. Texts are UTF-8; trimming and
// blankness use the Unicode White_Space set. Pure functions; safe from any
// thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/json.hpp"

namespace talmosk::provider {

// Removes every "<think>" … "</think>" block (markers matched without regard
// to ASCII letter case) and every "<|begin_of_thought|>" …
// "<|end_of_thought|>" block (matched exactly), then runs the think pass once
// more and trims. Each block ends at the first closing marker after its
// opening one; an opening marker without a closing one stays with everything
// after it, and so does a lone closing marker.
// Works in the given text's own buffer: pass a text that is no longer
// needed with std::move, and a long reply is not copied.
std::string strip_reasoning_blocks(std::string text);

// True when a text of at least 80 bytes splits (at runs of white space) into
// 12 or more words of which the distinct ones, counted byte-exactly, times 4
// are fewer than all words.
bool is_degenerate_repetition(std::string_view text);

// A content value as text: a string itself; an array the concatenation of
// its string elements and of the string `text` of its object elements; any
// other value the empty text.
std::string flatten_content_text(const core::Json& content);

// One element of `choices`: the flattened `message.content`, then
// `delta.content`, then `text`, concatenated.
std::string extract_choice_text(const core::Json& choice);

// Chat completions text: all choices' texts concatenated; when that is
// empty (or there is no `choices` array), the first present of the
// top-level `message.content`, `content`, `response`, `text` decides, even
// when it flattens to nothing. Not trimmed.
std::string extract_openai_chat_text(const core::Json& reply);

// The flattened `message.reasoning_content` then `delta.reasoning_content` of
// every choice, concatenated. `choices` that is not an array gives "".
std::string extract_choices_reasoning(const core::Json& choices);

// Local server text. With tool calls in the first choice: the chat text with
// reasoning blocks removed. Otherwise, in order: that stripped text when it
// holds no bare closing marker; the non-blank text after the last
// "</think>" (else "</redacted_thinking>"), stripped; the stripped text; the
// choices' (else the top-level message's) reasoning, stripped; and last the
// raw text trimmed.
std::string extract_local_reply_text(const core::Json& reply);

// The text of one Gemini part: its `text` trimmed, or nothing for a part
// with a `functionCall` key, with `thought` true, without a string `text`, or
// whose text is blank.
std::optional<std::string> classify_gemini_part(const core::Json& part);

// Gemini text: the part texts of every candidate joined without separator,
// then trimmed.
std::string extract_gemini_text(const core::Json& reply);

// A Gemini part's thought signature: `thoughtSignature` when that key is
// present, else `thought_signature`; only a string that is not blank, kept
// untrimmed. A present non-string `thoughtSignature` gives nothing.
std::optional<std::string> read_thought_signature(const core::Json& part);

// The root of a Responses document: its `response` member when present (as
// in stream events), else the document itself.
const core::Json& responses_root(const core::Json& reply);

// Responses text: the `output_text` contents of the `message` items,
// concatenated, reasoning blocks removed, trimmed.
std::string extract_responses_output_text(const core::Json& reply);

// The `summary_text` texts of one output item's `summary`, concatenated.
std::string collect_reasoning_summary_text(const core::Json& item);

// Responses reasoning: the non-blank summaries of the `reasoning` items
// joined with a line feed and trimmed; nothing when that is empty.
std::optional<std::string> extract_responses_reasoning_summary(const core::Json& reply);

}  // namespace talmosk::provider
