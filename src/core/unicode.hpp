// Unicode text helpers over ICU, for UTF-8 std::string data.
//
// Every text rule of the system counts in Unicode, never in ASCII: trimming
// uses the White_Space property, lower-casing is the full (context-aware)
// mapping, lengths are code points. Invalid UTF-8 sequences are treated as
// U+FFFD where a helper must walk them. All functions are pure and thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace talmosk::core {

// True when `text` is well-formed UTF-8 (no surrogates, no overlongs).
bool is_valid_utf8(std::string_view text);

// `text` without leading and trailing White_Space code points.
std::string_view trim_white_space(std::string_view text);

// A copy of trim_white_space(text).
std::string trimmed_text(std::string_view text);

// True when `text` holds only White_Space code points (or nothing).
bool is_blank(std::string_view text);

// The non-empty runs of `text` between White_Space code points, in order.
std::vector<std::string_view> split_white_space(std::string_view text);

// Full Unicode lower-casing, language-neutral (final sigma included).
std::string to_lower_full(std::string_view text);

// True when `name`, trimmed and fully lower-cased, is not empty and occurs in
// `lowered_text`, a text the caller lower-cased once with to_lower_full: the
// test of whether a world entity's name or alias is mentioned in a chapter.
bool entity_name_mentioned(std::string_view name, std::string_view lowered_text);

// Lower-cases the ASCII letters A-Z only, leaving every other byte as it is:
// for protocol words (host names, roles, markers) compared byte for byte.
constexpr char to_lower_ascii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
std::string to_lower_ascii(std::string_view text);

// Equal once ASCII letters are lower-cased.
bool equals_ignoring_ascii_case(std::string_view a, std::string_view b);

// Whether every byte of `text` is ASCII (below 0x80).
bool is_ascii(std::string_view text);

// Number of code points in `text`.
std::size_t code_point_count(std::string_view text);

// The studio's estimate of the tokens a text takes in a model's window: over
// the trimmed text, 2.2 code points per token when more than 15 per cent of
// them lie above ASCII, else 4; rounded up; 0 for blank text, else at least 1.
// The page plans its segments by the same rule.
std::uint64_t estimate_token_count(std::string_view text);

// The first `count` code points of `text` (all of it when shorter).
std::string_view prefix_code_points(std::string_view text, std::size_t count);

// The longest prefix of `text` of at most `limit` bytes that ends on a
// character boundary: a cut inside a character moves back before it.
std::string_view prefix_bytes_on_boundary(std::string_view text, std::size_t limit);

// General categories, grouped the way the studio's checks ask for them.
enum class CharClass : std::uint8_t {
  Letter,       // L*
  Mark,         // M*
  Number,       // N*
  Punctuation,  // P*
  Symbol,       // S*
  Separator,    // Z*
  Other,        // C*
};

// The general category group of one code point.
CharClass char_class(char32_t code_point);

// Whether one code point has the Unicode Alphabetic property (letters, letter
// numbers and the vowel signs and other marks that spell words, such as
// Burmese and Thai vowel signs).
bool is_alphabetic(char32_t code_point);

// ICU's two-letter general category name of one code point ("Lu", "Mn", ...).
std::string general_category(char32_t code_point);

// Whether a code point of `text` lies from `first` to `last` inclusive
// (invalid bytes count as U+FFFD); stops at the first one.
bool has_code_point_in_range(std::string_view text, char32_t first, char32_t last);

// Decodes `text` into code points (invalid bytes become U+FFFD).
std::u32string to_code_points(std::string_view text);

// Encodes code points as UTF-8.
std::string from_code_points(std::u32string_view code_points);

}  // namespace talmosk::core
