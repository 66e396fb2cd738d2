/*
 * Extracts the user's own text and the chapter numbers named in a consult chat message.
 * strip_consult_message splits on newlines, drops leading header lines and the blank lines after
 * them, then rejoins and trims. parse_chapter_references runs four named patterns from
 * consult_pattern over the trimmed message. Every number they yield goes into a ChapterNumberSet,
 * a sorted, duplicate-free set whose range expansion is capped by a ceiling. parse_strict_unsigned
 * is the only number conversion these steps use.
 */
#include "consult_compile/message_text.hpp"

#include <algorithm>
#include <limits>
#include <set>

#include "consult_compile/data.hpp"
#include "core/unicode.hpp"

namespace talmosk::consult_compile {
namespace {

bool is_consult_header_line(std::string_view line) {
  // Trailing white space cannot change a prefix test, so a full trim serves.
  const std::string_view rest = core::trim_white_space(line);
  return rest.starts_with("Consult:") || rest.starts_with("Context:") || rest.starts_with("Attachment:");
}

// Ordered set of chapter numbers. The ceiling bounds only the interior of ranges, so each range
// adds at most the numbers up to the ceiling plus its two ends.
class ChapterNumberSet {
 public:
  explicit ChapterNumberSet(std::uint64_t ceiling) : ceiling_(ceiling) {}

  void add(std::uint64_t number) { numbers_.insert(number); }

  // Both ends always; the numbers between them only up to the ceiling.
  void add_range(std::uint64_t a, std::uint64_t b) {
    const std::uint64_t lo = std::min(a, b);
    const std::uint64_t hi = std::max(a, b);
    numbers_.insert(lo);
    numbers_.insert(hi);
    const std::uint64_t last = std::min(hi, ceiling_);
    // With ceiling 1000, the range 990-5000 inserts 990 through 1000 and then 5000. A range lying
    // wholly above the ceiling adds only its two ends, because last is then below lo.
    for (std::uint64_t n = lo; n <= last; ++n) {
      numbers_.insert(n);
      // Stops before ++n wraps to 0 when both hi and the ceiling are the maximum value, which
      // would otherwise loop forever.
      if (n == std::numeric_limits<std::uint64_t>::max()) break;
    }
  }

  std::vector<std::uint64_t> sorted() const { return {numbers_.begin(), numbers_.end()}; }

 private:
  std::uint64_t ceiling_;
  std::set<std::uint64_t> numbers_;
};

// A comma, or any code point core::is_blank accepts, ends a piece, so "1, 3-5" and "1 3-5" split
// alike. Consecutive separators produce empty pieces, which add_slash_attach skips.
bool is_slash_piece_separator(char32_t c) { return c == U',' || core::is_blank(core::from_code_points(std::u32string(1, c))); }

std::vector<std::string> split_slash_pieces(std::string_view list) {
  std::vector<std::string> pieces;
  std::u32string current;
  for (char32_t c : core::to_code_points(list)) {
    if (is_slash_piece_separator(c)) {
      pieces.push_back(core::from_code_points(current));
      current.clear();
    } else {
      current.push_back(c);
    }
  }
  // The last piece is pushed even when empty, so the result always has one more entry than there
  // are separators.
  pieces.push_back(core::from_code_points(current));
  return pieces;
}

// Only the first slash-attach match is used. Each piece is either a range, dropped whole if either
// end fails strict parsing, or a single strict number; any other text is ignored.
void add_slash_attach(std::string_view text, ChapterNumberSet& numbers) {
  const auto match = consult_pattern("slash attach").find(text);
  if (!match) return;
  for (const std::string& raw : split_slash_pieces(match->group(text, 1))) {
    const std::string piece = core::trimmed_text(raw);
    if (piece.empty()) continue;
    if (const auto range = consult_pattern("range piece").find(piece)) {
      const auto a = parse_strict_unsigned(range->group(piece, 1));
      const auto b = parse_strict_unsigned(range->group(piece, 2));
      if (a && b) numbers.add_range(*a, *b);
      continue;
    }
    if (const auto single = parse_strict_unsigned(piece)) numbers.add(*single);
  }
}

}  // namespace

std::string strip_consult_message(std::string_view message) {
  std::vector<std::string_view> lines;
  std::size_t at = 0;
  while (true) {
    const std::size_t end = message.find('\n', at);
    // Every line is kept, including empty ones, so a message ending in a newline yields a final
    // empty line; the trim at the end removes it.
    lines.push_back(message.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at));
    if (end == std::string_view::npos) break;
    at = end + 1;
  }
  // Header lines count only at the very start. For example, "Consult: a\n\nText\nContext: b"
  // becomes "Text\nContext: b".
  std::size_t first = 0;
  while (first < lines.size() && is_consult_header_line(lines[first])) ++first;
  while (first < lines.size() && core::is_blank(lines[first])) ++first;
  std::string joined;
  for (std::size_t i = first; i < lines.size(); ++i) {
    if (i > first) joined += '\n';
    joined += lines[i];
  }
  return core::trimmed_text(joined);
}

std::optional<std::uint64_t> parse_strict_unsigned(std::string_view text) {
  // Only one leading plus is accepted: "+" alone fails as empty, and "++1" fails on the second
  // plus.
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Rejects the digit before multiplying whenever value × 10 + digit would exceed 2^64 − 1, so
    // "18446744073709551616" yields nothing.
    if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

std::vector<std::uint64_t> parse_chapter_references(std::string_view message, std::uint64_t range_ceiling) {
  const std::string text = core::trimmed_text(message);
  ChapterNumberSet numbers(range_ceiling);
  add_slash_attach(text, numbers);
  // An end that fails strict parsing becomes 0, so the range then runs from 0 to the other end
  // within the ceiling.
  for (const auto& match : consult_pattern("attach range").find_all(text)) {
    numbers.add_range(parse_strict_unsigned(match.group(text, 1)).value_or(0),
                      parse_strict_unsigned(match.group(text, 2)).value_or(0));
  }
  for (const auto& match : consult_pattern("attach single").find_all(text)) {
    if (const auto n = parse_strict_unsigned(match.group(text, 1))) numbers.add(*n);
  }
  for (const auto& match : consult_pattern("@chapter").find_all(text)) {
    const std::uint64_t a = parse_strict_unsigned(match.group(text, 1)).value_or(0);
    std::optional<std::uint64_t> b;
    // Without a second group, "@chapter 7" becomes the one-number range 7..7 and adds only 7.
    if (match.groups.size() > 2 && match.groups[2]) b = parse_strict_unsigned(match.group(text, 2));
    numbers.add_range(a, b.value_or(a));
  }
  // std::set orders and deduplicates its contents, so the result is ascending with each number
  // once.
  return numbers.sorted();
}

}  // namespace talmosk::consult_compile
