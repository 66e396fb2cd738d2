/*
 * Implements the manuscript text passes with regexes compiled once into function-local statics.
 * Character references go through one regex whose body is sent to a six-name table or a numeric
 * parser, and a body that neither accepts is put back as matched. html_to_plain_text runs in a
 * fixed order, and the heading-line helpers strip indentation, Markdown marks and one emphasis
 * pair before testing a line against the built-in chapter words.
 */
#include "chapters/manuscript_text.hpp"

#include <array>
#include <charconv>
#include <cstdint>
#include <optional>

#include "core/regex.hpp"
#include "core/unicode.hpp"

namespace talmosk::chapters {

namespace {

using core::Regex;

const Regex& entity_regex() {
  // '&#12ab;' matches but fails the decimal parse and stays as written; '&#X41;', with an
  // upper-case X, does not match at all.
  static const Regex regex = Regex::must_compile(R"(&(#x?[0-9a-fA-F]+|[a-zA-Z]+);)");
  return regex;
}

struct NamedReference {
  std::string_view name;
  std::string_view text;
};

constexpr std::array<NamedReference, 6> kNamedReferences{{
    {"gt", ">"},
    {"lt", "<"},
    {"amp", "&"},
    {"apos", "'"},
    {"nbsp", " "},  // an ordinary space on purpose: chapter text is plain text
    {"quot", "\""},
}};

std::optional<std::string> named_reference(std::string_view name) {
  const std::string lower = core::to_lower_ascii(name);
  for (const NamedReference& reference : kNamedReferences) {
    if (reference.name == lower) return std::string(reference.text);
  }
  return std::nullopt;
}

// `digits` in `base` as a Unicode scalar value, or none.
std::optional<std::string> numeric_reference(std::string_view digits, int base) {
  // from_chars must consume every digit and fit in 32 bits; surrogates and values above U+10FFFF
  // are refused. '&#65;' and '&#x41;' both give 'A'.
  std::uint32_t code = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), code, base);
  if (error != std::errc{} || end != digits.data() + digits.size()) return std::nullopt;
  if ((code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF) return std::nullopt;
  return core::from_code_points(std::u32string(1, static_cast<char32_t>(code)));
}

std::optional<std::string> decode_reference(std::string_view body) {
  if (!body.starts_with('#')) return named_reference(body);
  if (body.starts_with("#x")) return numeric_reference(body.substr(2), 16);
  return numeric_reference(body.substr(1), 10);
}

// Replaces non-overlapping occurrences left to right and resumes after each replaced occurrence,
// so inserted text is never searched again: replacing '\r\n' in 'a\r\r\nb' gives 'a\r\nb'.
std::string replace_literal(std::string_view text, std::string_view from, std::string_view to) {
  std::string out;
  out.reserve(text.size());
  std::size_t copied = 0;
  for (std::size_t at = text.find(from); at != std::string_view::npos; at = text.find(from, copied)) {
    out.append(text.substr(copied, at - copied));
    out.append(to);
    copied = at + from.size();
  }
  out.append(text.substr(copied));
  return out;
}

const Regex& tag_strip_regex() {
  static const Regex regex = Regex::must_compile("<[^>]+>");
  return regex;
}

// Trimmed again after decoding because a reference at either edge can decode to a space:
// '&nbsp;Chapter 1' becomes 'Chapter 1'.
std::string heading_tag_text(std::string_view inner_html) {
  const std::string stripped = tag_strip_regex().replace_all(inner_html, "");
  const std::string decoded = decode_html_entities(core::trim_white_space(stripped));
  return std::string(core::trim_white_space(decoded));
}

// Removes the first byte and the last byte `count` times when the candidate
// is wrapped in that emphasis mark.
std::string_view strip_emphasis(std::string_view candidate) {
  // Only one pair goes, doubled marks first: '**Chapter 1**' gives 'Chapter 1' and '***x***' gives
  // '*x*'. A double pair needs more than four bytes, so '****' falls to the single test and gives
  // '**'; mixed marks such as '_x*' stay.
  const auto wrapped = [candidate](std::string_view mark) {
    return candidate.starts_with(mark) && candidate.ends_with(mark);
  };
  if (candidate.size() > 4 && (wrapped("**") || wrapped("__"))) {
    return candidate.substr(2, candidate.size() - 4);
  }
  if (candidate.size() >= 3 && (wrapped("_") || wrapped("*"))) {
    return candidate.substr(1, candidate.size() - 2);
  }
  return candidate;
}

}  // namespace

std::string decode_html_entities(std::string_view text) {
  return entity_regex().replace_all(text, [text](const core::RegexMatch& match) {
    const auto decoded = decode_reference(match.group(text, 1));
    return decoded ? *decoded : std::string(match.group(text, 0));
  });
}

bool looks_like_html(std::string_view text) {
  static const Regex regex = Regex::must_compile(R"((?i)<(?:html|body|article|section|h[1-6]|p|div|br)\b)");
  return regex.is_match(text);
}

std::string html_to_plain_text(std::string_view text) {
  static const Regex heading_tag = Regex::must_compile(R"((?i)<h[1-6]\b[^>]*>([\s\S]*?)</h[1-6]>)");
  static const Regex block_close = Regex::must_compile(R"((?i)</(?:p|div|article|section|li)>)");
  std::string plain = heading_tag.replace_all(text, [text](const core::RegexMatch& match) {
    return "\n" + heading_tag_text(match.group(text, 1)) + "\n";
  });
  // Only these exact spellings break the line; other forms of the tag fall
  // to the tag strip below and vanish without a break.
  for (std::string_view tag : {"<br/>", "<br />", "<br>"}) plain = replace_literal(plain, tag, "\n");
  // Closing blocks and <br> forms become line feeds before the tag strip, which would otherwise
  // drop them without a break; references are decoded last, so '&lt;p&gt;' ends as the text '<p>'
  // instead of being stripped.
  plain = block_close.replace_all(plain, "\n\n");
  plain = tag_strip_regex().replace_all(plain, "");
  return decode_html_entities(plain);
}

std::string drop_heading_underlines(std::string_view text) {
  // Only the built-in chapter words are known here, so an underline under a heading that only a
  // user's pattern matches stays. Group 1 keeps the heading and its indentation: 'Chapter
  // 1\n=====' becomes 'Chapter 1'.
  static const Regex underline = Regex::must_compile(
      R"((?im)^(\s*(?:Chapter\s+\S+[^\n]*|Episode\s+\S+[^\n]*|第.+[章节][^\n]*|အခန်း\s*\S+[^\n]*))\n\s*(?:=+|-+)\s*$)");
  return underline.replace_all(text, [text](const core::RegexMatch& match) {
    return std::string(match.group(text, 1));
  });
}

std::string normalize_heading_line(std::string_view line) {
  static const Regex markdown_heading = Regex::must_compile(R"(^#{1,6}\s+)");
  static const Regex plain_heading = Regex::must_compile(
      R"((?i)^(?:Chapter\s+\S+.*|Episode\s+\S+.*|第.+[章节].*|အခန်း\s*\S+.*)$)");
  std::string_view trimmed = core::trim_white_space(line);
  std::string unmarked(trimmed);
  if (auto mark = markdown_heading.find(trimmed)) unmarked.erase(mark->begin(), mark->end() - mark->begin());
  const std::string_view candidate = core::trim_white_space(strip_emphasis(core::trim_white_space(unmarked)));
  // '  **Chapter 2: Rain**' comes back as 'Chapter 2: Rain', while '# Notes' fails the test and
  // comes back with its indentation and '#'.
  if (plain_heading.is_match(candidate)) return std::string(candidate);
  return std::string(line);
}

std::string crlf_to_lf(std::string_view text) { return replace_literal(text, "\r\n", "\n"); }

std::string normalize_chapter_text(std::string_view text) {
  static const Regex spacing = Regex::must_compile(R"(\n{3,})");
  if (text.empty()) return {};
  const std::string unix_lines = crlf_to_lf(text);
  const std::string collapsed = spacing.replace_all(core::trim_white_space(unix_lines), "\n\n");
  return std::string(core::trim_white_space(collapsed));
}

}  // namespace talmosk::chapters
