// The English-leakage word classifier of German output: each word is judged
// German, English or neither by its umlauts, three fixed word sets, German
// suffixes and two English inflection shapes. Pure; the word sets and
// patterns are shared read-only.
#pragma once

#include <cstdint>
#include <string_view>

namespace talmosk::production_harness {

struct GermanLeakageStats {
  std::uint64_t leak_words = 0;    // judged English
  std::uint64_t german_words = 0;  // judged German
  std::uint64_t total_words = 0;   // every word, judged or not
  double ratio = 0.0;              // leak_words / total_words, 0 without words
};

GermanLeakageStats count_german_english_leakage(std::string_view text);

}  // namespace talmosk::production_harness
