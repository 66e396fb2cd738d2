// The title a new chat thread takes from its first user message, made by
// fixed text rules without a model: a leading slash command and the prompt
// text of a consult template are dropped, fenced code and Markdown marks
// removed, the first meaningful words kept (Latin words of three or more
// ASCII letters and digits, and Myanmar segments, found at the default word
// boundaries of Unicode text segmentation), joined with spaces (or without,
// for text that is mostly Myanmar) and cut to a number of user-perceived
// characters. Whatever leaves no usable title gives "New thread".
//
// Word boundaries follow the Unicode word rules directly from the characters'
// Word_Break properties, without dictionary segmentation, so Myanmar text
// splits into one segment per consonant with its dependent signs.
//
// The consult template prompts are the turn compiler's template table (a
// test may install others with set_consult_template_prompt_rows). Pure functions otherwise; any
// thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "consult_compile/templates.hpp"
#include "core/json.hpp"

namespace talmosk::chat {

inline constexpr std::size_t kDefaultTitleLength = 48;
inline constexpr std::size_t kDefaultTitleWords = 8;

using ConsultTemplatePromptRow = consult_compile::ConsultTemplatePromptRow;

// Replaces the template table (in table order). Not synchronised with titles
// in flight.
void set_consult_template_prompt_rows(std::vector<ConsultTemplatePromptRow> rows);

// Trimmed, each white-space run turned into one space.
std::string collapse_whitespace(std::string_view text);

// The title; never empty.
std::string generate_chat_thread_title(std::string_view text, std::optional<std::string_view> template_id,
                                       std::size_t max_length, std::size_t max_words);

// {"ok": true, "title": generate_chat_thread_title(...)} with the defaults
// 48 characters and 8 words.
core::Json derive_thread_title(std::string_view text, std::optional<std::string_view> template_id,
                               std::optional<std::size_t> max_length = std::nullopt,
                               std::optional<std::size_t> max_words = std::nullopt);

}  // namespace talmosk::chat
