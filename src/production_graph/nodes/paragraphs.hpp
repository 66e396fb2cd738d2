// The paragraph model of a produced chapter, shared by the segment merge, the
// proposal save and the act: a text's paragraphs are its non-empty, trimmed
// pieces between blank lines ("\n\n", then "\r\n\r\n" inside a piece); a
// single line break never separates two. Positions inside a paragraph count
// Unicode scalar values.
//
// Pure functions, safe from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"

namespace talmosk::production_graph {

// The paragraphs of `text`, in order; none for an empty or blank text.
std::vector<std::string> split_paragraphs(std::string_view text);

// The words of `text` (split at Unicode white space) joined by one space.
std::string normalize_whitespace(std::string_view text);

// `object[key]` when it is a non-negative JSON integer.
std::optional<std::uint64_t> json_as_u64(const core::Json& object, std::string_view key);

// True when the four range members read as unsigned numbers, the start and
// end paragraph are one paragraph, and startInParagraph < endInParagraph.
bool is_valid_paragraph_range(const core::Json& range);

// The part of `text` the range names: a character span inside one paragraph,
// or whole paragraphs start..end joined by a blank line, indexes clamped to
// the last paragraph. Empty only when the text has no paragraphs.
std::string extract_paragraph_range(std::string_view text, const core::Json& range);

}  // namespace talmosk::production_graph
