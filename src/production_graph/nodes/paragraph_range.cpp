/*
 * Picks the part of a chapter text that a JSON range names. range_text_paragraphs makes a list of
 * trimmed, non-blank paragraphs, and range_member reads the four range members as non-negative
 * integers. is_valid_paragraph_range then makes extract_paragraph_range cut either a character
 * span inside one paragraph or a run of whole paragraphs joined with "\n\n".
 */
#include "production_graph/nodes/paragraph_range.hpp"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <vector>

#include "core/unicode.hpp"
#include "production_harness/text.hpp"

namespace talmosk::production_graph {
namespace {

std::vector<std::string> range_text_paragraphs(std::string_view text) {
  std::vector<std::string> paragraphs;
  for (std::string_view piece : production_harness::split_paragraphs(text)) {
    std::size_t from = 0;
    while (true) {
      // Each piece from split_paragraphs is split again at CRLF blank lines. The last part runs to
      // the piece's end, and from = at + 4 skips the four-byte separator.
      const std::size_t at = piece.find("\r\n\r\n", from);
      const std::string_view part = piece.substr(from, at == std::string_view::npos ? std::string_view::npos : at - from);
      if (const std::string_view trimmed = core::trim_white_space(part); !trimmed.empty()) {
        paragraphs.emplace_back(trimmed);
      }
      if (at == std::string_view::npos) break;
      from = at + 4;
    }
  }
  return paragraphs;
}

std::optional<std::uint64_t> range_member(const core::Json& range, std::string_view key) {
  const core::Json* value = core::find_key(range, key);
  if (value == nullptr) return std::nullopt;
  if (value->is_number_unsigned()) return value->get<std::uint64_t>();
  // Negative integers, floats, strings and missing keys all read as no value, so a
  // startParagraphIndex of -1 counts as absent.
  if (value->is_number_integer() && value->get<std::int64_t>() >= 0) {
    return static_cast<std::uint64_t>(value->get<std::int64_t>());
  }
  return std::nullopt;
}

}  // namespace

bool is_valid_paragraph_range(const core::Json& range) {
  const auto start = range_member(range, "startParagraphIndex");
  const auto end = range_member(range, "endParagraphIndex");
  const auto start_in = range_member(range, "startInParagraph");
  const auto end_in = range_member(range, "endInParagraph");
  return start && end && start_in && end_in && *start == *end && *start_in < *end_in;
}

std::string extract_paragraph_range(std::string_view text, const core::Json& range) {
  const std::vector<std::string> paragraphs = range_text_paragraphs(text);
  if (paragraphs.empty()) return {};
  const std::uint64_t last = paragraphs.size() - 1;
  // Start defaults to 0 and is clamped to the last paragraph, so a start of 9 on three paragraphs
  // reads as 2.
  const std::uint64_t start = std::min(range_member(range, "startParagraphIndex").value_or(0), last);
  if (!is_valid_paragraph_range(range)) {
    const auto end_member = range_member(range, "endParagraphIndex");
    // A missing end reuses start. An end below start is raised to it and one past the last
    // paragraph is lowered, so start 2, end 0 answers only paragraph 2.
    const std::uint64_t end = end_member ? std::min(std::max(*end_member, start), last) : start;
    std::string joined;
    for (std::uint64_t i = start; i <= end; ++i) {
      if (i > start) joined += "\n\n";
      joined += paragraphs[i];
    }
    return joined;
  }
  const std::u32string chars = core::to_code_points(paragraphs[start]);
  const std::uint64_t count = chars.size();
  const std::uint64_t s = std::min(*range_member(range, "startInParagraph"), count);
  // Offsets count code points, are clamped to the paragraph's length, and keep e at least s, so on
  // "héllo" 1..3 gives "él" and 4..99 gives "o".
  const std::uint64_t e = std::min(std::max(*range_member(range, "endInParagraph"), s), count);
  return core::from_code_points(std::u32string_view(chars).substr(s, e - s));
}

}  // namespace talmosk::production_graph
