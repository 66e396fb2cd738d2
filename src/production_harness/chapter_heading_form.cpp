#include "production_harness/chapter_heading_form.hpp"

#include "production_harness/burmese.hpp"
#include "production_harness/output.hpp"
#include "production_harness/patterns.hpp"

namespace talmosk::production_harness {

std::optional<std::string> english_chapter_heading_number(std::string_view source_text) {
  static const core::Regex& english_heading = harness_pattern("english chapter heading");
  const auto match = english_heading.find(source_text);
  if (!match) return std::nullopt;
  // The match ends with the heading's digits; a number in other digits is left unnamed.
  std::string_view text = source_text.substr(0, match->end());
  std::size_t start = text.size();
  while (start > 0 && text[start - 1] >= '0' && text[start - 1] <= '9') --start;
  std::string number(text.substr(start));
  if (number.empty()) return std::nullopt;
  return number;
}

std::optional<std::string> target_chapter_heading(std::string_view language_to, std::string_view number) {
  if (is_burmese_language_name(language_to)) return format_myanmar_digits_chapter_heading(number);
  // U+0E1A U+0E17 U+0E17 U+0E35 U+0E48, the Thai word for chapter.
  if (is_thai_language_name(language_to)) return "\xE0\xB8\x9A\xE0\xB8\x97\xE0\xB8\x97\xE0\xB8\xB5\xE0\xB9\x88 " + std::string(number) + " -";
  if (is_german_language_name(language_to)) return "Kapitel " + std::string(number);
  return std::nullopt;
}

}  // namespace talmosk::production_harness
