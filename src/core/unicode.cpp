/*
 * UTF-8 helpers built on ICU's byte-level macros and character properties, all working on
 * caller-owned string_views. Two private walkers underpin most of them: next_code_point steps
 * forward and turns ill-formed bytes into U+FFFD, and previous_boundary steps backward. Trimming,
 * splitting, counting, prefixing and decoding all advance through the text with these walkers, so
 * every one of them treats invalid bytes the same way. Only lower-casing and encoding go through
 * ICU's UnicodeString or append macros instead.
 */
#include "core/unicode.hpp"

#include <cstdint>
#include <cstring>

#include <algorithm>
#include <cmath>

// ICU's UTF-8 macros are C and cast the old way at every expansion.
#pragma GCC diagnostic ignored "-Wold-style-cast"

#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/locid.h>
#include <unicode/utf8.h>

namespace talmosk::core {
namespace {

// Walks one code point of `text` at `offset`, advancing it.
UChar32 next_code_point(std::string_view text, std::size_t& offset) {
  // U8_NEXT always moves `index` past at least one byte, even on an ill-formed sequence, so a
  // caller's loop keeps making progress.
  UChar32 code_point = 0;
  auto index = static_cast<int32_t>(offset);
  U8_NEXT(text.data(), index, static_cast<int32_t>(text.size()), code_point);
  offset = static_cast<std::size_t>(index);
  // ICU reports an ill-formed sequence as a negative value; mapping it to U+FFFD lets callers test
  // properties without checking for errors.
  return code_point < 0 ? 0xFFFD : code_point;
}

// Offset where the code point ending at `end` starts.
std::size_t previous_boundary(std::string_view text, std::size_t end, UChar32& code_point) {
  auto index = static_cast<int32_t>(end);
  // Unlike next_code_point, this leaves an ill-formed sequence negative in `code_point`, so the
  // caller must test for that itself.
  U8_PREV(text.data(), 0, index, code_point);
  return static_cast<std::size_t>(index);
}

}  // namespace

bool is_valid_utf8(std::string_view text) {
  std::size_t offset = 0;
  while (offset < text.size()) {
    // Runs of ASCII, most of any text here, are passed eight bytes at a time.
    constexpr std::uint64_t kHighBits = 0x8080808080808080ULL;
    std::uint64_t block = 0;
    // memcpy reads the eight bytes whatever their alignment; the block counts as ASCII only when
    // no byte has its top bit set.
    while (offset + sizeof(block) <= text.size()) {
      std::memcpy(&block, text.data() + offset, sizeof(block));
      // A high bit anywhere stops the fast path, so the ASCII bytes before it in the block are
      // then decoded one at a time below.
      if ((block & kHighBits) != 0) break;
      offset += sizeof(block);
    }
    if (offset >= text.size()) break;
    UChar32 code_point = 0;
    auto index = static_cast<int32_t>(offset);
    U8_NEXT(text.data(), index, static_cast<int32_t>(text.size()), code_point);
    // Any ill-formed sequence, including surrogates and overlong forms, makes U8_NEXT return a
    // negative value, which ends the check.
    if (code_point < 0) return false;
    offset = static_cast<std::size_t>(index);
  }
  return true;
}

std::string trimmed_text(std::string_view text) { return std::string(trim_white_space(text)); }

std::string_view trim_white_space(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::size_t next = begin;
    if (!u_isUWhiteSpace(next_code_point(text, next))) break;
    begin = next;
  }
  std::size_t end = text.size();
  // The trailing loop stops at `begin`, so all-white text such as "  " trims to an empty view at
  // its end rather than crossing the leading cut.
  while (end > begin) {
    UChar32 code_point = 0;
    const std::size_t start = previous_boundary(text, end, code_point);
    if (code_point < 0 || !u_isUWhiteSpace(code_point)) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

bool is_blank(std::string_view text) { return trim_white_space(text).empty(); }

std::vector<std::string_view> split_white_space(std::string_view text) {
  std::vector<std::string_view> pieces;
  std::size_t offset = 0;
  // npos means the walk is between pieces. For " ab  c" the pieces are "ab" and "c", and both are
  // views into `text`, so they live only as long as it does.
  std::size_t piece_start = std::string_view::npos;
  while (offset < text.size()) {
    const std::size_t start = offset;
    const bool white = u_isUWhiteSpace(next_code_point(text, offset));
    if (white && piece_start != std::string_view::npos) {
      pieces.push_back(text.substr(piece_start, start - piece_start));
      piece_start = std::string_view::npos;
    } else if (!white && piece_start == std::string_view::npos) {
      piece_start = start;
    }
  }
  // A piece that runs to the end of the text has no white space after it to close it, so it is
  // closed here.
  if (piece_start != std::string_view::npos) pieces.push_back(text.substr(piece_start));
  return pieces;
}

std::string to_lower_full(std::string_view text) {
  // ASCII text has no special case mappings: its full lower case is the
  // ASCII one, without the round trip through UTF-16 (names are lower-cased
  // by the thousand when a World Bible is searched).
  if (is_ascii(text)) return to_lower_ascii(text);
  icu::UnicodeString unicode =
      icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  // The root locale gives the language-neutral mappings; toLower on a whole string applies
  // contextual rules such as the final sigma.
  unicode.toLower(icu::Locale::getRoot());
  std::string out;
  unicode.toUTF8String(out);
  return out;
}

bool entity_name_mentioned(std::string_view name, std::string_view lowered_text) {
  const std::string needle = to_lower_full(trim_white_space(name));
  // Without the empty check, a blank name would match every text, since find of an empty needle
  // returns 0. Matching is by substring, so "ann" is found inside "joanna".
  return !needle.empty() && lowered_text.find(needle) != std::string_view::npos;
}

std::string to_lower_ascii(std::string_view text) {
  std::string lowered(text);
  for (char& c : lowered) c = to_lower_ascii(c);
  return lowered;
}

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  // The four-iterator form also compares lengths, so "ab" and "abc" are unequal.
  return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                    [](char x, char y) { return to_lower_ascii(x) == to_lower_ascii(y); });
}

bool is_ascii(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

std::size_t code_point_count(std::string_view text) {
  std::size_t count = 0;
  // Each ill-formed sequence counts as one code point, the U+FFFD it decodes to.
  for (std::size_t offset = 0; offset < text.size(); ++count) next_code_point(text, offset);
  return count;
}

std::uint64_t estimate_token_count(std::string_view text) {
  std::size_t total = 0;
  std::size_t wide = 0;
  const std::string_view trimmed = trim_white_space(text);
  for (std::size_t offset = 0; offset < trimmed.size(); ++total) {
    if (next_code_point(trimmed, offset) > 0x7F) ++wide;
  }
  if (total == 0) return 0;
  // For 20 code points with 3 above ASCII, 3 > 3.0 fails and 4 per token gives 5 tokens; with 4
  // above ASCII the rate is 2.2, and 20 / 2.2 = 9.09 rounds up to 10.
  const double per_token = static_cast<double>(wide) > 0.15 * static_cast<double>(total) ? 2.2 : 4.0;
  // The small subtraction keeps a quotient that division leaves a hair above a whole number from
  // being rounded up a step.
  const auto estimate = static_cast<std::uint64_t>(std::ceil(static_cast<double>(total) / per_token - 1e-9));
  return std::max<std::uint64_t>(estimate, 1);
}

std::string_view prefix_bytes_on_boundary(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return text;
  std::size_t end = limit;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

std::string_view prefix_code_points(std::string_view text, std::size_t count) {
  std::size_t offset = 0;
  for (std::size_t taken = 0; taken < count && offset < text.size(); ++taken) next_code_point(text, offset);
  return text.substr(0, offset);
}

bool is_alphabetic(char32_t code_point) {
  return u_hasBinaryProperty(static_cast<UChar32>(code_point), UCHAR_ALPHABETIC) != 0;
}

CharClass char_class(char32_t code_point) {
  const auto mask = U_GET_GC_MASK(static_cast<UChar32>(code_point));
  if (mask & U_GC_L_MASK) return CharClass::Letter;
  if (mask & U_GC_M_MASK) return CharClass::Mark;
  if (mask & U_GC_N_MASK) return CharClass::Number;
  if (mask & U_GC_P_MASK) return CharClass::Punctuation;
  if (mask & U_GC_S_MASK) return CharClass::Symbol;
  if (mask & U_GC_Z_MASK) return CharClass::Separator;
  return CharClass::Other;
}

std::string general_category(char32_t code_point) {
  const char* name = u_getPropertyValueName(UCHAR_GENERAL_CATEGORY,
                                            u_charType(static_cast<UChar32>(code_point)),
                                            U_SHORT_PROPERTY_NAME);
  // The fallback to "Cn" covers the case where ICU has no short name for the category.
  return name ? name : "Cn";
}

bool has_code_point_in_range(std::string_view text, char32_t first, char32_t last) {
  for (std::size_t offset = 0; offset < text.size();) {
    const auto code_point = static_cast<char32_t>(next_code_point(text, offset));
    // Invalid bytes decode to U+FFFD, so a range that contains U+FFFD also matches ill-formed
    // text.
    if (code_point >= first && code_point <= last) return true;
  }
  return false;
}

std::u32string to_code_points(std::string_view text) {
  std::u32string out;
  // Every code point takes at least one byte, so the byte count bounds the result size.
  out.reserve(text.size());
  for (std::size_t offset = 0; offset < text.size();) {
    out.push_back(static_cast<char32_t>(next_code_point(text, offset)));
  }
  return out;
}

std::string from_code_points(std::u32string_view code_points) {
  std::string out;
  out.reserve(code_points.size());
  for (const char32_t code_point : code_points) {
    char buffer[U8_MAX_LENGTH];
    int32_t length = 0;
    UBool error = false;
    U8_APPEND(buffer, length, U8_MAX_LENGTH, static_cast<UChar32>(code_point), error);
    // U8_APPEND flags surrogates and values above U+10FFFF, which become U+FFFD instead.
    if (error) {
      length = 0;
      U8_APPEND_UNSAFE(buffer, length, 0xFFFD);
    }
    out.append(buffer, static_cast<std::size_t>(length));
  }
  return out;
}

}  // namespace talmosk::core
