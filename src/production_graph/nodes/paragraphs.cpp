/*
 * Implements the paragraph model. Text splits at "\n\n" and then at "\r\n\r\n" inside each piece,
 * each piece is trimmed, and blank pieces are dropped. extract_paragraph_range uses that list,
 * with json_as_u64 and is_valid_paragraph_range, to cut out either a code-point span of one
 * paragraph or whole paragraphs joined by a blank line. normalize_whitespace stands apart and
 * collapses runs of blank characters.
 */
#include "production_graph/nodes/paragraphs.hpp"

#include <algorithm>

#include "core/unicode.hpp"

namespace talmosk::production_graph {
namespace {

// Splits at every `separator`, keeping empty pieces.
std::vector<std::string_view> split_paragraph_pieces(std::string_view text, std::string_view separator) {
  std::vector<std::string_view> pieces;
  std::size_t from = 0;
  while (true) {
    const std::size_t at = text.find(separator, from);
    if (at == std::string_view::npos) break;
    // Empty pieces are kept, so "a\n\n\n\nb" gives "a", "", "b", and a trailing separator leaves a
    // final empty piece; split_paragraphs drops them after trimming.
    pieces.push_back(text.substr(from, at - from));
    from = at + separator.size();
  }
  pieces.push_back(text.substr(from));
  return pieces;
}

// first..last is inclusive. The only caller keeps first at most last, and last below
// paragraphs.size().
std::string join_paragraph_range(const std::vector<std::string>& paragraphs, std::size_t first, std::size_t last) {
  std::string out;
  for (std::size_t i = first; i <= last; ++i) {
    if (i > first) out += "\n\n";
    out += paragraphs[i];
  }
  return out;
}

}  // namespace

std::vector<std::string> split_paragraphs(std::string_view text) {
  std::vector<std::string> paragraphs;
  // "\r\n\r\n" holds no two adjacent "\n", so CRLF blank lines survive the first split and are cut
  // by the second; "A\n\n B\r\n\r\nC" gives A, B, C.
  for (const std::string_view piece : split_paragraph_pieces(text, "\n\n")) {
    for (const std::string_view part : split_paragraph_pieces(piece, "\r\n\r\n")) {
      const std::string_view trimmed = core::trim_white_space(part);
      if (!trimmed.empty()) paragraphs.emplace_back(trimmed);
    }
  }
  return paragraphs;
}

std::string normalize_whitespace(std::string_view text) {
  std::string out;
  bool pending_space = false;
  for (const char32_t c : core::to_code_points(text)) {
    const std::u32string one(1, c);
    // Each code point is tested alone. A leading blank sets no pending space because out is still
    // empty, and a trailing one is never written, so " a \t b " becomes "a b".
    if (core::is_blank(core::from_code_points(one))) {
      pending_space = !out.empty();
      continue;
    }
    if (pending_space) out += ' ';
    pending_space = false;
    out += core::from_code_points(one);
  }
  return out;
}

std::optional<std::uint64_t> json_as_u64(const core::Json& object, std::string_view key) {
  const core::Json* value = core::find_key(object, key);
  if (value == nullptr) return std::nullopt;
  if (value->is_number_unsigned()) return value->get<std::uint64_t>();
  // Accepts unsigned or non-negative signed JSON integers; negatives, floats, strings and missing
  // keys give no value.
  if (value->is_number_integer() && value->get<std::int64_t>() >= 0) {
    return static_cast<std::uint64_t>(value->get<std::int64_t>());
  }
  return std::nullopt;
}

bool is_valid_paragraph_range(const core::Json& range) {
  const auto start = json_as_u64(range, "startParagraphIndex");
  const auto end = json_as_u64(range, "endParagraphIndex");
  const auto start_in = json_as_u64(range, "startInParagraph");
  const auto end_in = json_as_u64(range, "endInParagraph");
  return start && end && start_in && end_in && *start == *end && *start_in < *end_in;
}

std::string extract_paragraph_range(std::string_view text, const core::Json& range) {
  const std::vector<std::string> paragraphs = split_paragraphs(text);
  if (paragraphs.empty()) return {};
  const std::uint64_t last = paragraphs.size() - 1;
  if (!is_valid_paragraph_range(range)) {
    // Start defaults to 0, a missing end reuses start, and end is kept within start..last; for
    // example, start 1 and end 7 on three paragraphs joins paragraphs 1 and 2.
    const std::uint64_t start = std::min(json_as_u64(range, "startParagraphIndex").value_or(0), last);
    const auto end_given = json_as_u64(range, "endParagraphIndex");
    const std::uint64_t end = end_given ? std::min(std::max(*end_given, start), last) : start;
    return join_paragraph_range(paragraphs, start, end);
  }
  const std::string& paragraph = paragraphs[std::min(*json_as_u64(range, "startParagraphIndex"), last)];
  const std::u32string chars = core::to_code_points(paragraph);
  const std::uint64_t width = chars.size();
  const std::uint64_t s = std::min(*json_as_u64(range, "startInParagraph"), width);
  // s and e count code points and are clamped to the paragraph's length, and e is at least s so e
  // - s cannot wrap.
  const std::uint64_t e = std::min(std::max(*json_as_u64(range, "endInParagraph"), s), width);
  return core::from_code_points(std::u32string_view(chars).substr(s, e - s));
}

}  // namespace talmosk::production_graph
