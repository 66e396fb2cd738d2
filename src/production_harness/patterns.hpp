// The fixed patterns and word sets of the production output harness.
//
// Every regular expression the checks use is an entry of the data file
// data/patterns.json (one or more labels and one pattern), and the three
// German-leakage word sets are the lists of data/german_words.json; both files
// are compiled into the program. Each is parsed, and every pattern compiled,
// once on first use under a thread-safe one-time initialisation; afterwards
// they are read-only and shared by all threads without a lock. Patterns are
// compiled with `dollar_end_only`, so "^" and "$" (no multi-line mode) match
// only at the ends of the text. A search that hits the engine's match limit
// counts as no match.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <unordered_set>

#include "core/regex.hpp"

namespace talmosk::production_harness {

// The compiled pattern known under `label` (for example "harness word
// regex"). An unknown label, a file that does not parse or a pattern that
// does not compile is a build error: the process stops naming the label.
// Keep the reference in a function-local static at the call site.
const core::Regex& harness_pattern(std::string_view label);

// Number of non-overlapping matches of `pattern` in `text`, left to right.
std::size_t count_matches(const core::Regex& pattern, std::string_view text);

// Whether any of `patterns` finds a match in `text`, tried in order.
bool matches_any_pattern(std::span<const core::Regex* const> patterns, std::string_view text);

struct GermanWordSets {
  std::unordered_set<std::string> german_function_words;   // 254 words
  std::unordered_set<std::string> english_function_words;  // 115 words
  std::unordered_set<std::string> english_news_words;      // 18 words
};

// The three word sets of the English-leakage classifier, lower case.
const GermanWordSets& german_word_sets();

}  // namespace talmosk::production_harness
