/*
 * Text measures shared by the output checks. Pattern-based helpers fetch their regexes once,
 * through harness_pattern, into function-local statics. Both paragraph functions use one visitor,
 * so a list and a count of the same text always agree. positional_similarity builds on
 * normalize_harness_text. allowed_paragraph_delta and is_paragraph_shortfall judge paragraph
 * counts. The remaining helpers format numbers and term lists for the reports.
 */
#include "production_harness/text.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "core/regex.hpp"
#include "core/unicode.hpp"
#include "production_harness/patterns.hpp"

namespace talmosk::production_harness {

std::string normalize_harness_text(std::string_view text) {
  static const core::Regex& separators = harness_pattern("harness normalize regex");
  const std::string lowered = core::to_lower_full(text);
  const std::string spaced = separators.replace_all(lowered, " ");
  // The replacement leaves only letters, numbers and single spaces, but the
  // lower-casing may produce none at all; collapse and trim in one pass.
  std::string out;
  out.reserve(spaced.size());
  // Writes a space only after a non-space, so leading spaces and runs of spaces collapse. For
  // example, "a  b " becomes "a b" once the trailing space is popped below.
  for (const char c : spaced) {
    if (c == ' ') {
      if (!out.empty() && out.back() != ' ') out.push_back(' ');
    } else {
      out.push_back(c);
    }
  }
  if (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

std::vector<std::string_view> harness_words(std::string_view text) {
  static const core::Regex& word = harness_pattern("harness word regex");
  std::vector<std::string_view> words;
  // Spans are byte offsets into `text`, so the returned views borrow it and must not outlive it.
  for (const core::RegexSpan& span : word.find_all_spans(text)) {
    words.push_back(text.substr(span.begin, span.end - span.begin));
  }
  return words;
}

bool is_romance_or_drama(std::string_view style) {
  const std::string lowered = core::to_lower_full(style);
  // Plain substring search, so a label such as "melodrama" also counts.
  return lowered.find("romance") != std::string::npos || lowered.find("drama") != std::string::npos;
}

namespace {

// Hands each piece between "\n\n" separators that is not blank, trimmed, to
// `on_paragraph`.
template <class OnParagraph>
void visit_harness_paragraphs(std::string_view text, OnParagraph&& on_paragraph) {
  // A single "\n" never splits. In "a\n\n\nb" the split falls after "a", the leftover "\nb" is
  // trimmed to "b", and that gives two paragraphs.
  std::size_t start = 0;
  while (true) {
    const std::size_t separator = text.find("\n\n", start);
    const std::string_view piece =
        core::trim_white_space(text.substr(start, separator == std::string_view::npos ? text.npos : separator - start));
    if (!piece.empty()) on_paragraph(piece);
    if (separator == std::string_view::npos) break;
    start = separator + 2;
  }
}

}  // namespace

std::vector<std::string_view> split_paragraphs(std::string_view text) {
  std::vector<std::string_view> paragraphs;
  // The views point into `text`, not into copies.
  visit_harness_paragraphs(text, [&paragraphs](std::string_view piece) { paragraphs.push_back(piece); });
  return paragraphs;
}

std::uint64_t count_paragraphs(std::string_view text) {
  std::uint64_t count = 0;
  visit_harness_paragraphs(text, [&count](std::string_view) { ++count; });
  return count;
}

std::vector<std::string_view> style_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  // Using <= lets a text ending in "\n" produce one final empty line, which is then skipped before
  // the break.
  while (start <= text.size()) {
    const std::size_t end = text.find('\n', start);
    std::string_view line = text.substr(start, end == std::string_view::npos ? text.npos : end - start);
    // Handles "\r\n" endings; a lone "\r" inside a line stays until trimming.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    line = core::trim_white_space(line);
    if (!line.empty()) lines.push_back(line);
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return lines;
}

std::string join_style_lines(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    // Byte-wise replacement keeps the length, so "\r\n" turns into two spaces.
    if (c == '\n' || c == '\r') c = ' ';
  }
  return out;
}

double positional_similarity(std::string_view draft, std::string_view revision) {
  const std::string normalized_draft = normalize_harness_text(draft);
  const std::string normalized_revision = normalize_harness_text(revision);
  if (normalized_draft.empty() || normalized_revision.empty()) return 0.0;
  // The longer side is chosen by byte size, and the loop stops at the shorter code-point count
  // either way. There is no alignment: "abcd" against "abxd" scores 3/4 = 0.75, but "xabc" against
  // "abc" scores 0.
  const bool draft_longer = normalized_draft.size() >= normalized_revision.size();
  const std::u32string longer = core::to_code_points(draft_longer ? normalized_draft : normalized_revision);
  const std::u32string shorter = core::to_code_points(draft_longer ? normalized_revision : normalized_draft);
  std::size_t same = 0;
  for (std::size_t i = 0; i < longer.size() && i < shorter.size(); ++i) {
    if (longer[i] == shorter[i]) ++same;
  }
  return static_cast<double>(same) / static_cast<double>(longer.size());
}

std::uint64_t allowed_paragraph_delta(std::uint64_t paragraphs, std::uint32_t tolerance_percent) {
  // A tolerance of 0 acts as 1%. So 50 paragraphs at 0% allow ceil(0.5) = 1, and 0 paragraphs
  // still allow 1.
  const double fraction = static_cast<double>(std::max<std::uint32_t>(tolerance_percent, 1)) / 100.0;
  const double product = std::ceil(static_cast<double>(paragraphs) * fraction);
  std::uint64_t allowed = 0;
  if (product >= static_cast<double>(std::numeric_limits<std::uint64_t>::max())) {
    allowed = std::numeric_limits<std::uint64_t>::max();
  } else if (product > 0.0) {
    allowed = static_cast<std::uint64_t>(product);
  }
  return std::max<std::uint64_t>(1, allowed);
}

bool is_paragraph_shortfall(std::uint64_t before, std::uint64_t after) {
  // Example: 8 paragraphs down to 6 is 0.75 and counts as a shortfall, while 20 down to 18 is 0.9
  // and does not.
  return before >= 5 && after < before && before - after >= 2 &&
         static_cast<double>(after) / static_cast<double>(before) < 0.88;
}

std::string list_first_three(std::span<const std::string> terms) {
  std::string joined;
  for (std::size_t i = 0; i < terms.size() && i < 3; ++i) {
    if (i > 0) joined += ", ";
    joined += terms[i];
  }
  // Five terms give "a, b, c (+2 more)".
  if (terms.size() > 3) joined += fmt::format(" (+{} more)", terms.size() - 3);
  return joined;
}

// Example: 0.66666 becomes 0.667.
double round_to_thousandths(double value) { return std::round(value * 1000.0) / 1000.0; }

long long whole_percent(double ratio) { return static_cast<long long>(std::round(ratio * 100.0)); }

}  // namespace talmosk::production_harness
