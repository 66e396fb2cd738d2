// Text measures the output checks share: the normalised form of a text, its
// words, paragraph counts, positional similarity of a draft and its revision,
// and the romance-or-drama test of a style label.
//
// Characters are Unicode scalar values; trimming uses White_Space; lower-casing
// is the full Unicode mapping. Letters and numbers are \p{L} and \p{N}, which
// leave out combining marks, so Burmese and Thai words fall apart at each
// vowel sign in the normalised form and the word list; both sides of every
// comparison are cut the same way. Pure functions, safe from any thread.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace talmosk::production_harness {

// Lower-cased runs of letters and numbers joined by single spaces.
std::string normalize_harness_text(std::string_view text);

// Every maximal run of letters, numbers, straight apostrophes and
// hyphen-minus characters, left to right, case kept.
std::vector<std::string_view> harness_words(std::string_view text);

// True when the lower-cased label contains "romance" or "drama".
bool is_romance_or_drama(std::string_view style);

// The pieces between "\n\n" separators that are not blank, each trimmed.
std::vector<std::string_view> split_paragraphs(std::string_view text);

// Number of paragraphs: `split_paragraphs(text).size()`.
std::uint64_t count_paragraphs(std::string_view text);

// Lines of a style text: split at "\n", a final "\r" dropped, trimmed, empty
// lines skipped.
std::vector<std::string_view> style_lines(std::string_view text);

// `text` with every line feed and carriage return replaced by a space.
std::string join_style_lines(std::string_view text);

// Share (0 to 1) of character positions at which the normalised draft and
// revision agree, walking both from the start without alignment, over the
// character count of the longer (by bytes; the draft on a tie). 0 when either
// normalised text is empty.
double positional_similarity(std::string_view draft, std::string_view revision);

// The paragraph difference a tolerance allows: max(1, ceil(paragraphs * f))
// with f = max(tolerance_percent, 1) / 100 taken in double precision first
// (so 7 % of 100 paragraphs allows 8), saturating at the 64-bit maximum.
std::uint64_t allowed_paragraph_delta(std::uint64_t paragraphs, std::uint32_t tolerance_percent);

// `after` paragraphs clearly fall short of `before`: before >= 5, after <
// before, at least two fewer, and after / before < 0.88.
bool is_paragraph_shortfall(std::uint64_t before, std::uint64_t after);

// The first three `terms` joined by ", ", then " (+<n> more)" for the rest.
std::string list_first_three(std::span<const std::string> terms);

// Round half away from zero to three decimals (the report's ratio form).
double round_to_thousandths(double value);

// round(100 * ratio), halves away from zero, as an integer percentage.
long long whole_percent(double ratio);

}  // namespace talmosk::production_harness
