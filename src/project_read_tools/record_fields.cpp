/*
 * Reads record members loosely, turning any missing or mistyped member into an empty value, and
 * builds the search form of text. Normalisation takes a byte-only path for pure ASCII text and an
 * ICU path otherwise. Both paths lower-case the text, keep letters and digits, and collapse each
 * run of anything else into one blank, with none at either end. NormalizedTextMatcher lets a
 * caller test many terms against one raw text, normalising it at most once and only when the cheap
 * raw-byte check cannot settle the answer.
 */
#include "project_read_tools/record_fields.hpp"

#include <string.h>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "core/unicode.hpp"

namespace talmosk::project_read_tools {
namespace {

// Shared empty values let list_field and object_field return references that stay valid after the
// call.
const core::Json& empty_array() {
  static const core::Json value = core::Json::array();
  return value;
}

const core::Json& empty_object() {
  static const core::Json value = core::Json::object();
  return value;
}

// Any byte at or above 0x80 belongs to a multi-byte UTF-8 sequence.
bool is_ascii(std::string_view text) {
  for (const char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

// Appends one blank unless the output is empty or already ends in one; the
// caller drops a trailing blank at the end.
void separate(std::string& out) {
  // Consecutive separators collapse: in "a, b" the comma adds a blank after "a" and the space then
  // adds nothing, which gives "a b".
  if (!out.empty() && out.back() != ' ') out.push_back(' ');
}

// Most project text is ASCII: one pass over bytes, no decoding.
std::string normalize_ascii(std::string_view text) {
  // Example: "Hello, World!" becomes "hello world"; the blank left by "!" is popped at the end.
  std::string out;
  out.reserve(text.size());
  for (const char raw : text) {
    char c = raw;
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    const bool kept = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    if (kept) {
      out.push_back(c);
    } else {
      // White space and every other character become a separator alike.
      separate(out);
    }
  }
  if (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

bool is_alphanumeric(UChar32 c) {
  // Letters, and any character with a numeric type (digits, numeric fractions and the like), are
  // word characters.
  return u_hasBinaryProperty(c, UCHAR_ALPHABETIC) || u_getIntPropertyValue(c, UCHAR_NUMERIC_TYPE) != U_NT_NONE;
}

std::string normalize_unicode(std::string_view text) {
  // Full lower-casing can change byte lengths and can map some non-ASCII characters to ASCII
  // letters, so the scan below runs over the lowered copy.
  const std::string lowered = core::to_lower_full(text);
  std::string out;
  out.reserve(lowered.size());
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(lowered.data());
  const auto length = static_cast<std::int32_t>(lowered.size());
  std::int32_t at = 0;
  while (at < length) {
    const std::int32_t start = at;
    UChar32 c = 0;
    // U8_NEXT advances past one sequence and sets c negative for ill-formed bytes, which then
    // become a separator.
    U8_NEXT(bytes, at, length, c);
    if (c >= 0 && is_alphanumeric(c)) {
      // Copies the lowered bytes of this code point as they are, without re-encoding.
      out.append(lowered, static_cast<std::size_t>(start), static_cast<std::size_t>(at - start));
    } else {
      separate(out);
    }
  }
  if (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

// Whether `term` (lower-case ASCII letters and digits) occurs in `text` with
// ASCII letters compared without case.
bool contains_ascii_ignoring_case(std::string_view text, std::string_view term) {
  if (term.empty()) return true;
  if (term.size() > text.size()) return false;
  const auto same = [](char raw, char wanted) {
    // Folds only when the wanted byte is a lower-case letter; digits must match exactly.
    return (wanted >= 'a' && wanted <= 'z') ? static_cast<char>(raw | 0x20) == wanted : raw == wanted;
  };
  const char first = term.front();
  // No underflow: the size check above ensures the term fits in the text.
  const std::size_t last_start = text.size() - term.size();
  for (std::size_t at = 0; at <= last_start; ++at) {
    if (!same(text[at], first)) continue;
    std::size_t k = 1;
    while (k < term.size() && same(text[at + k], term[k])) ++k;
    if (k == term.size()) return true;
  }
  return false;
}

}  // namespace

bool NormalizedTextMatcher::text_is_ascii() {
  // ascii_ caches the answer: -1 means not yet tested, 1 means ASCII, 0 means not.
  if (ascii_ < 0) ascii_ = is_ascii(text_) ? 1 : 0;
  return ascii_ == 1;
}

bool NormalizedTextMatcher::contains(std::string_view term) {
  // A raw-byte hit proves a match. On an ASCII text, a miss is final, since its normalised words
  // are its own lower-cased substrings. A non-ASCII term can never occur in ASCII text. Every
  // other case needs the normalised text.
  if (is_ascii(term)) {
    if (contains_ascii_ignoring_case(text_, term)) return true;
    if (text_is_ascii()) return false;
  } else if (text_is_ascii()) {
    return false;  // the normalised form of ASCII text is ASCII
  }
  // Normalised on first need and kept for later terms.
  if (!normalized_) normalized_ = normalize_search_text(text_);
  return occurs_in(*normalized_, term);
}

std::string_view string_value(const core::Json& value) {
  if (!value.is_string()) return {};
  return value.get_ref<const std::string&>();
}

std::string_view string_field(const core::Json& record, std::string_view key) {
  const core::Json* member = core::find_key(record, key);
  return member ? string_value(*member) : std::string_view();
}

std::string json_string_field(const core::Json& record, std::string_view key) {
  return std::string(string_field(record, key));
}

std::uint64_t count_field(const core::Json& record, std::string_view key) {
  const core::Json* member = core::find_key(record, key);
  if (!member) return 0;
  // Negative integers read as 0, and so do floating-point numbers.
  if (member->is_number_unsigned()) return member->get<std::uint64_t>();
  if (member->is_number_integer()) {
    const auto value = member->get<std::int64_t>();
    return value < 0 ? 0 : static_cast<std::uint64_t>(value);
  }
  return 0;
}

bool flag_field(const core::Json& record, std::string_view key) {
  const core::Json* member = core::find_key(record, key);
  return member && member->is_boolean() && member->get<bool>();
}

const core::Json& list_field(const core::Json& record, std::string_view key) {
  const core::Json* member = core::find_key(record, key);
  return member && member->is_array() ? *member : empty_array();
}

const core::Json& object_field(const core::Json& record, std::string_view key) {
  const core::Json* member = core::find_key(record, key);
  return member && member->is_object() ? *member : empty_object();
}

// Example: "a\r\nb\n" gives "a", "b" and a final empty line, because the text after the last line
// feed is always pushed.
std::vector<std::string_view> text_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t at = 0;
  while (true) {
    const std::size_t end = text.find('\n', at);
    std::string_view line = text.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) return lines;
    at = end + 1;
  }
}

std::string format_labelled_line(std::string_view label, std::string_view value) {
  const std::string_view trimmed = core::trim_white_space(value);
  // A blank value gives empty text so callers can drop the line.
  if (trimmed.empty()) return {};
  std::string line(label);
  line += ": ";
  line += trimmed;
  return line;
}

std::string normalize_search_text(std::string_view text) {
  return is_ascii(text) ? normalize_ascii(text) : normalize_unicode(text);
}

std::vector<std::string> search_terms(std::string_view text) {
  const std::string normalized = normalize_search_text(text);
  std::vector<std::string> terms;
  std::size_t at = 0;
  while (at < normalized.size()) {
    std::size_t end = normalized.find(' ', at);
    if (end == std::string::npos) end = normalized.size();
    // Words shorter than 2 bytes are dropped: "a bc d" gives only "bc", while a single two-byte
    // character such as "é" is kept.
    if (end - at >= 2) terms.emplace_back(normalized.substr(at, end - at));
    at = end + 1;
  }
  return terms;
}

bool occurs_in(std::string_view haystack, std::string_view term) {
  if (term.empty()) return true;
  // Byte search through memmem; a term longer than the haystack is simply not found.
  return memmem(haystack.data(), haystack.size(), term.data(), term.size()) != nullptr;
}

std::string first_characters(std::string_view text, std::size_t count) {
  return std::string(core::prefix_code_points(text, count));
}

}  // namespace talmosk::project_read_tools
