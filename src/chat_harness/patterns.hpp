// The pattern catalogue of the chat reply harness.
//
// Every fixed regular expression of the harness (the response checks, the
// intent tests, proposal capture and its display clean-up) is an entry of the
// data file patterns.json: one or more names, the module it serves, and one
// pattern or an ordered list of patterns. The whole catalogue is parsed and
// compiled once, on first use, under a thread-safe one-time initialisation,
// and then shared read-only by every thread. Patterns are compiled with
// `dollar_end_only`, so "$" without "(?m)" matches only at the end of the
// text; a search that hits the engine's match limit counts as no match.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

#include "core/regex.hpp"

namespace talmosk::chat_harness {

// One catalogue entry: its patterns in list order.
class PatternList {
 public:
  explicit PatternList(std::vector<core::Regex> patterns) : patterns_(std::move(patterns)) {}

  // Whether any pattern matches anywhere in `text`, tried in list order.
  bool matches(std::string_view text) const;
  // The position of the first pattern (in list order) that matches.
  std::optional<std::size_t> first_match(std::string_view text) const;
  const std::vector<core::Regex>& patterns() const { return patterns_; }
  // The entry's only (or first) pattern.
  const core::Regex& single() const { return patterns_.front(); }

 private:
  std::vector<core::Regex> patterns_;
};

// The entry of that name. An unknown name, a catalogue that does not parse or
// a pattern that does not compile is a build error: the process stops with
// the entry's name, ": " and the error.
const PatternList& chat_pattern(std::string_view name);

}  // namespace talmosk::chat_harness
