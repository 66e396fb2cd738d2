// Loose reading of project and operational records, and the search text.
//
// The read tools never refuse a record: a member that is missing, null or of
// another JSON type reads as empty text, 0, false or an empty list. Search
// matching works on normalised text (full lower-casing, every character that
// is neither Unicode Alphabetic, Numeric nor white space turned into a blank,
// white space runs collapsed to one blank) and a term "occurs" when its bytes
// are a substring of the normalised text: 'cat' occurs in 'concatenate'.
//
// Pure functions; safe from any thread. The views answered point into the
// record passed in and live as long as it does.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "core/text_join.hpp"

namespace talmosk::project_read_tools {

// The string member under `key`, untrimmed; empty when missing or not a string
// (also when `record` is not an object).
std::string_view string_field(const core::Json& record, std::string_view key);
std::string json_string_field(const core::Json& record, std::string_view key);

// A non-negative integer member written without fraction or exponent; else 0.
std::uint64_t count_field(const core::Json& record, std::string_view key);

// True only for the JSON value true.
bool flag_field(const core::Json& record, std::string_view key);

// The member when it is an array (else a shared empty array) or an object
// (else a shared empty object).
const core::Json& list_field(const core::Json& record, std::string_view key);
const core::Json& object_field(const core::Json& record, std::string_view key);

// A JSON value read as text: the string, or empty for any other type.
std::string_view string_value(const core::Json& value);

// The lines of `text` split at each line feed, a carriage return before it
// dropped; views into `text`. Empty text gives one empty line.
std::vector<std::string_view> text_lines(std::string_view text);

// "<label>: <trimmed value>", or empty text when the value is blank.
std::string format_labelled_line(std::string_view label, std::string_view value);

// The search form of `text` (see above). No blank at either end.
std::string normalize_search_text(std::string_view text);

// The words of the normalised text whose UTF-8 form is at least 2 bytes long,
// in order, duplicates kept.
std::vector<std::string> search_terms(std::string_view text);

// Whether `term` occurs (as bytes) in `haystack`; an empty term occurs.
bool occurs_in(std::string_view haystack, std::string_view term);

// One raw text searched as if it were normalised: `contains(term)` answers
// occurs_in(normalize_search_text(text), term) for a normalised term without
// blanks (a search term). An ASCII term found case-insensitively in the raw
// bytes lies inside one word and so occurs in the normalised form too; only
// when it is not found, and the text is not pure ASCII, is the text
// normalised (once) and searched again. Borrows `text` for its own life.
class NormalizedTextMatcher {
 public:
  explicit NormalizedTextMatcher(std::string_view text) : text_(text) {}
  bool contains(std::string_view term);

 private:
  bool text_is_ascii();
  std::string_view text_;
  int ascii_ = -1;  // unknown until needed
  std::optional<std::string> normalized_;
};

// The first `count` characters (Unicode scalar values) of `text`.
std::string first_characters(std::string_view text, std::size_t count);

using core::join_texts;

}  // namespace talmosk::project_read_tools
