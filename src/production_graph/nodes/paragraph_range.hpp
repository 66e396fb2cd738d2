// Paragraph ranges of a chapter text: the part of a text that an edit scope
// ({startParagraphIndex, endParagraphIndex, startInParagraph,
// endInParagraph}) names. Paragraphs are the non-blank pieces between "\n\n"
// (and "\r\n\r\n") separators, trimmed; indexes are 0-based and clamped, and
// in-paragraph offsets count characters, not bytes. Pure functions.
#pragma once

#include <string>
#include <string_view>

#include "core/json.hpp"

namespace talmosk::production_graph {

// True when all four members are non-negative integers, the range stays in
// one paragraph and its start lies before its end.
bool is_valid_paragraph_range(const core::Json& range);

// The named part: a span of characters of one paragraph for a valid range,
// else whole paragraphs from start to end joined by "\n\n"; the empty text
// only for a text without paragraphs.
std::string extract_paragraph_range(std::string_view text, const core::Json& range);

}  // namespace talmosk::production_graph
