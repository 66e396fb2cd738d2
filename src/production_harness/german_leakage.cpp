/*
 * Counts the words of a text that look German, that look like untranslated English, and all words,
 * then derives the leak ratio. Each word passes through one ordered chain of tests, and the first
 * test that decides ends the chain. Words that no test decides still count toward the total, which
 * dilutes the ratio.
 */
#include "production_harness/german_leakage.hpp"

#include <string>

#include "core/regex.hpp"
#include "core/unicode.hpp"
#include "production_harness/patterns.hpp"
#include "production_harness/text.hpp"

namespace talmosk::production_harness {
namespace {

enum class WordClass { Neither, German, English };

WordClass classify_german_word(std::string_view word) {
  static const core::Regex& token_edges = harness_pattern("german token normalize regex");
  static const core::Regex& umlaut = harness_pattern("umlaut regex");
  static const core::Regex& german_suffix = harness_pattern("german suffix regex");
  static const core::Regex& past_ed = harness_pattern("english past ed regex");
  static const core::Regex& progressive = harness_pattern("english progressive regex");
  const GermanWordSets& sets = german_word_sets();

  // Leading and trailing token characters are stripped before any test. A word that strips to
  // nothing is judged neither German nor English but still counts as a word.
  const std::string normalized = token_edges.replace_all(word, "");
  if (normalized.empty()) return WordClass::Neither;
  // The umlaut test reads the word as written: capitals do not count.
  if (umlaut.is_match(normalized)) return WordClass::German;
  const std::string lowered = core::to_lower_full(normalized);
  // The German function words are tried before both English sets, so a lowered word found in both
  // is counted as German.
  if (sets.german_function_words.contains(lowered)) return WordClass::German;
  if (sets.english_function_words.contains(lowered) || sets.english_news_words.contains(lowered)) {
    return WordClass::English;
  }
  // The German suffix test runs before the English "-ed" and progressive shapes, so a word
  // matching both counts as German.
  if (german_suffix.is_match(lowered)) return WordClass::German;
  if (past_ed.is_match(lowered) || progressive.is_match(lowered)) return WordClass::English;
  return WordClass::Neither;
}

}  // namespace

GermanLeakageStats count_german_english_leakage(std::string_view text) {
  GermanLeakageStats stats;
  for (std::string_view word : harness_words(text)) {
    ++stats.total_words;
    switch (classify_german_word(word)) {
      case WordClass::German: ++stats.german_words; break;
      case WordClass::English: ++stats.leak_words; break;
      case WordClass::Neither: break;
    }
  }
  // Without this guard an empty text would divide by zero. Example: 25 words with 9 judged English
  // give 9 / 25 = 0.36.
  if (stats.total_words > 0) {
    stats.ratio = static_cast<double>(stats.leak_words) / static_cast<double>(stats.total_words);
  }
  return stats;
}

}  // namespace talmosk::production_harness
