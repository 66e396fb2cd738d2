#include "publication/chapter_heading.hpp"

#include <array>
#include <vector>

#include "core/unicode.hpp"
#include "publication/inline_emphasis.hpp"

namespace talmosk::publication {
namespace {

constexpr std::size_t kMaxHeadingCharacters = 80;

// The zeros of the decimal digit scripts a translation's heading may use:
// ASCII, Arabic-Indic, Extended Arabic-Indic, Devanagari, Thai, Myanmar, fullwidth.
constexpr std::array<char32_t, 7> kDigitZeros = {U'0', 0x0660, 0x06F0, 0x0966, 0x0E50, 0x1040, 0xFF10};

int digit_value(char32_t c) {
  for (char32_t zero : kDigitZeros) {
    if (c >= zero && c <= zero + 9) return static_cast<int>(c - zero);
  }
  return -1;
}

// The numbers written in `text`, in order, as ASCII digits.
std::vector<std::string> numbers_in(std::string_view text) {
  std::vector<std::string> numbers;
  std::string current;
  for (char32_t c : core::to_code_points(text)) {
    const int digit = digit_value(c);
    if (digit >= 0) {
      current += static_cast<char>('0' + digit);
    } else if (!current.empty()) {
      numbers.push_back(std::move(current));
      current.clear();
    }
  }
  if (!current.empty()) numbers.push_back(std::move(current));
  return numbers;
}

// Whether the line ends in a number in brackets, as a Burmese heading writes
// it ("အခန်း (၁)"): that closing bracket ends no sentence.
bool ends_in_bracketed_number(std::u32string_view points) {
  if (points.empty() || (points.back() != U')' && points.back() != U'\uFF09')) return false;
  const std::size_t open = points.find_last_of(U"(\uFF08");
  if (open == std::u32string_view::npos) return false;
  std::u32string rest;
  bool digits = false;
  for (char32_t c : points.substr(open + 1, points.size() - open - 2)) {
    if (digit_value(c) >= 0) {
      digits = true;
    } else {
      rest.push_back(c);
    }
  }
  return digits && core::is_blank(core::from_code_points(rest));
}

// Whether the line ends a sentence (a full stop, question, exclamation or
// quotation mark, in the scripts the studio translates into).
bool ends_in_sentence_punctuation(std::string_view line) {
  const std::u32string points = core::to_code_points(line);
  if (points.empty() || ends_in_bracketed_number(points)) return false;
  constexpr std::u32string_view kEnds = U".,;!?\"')]\u2026\u201C\u201D\u2018\u2019\u00AB\u00BB\u104A\u104B\u3002\uFF01\uFF1F";
  return kEnds.find(points.back()) != std::u32string_view::npos;
}

// The heading without a separator left dangling at its end: a heading line
// written to lead into a title ("အခန်း (၂) -", "บทที่ 1 -", "Kapitel 3:")
// heads the chapter as "အခန်း (၂)", "บทที่ 1", "Kapitel 3".
std::string without_dangling_separator(std::string_view heading) {
  constexpr std::array<std::string_view, 5> kSeparators = {"-", "\u2013", "\u2014", ":", "\uFF1A"};
  std::string_view text = core::trim_white_space(heading);
  for (bool cut = true; cut;) {
    cut = false;
    for (std::string_view separator : kSeparators) {
      if (text.size() > separator.size() && text.ends_with(separator)) {
        text = core::trim_white_space(text.substr(0, text.size() - separator.size()));
        cut = true;
      }
    }
  }
  return std::string(text);
}

// "## Kapitel 3 ##" without its marks, or none for a line that is no Markdown heading.
std::optional<std::string_view> markdown_heading_text(std::string_view line) {
  std::size_t marks = 0;
  while (marks < line.size() && line[marks] == '#') ++marks;
  if (marks == 0 || marks > 6 || marks == line.size() || (line[marks] != ' ' && line[marks] != '\t')) return std::nullopt;
  std::string_view text = core::trim_white_space(line.substr(marks));
  while (!text.empty() && text.back() == '#') text.remove_suffix(1);
  return core::trim_white_space(text);
}

}  // namespace

std::optional<LeadingHeading> leading_heading_line(std::string_view translation, std::string_view source_title,
                                                   std::string_view translated_title) {
  const std::size_t start = translation.find_first_not_of(" \t\r\n");
  if (start == std::string_view::npos) return std::nullopt;
  const std::size_t line_end = std::min(translation.find('\n', start), translation.size());
  // The heading must stand alone: the end of the text or a blank line after it.
  std::size_t after = line_end;
  if (after < translation.size()) {
    const std::size_t next = translation.find_first_not_of(" \t\r", after + 1);
    if (next != std::string_view::npos && translation[next] != '\n') return std::nullopt;
  }
  const std::string_view line = core::trim_white_space(translation.substr(start, line_end - start));
  LeadingHeading heading;
  if (auto marked = markdown_heading_text(line)) {
    heading.title = without_emphasis_marks(*marked);
  } else {
    heading.title = core::trimmed_text(without_emphasis_marks(line));
    const bool named = !core::is_blank(translated_title) && heading.title == core::trim_white_space(translated_title);
    if (!named) {
      if (core::code_point_count(heading.title) > kMaxHeadingCharacters) return std::nullopt;
      if (ends_in_sentence_punctuation(heading.title)) return std::nullopt;
      const std::vector<std::string> source_numbers = numbers_in(source_title);
      if (!source_numbers.empty() && numbers_in(heading.title) != source_numbers) return std::nullopt;
    }
  }
  if (heading.title.empty()) return std::nullopt;
  const std::size_t body = translation.find_first_not_of(" \t\r\n", line_end);
  heading.body = body == std::string_view::npos ? std::string_view() : translation.substr(body);
  return heading;
}

ChapterHeading translated_chapter_heading(std::string_view source_title, std::string_view translated_title,
                                          std::string_view translation) {
  auto leading = leading_heading_line(translation, source_title, translated_title);
  ChapterHeading chapter{std::string(source_title), translation};
  if (leading) {
    chapter.title = std::move(leading->title);
    chapter.body = leading->body;
  }
  if (!core::is_blank(translated_title)) chapter.title = core::trimmed_text(translated_title);
  chapter.title = without_dangling_separator(chapter.title);
  if (chapter.title.empty()) chapter.title = core::trimmed_text(source_title);
  return chapter;
}

}  // namespace talmosk::publication
