#include "publication/markup_text.hpp"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <optional>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/unicode.hpp"
#include "provider/client/locale_catalog.hpp"

namespace talmosk::publication {
namespace {

bool is_stop_byte(unsigned char byte, const StopBytes& stops) {
  if (stops.controls && byte < 0x20) return true;
  if (stops.non_ascii && byte >= 0x80) return true;
  for (std::size_t i = 0; i < stops.count; ++i) {
    if (byte == static_cast<unsigned char>(stops.bytes[i])) return true;
  }
  return false;
}

#if defined(__SSE2__)
// One bit per byte of the 16 at `block` that `stops` names.
unsigned stop_mask(const char* block, const StopBytes& stops) {
  const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block));
  __m128i hits = _mm_setzero_si128();
  // A byte is a control when it is its own minimum with 0x1F (unsigned).
  if (stops.controls) hits = _mm_cmpeq_epi8(_mm_min_epu8(bytes, _mm_set1_epi8(0x1F)), bytes);
  for (std::size_t i = 0; i < stops.count; ++i) {
    hits = _mm_or_si128(hits, _mm_cmpeq_epi8(bytes, _mm_set1_epi8(stops.bytes[i])));
  }
  // A byte of 0x80 and above has its top bit set, which is what movemask reads.
  if (stops.non_ascii) hits = _mm_or_si128(hits, bytes);
  return static_cast<unsigned>(_mm_movemask_epi8(hits));
}
#endif

}  // namespace

std::size_t find_stop_byte(std::string_view text, std::size_t from, const StopBytes& stops) {
  std::size_t at = from;
#if defined(__SSE2__)
  for (; at + 16 <= text.size(); at += 16) {
    if (const unsigned mask = stop_mask(text.data() + at, stops); mask != 0) {
      return at + static_cast<std::size_t>(std::countr_zero(mask));
    }
  }
#endif
  for (; at < text.size(); ++at) {
    if (is_stop_byte(static_cast<unsigned char>(text[at]), stops)) return at;
  }
  return text.size();
}

std::size_t utf8_sequence_at(std::string_view text, std::size_t at, char32_t& code_point) {
  const auto lead = static_cast<unsigned char>(text[at]);
  std::size_t length = 0;
  if (lead < 0x80) {
    code_point = lead;
    return 1;
  }
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    code_point = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    code_point = lead & 0x0F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    code_point = lead & 0x07;
  } else {
    return 0;
  }
  if (at + length > text.size()) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    const auto next = static_cast<unsigned char>(text[at + i]);
    if ((next & 0xC0) != 0x80) return 0;
    code_point = (code_point << 6) | (next & 0x3F);
  }
  const bool overlong = (length == 3 && code_point < 0x800) || (length == 4 && code_point < 0x10000);
  const bool surrogate = code_point >= 0xD800 && code_point <= 0xDFFF;
  if (overlong || surrogate || code_point > 0x10FFFF) return 0;
  return length;
}

namespace {

bool is_xml_forbidden(char32_t c) {
  if (c < 0x20) return c != '\t' && c != '\n' && c != '\r';
  return c == 0xFFFE || c == 0xFFFF;
}

// The replacement of an ASCII byte: its entity when escaping, "" for a
// forbidden control, or none to keep it.
template <bool kEscape>
std::optional<std::string_view> ascii_replacement(char c) {
  if constexpr (kEscape) {
    switch (c) {
      case '&': return "&amp;";
      case '<': return "&lt;";
      case '>': return "&gt;";
      case '"': return "&quot;";
      default: break;
    }
  }
  if (is_xml_forbidden(static_cast<unsigned char>(c))) return "";
  return std::nullopt;
}

// Copies runs of bytes that stay as they are in one append each; only the
// bytes that may change (ASCII bytes with a replacement, controls, and
// multi-byte sequences, which are checked) are looked at one by one.
template <bool kEscape>
void append_clean_markup_text(std::string& out, std::string_view text) {
  constexpr StopBytes kStops =
      kEscape ? StopBytes{{'&', '<', '>', '"'}, 4, true, true} : StopBytes{{}, 0, true, true};
  std::size_t run = 0;
  std::size_t at = 0;
  while ((at = find_stop_byte(text, at, kStops)) < text.size()) {
    if (static_cast<unsigned char>(text[at]) < 0x80) {
      if (auto replacement = ascii_replacement<kEscape>(text[at])) {
        out.append(text.substr(run, at - run));
        out.append(*replacement);
        run = ++at;
      } else {
        ++at;
      }
      continue;
    }
    // A script other than Latin is all multi-byte sequences: they are
    // checked here one after another rather than by a scan per sequence.
    while (at < text.size() && static_cast<unsigned char>(text[at]) >= 0x80) {
      char32_t c = 0;
      const std::size_t length = utf8_sequence_at(text, at, c);
      if (length == 0 || is_xml_forbidden(c)) {
        out.append(text.substr(run, at - run));
        at += length == 0 ? 1 : length;
        run = at;
      } else {
        at += length;
      }
    }
  }
  out.append(text.substr(run));
}

bool is_scene_break_part(std::string_view part) {
  // Trailing spaces are allowed; the marks themselves must stand together.
  while (!part.empty() && part.back() == ' ') part.remove_suffix(1);
  constexpr std::string_view kEmDash = "\xE2\x80\x94";
  std::size_t marks = 0;
  for (std::size_t at = 0; at < part.size();) {
    const char c = part[at];
    if (c == '*' || c == '-' || c == '_' || c == '~') {
      ++at;
    } else if (part.substr(at, kEmDash.size()) == kEmDash) {
      at += kEmDash.size();
    } else {
      return false;
    }
    ++marks;
  }
  return marks >= 3;
}

bool is_tag_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_tag_alnum(char c) { return is_tag_letter(c) || (c >= '0' && c <= '9'); }

// A primary language subtag of 2 or 3 letters, then subtags of 1 to 8 letters or digits.
bool is_well_formed_language_tag(std::string_view tag) {
  std::size_t start = 0;
  bool first = true;
  while (start <= tag.size()) {
    const std::size_t end = std::min(tag.find('-', start), tag.size());
    const std::string_view part = tag.substr(start, end - start);
    if (first) {
      if (part.size() < 2 || part.size() > 3) return false;
      for (char c : part) {
        if (!is_tag_letter(c)) return false;
      }
    } else {
      if (part.empty() || part.size() > 8) return false;
      for (char c : part) {
        if (!is_tag_alnum(c)) return false;
      }
    }
    first = false;
    start = end + 1;
  }
  return true;
}

}  // namespace

std::string escape_markup(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 16);
  append_clean_markup_text<true>(out, text);
  return out;
}

void append_escaped_markup(std::string& out, std::string_view text) { append_clean_markup_text<true>(out, text); }

std::string drop_forbidden_code_points(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  append_clean_markup_text<false>(out, text);
  return out;
}

std::string file_slug(std::string_view title, std::string_view fallback) {
  constexpr std::size_t kMaxSlug = 48;
  std::string slug;
  bool pending_dash = false;
  for (char c : title) {
    const char lower = core::to_lower_ascii(c);
    if ((lower >= 'a' && lower <= 'z') || (lower >= '0' && lower <= '9')) {
      if (pending_dash && !slug.empty()) slug += '-';
      pending_dash = false;
      if (slug.size() >= kMaxSlug) break;
      slug += lower;
    } else {
      pending_dash = true;
    }
  }
  while (!slug.empty() && slug.back() == '-') slug.pop_back();
  return slug.empty() ? std::string(fallback) : slug;
}

std::string title_file_slug(std::string_view title, std::string_view fallback) {
  constexpr std::size_t kMaxSlugBytes = 120;
  std::u32string slug;
  bool pending_dash = false;
  for (const char32_t code_point : core::to_code_points(core::to_lower_full(title))) {
    const core::CharClass kind = core::char_class(code_point);
    // A mark belongs to the letter before it; one after a dash stands alone and goes.
    const bool kept = kind == core::CharClass::Letter || kind == core::CharClass::Number ||
                      (kind == core::CharClass::Mark && !pending_dash && !slug.empty());
    if (!kept || code_point == 0xFFFD) {
      pending_dash = true;
      continue;
    }
    if (pending_dash && !slug.empty()) slug += U'-';
    pending_dash = false;
    slug += code_point;
  }
  std::string text = core::from_code_points(slug);
  if (text.size() > kMaxSlugBytes) {
    std::u32string kept = core::to_code_points(core::prefix_bytes_on_boundary(text, kMaxSlugBytes));
    // A cut before a mark takes the letter it sits on with it.
    if (core::char_class(slug[kept.size()]) == core::CharClass::Mark) {
      while (!kept.empty() && core::char_class(kept.back()) == core::CharClass::Mark) kept.pop_back();
      if (!kept.empty()) kept.pop_back();
    }
    text = core::from_code_points(kept);
  }
  while (!text.empty() && text.back() == '-') text.pop_back();
  return text.empty() ? std::string(fallback) : text;
}

std::vector<TextBlock> split_text_blocks(std::string_view text) {
  std::string normalized;
  if (text.find("\r\n") != std::string_view::npos) {
    normalized.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
      if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
      normalized += text[i];
    }
    text = normalized;
  }
  std::vector<TextBlock> blocks;
  auto flush = [&](std::string_view part) {
    const std::string_view trimmed = core::trim_white_space(part);
    if (trimmed.empty()) return;
    if (is_scene_break_part(trimmed)) {
      blocks.push_back({true, {}});
      return;
    }
    std::string paragraph(trimmed);
    // Single line breaks are few: memchr finds them without a look at every byte.
    char* const end = paragraph.data() + paragraph.size();
    for (char* at = paragraph.data(); (at = static_cast<char*>(std::memchr(at, '\n', static_cast<std::size_t>(end - at)))) != nullptr; ++at) {
      *at = ' ';
    }
    blocks.push_back({false, std::move(paragraph)});
  };
  std::size_t start = 0;
  while (start <= text.size()) {
    const std::size_t gap = text.find("\n\n", start);
    if (gap == std::string_view::npos) {
      flush(text.substr(start));
      break;
    }
    flush(text.substr(start, gap - start));
    start = text.find_first_not_of('\n', gap);
    if (start == std::string_view::npos) break;
  }
  return blocks;
}

std::string language_tag(std::string_view language) {
  const std::string_view wanted = core::trim_white_space(language);
  if (wanted.empty()) return "und";
  for (const provider::LocalePair& pair : provider::kBuiltinLocalePairs) {
    for (auto [label, code] : {std::pair{pair.target_label, pair.target_code},
                               std::pair{pair.source_label, pair.source_code}}) {
      if (core::equals_ignoring_ascii_case(wanted, label) || provider::locale_code_matches(code, wanted)) {
        // The table writes Burmese "mm"; its language tag is "my".
        return code == "mm" ? "my" : core::to_lower_ascii(code);
      }
    }
  }
  if (is_well_formed_language_tag(wanted)) return core::to_lower_ascii(wanted);
  return "und";
}

}  // namespace talmosk::publication
