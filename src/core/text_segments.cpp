/*
 * Splits UTF-8 text into word segments, and counts or cuts grapheme clusters. Word splitting
 * decodes one WordChar per code point with its ICU word-break value. It asks WordBreaks before
 * each character whether the rules WB3 to WB999 place a boundary there, and cuts the text at those
 * byte offsets. The grapheme functions convert the text to UTF-16 and run ICU's root-locale
 * character break iterator over it.
 */
#include "core/text_segments.hpp"

#include <unicode/brkiter.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <memory>

namespace talmosk::core {
namespace {

struct WordChar {
  std::size_t begin;  // byte offset
  int wb;             // UWordBreakValues
  bool pictographic;
};

// Ill-formed bytes decode as U+FFFD and are still consumed, so every byte belongs to some
// character and the offsets stay exact.
std::vector<WordChar> word_chars(std::string_view text) {
  std::vector<WordChar> chars;
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<std::int32_t>(text.size());
  std::int32_t offset = 0;
  while (offset < length) {
    const std::int32_t begin = offset;
    UChar32 c = 0;
    U8_NEXT_OR_FFFD(bytes, offset, length, c);
    chars.push_back({static_cast<std::size_t>(begin), u_getIntPropertyValue(c, UCHAR_WORD_BREAK),
                     u_hasBinaryProperty(c, UCHAR_EXTENDED_PICTOGRAPHIC) != 0});
  }
  return chars;
}

// Extend, Format and ZWJ attach to the character before them under WB4, so the rules from WB5 on
// look past them.
bool wb_ignorable(int wb) { return wb == U_WB_EXTEND || wb == U_WB_FORMAT || wb == U_WB_ZWJ; }
bool wb_newline(int wb) { return wb == U_WB_NEWLINE || wb == U_WB_CR || wb == U_WB_LF; }
bool wb_ahletter(int wb) { return wb == U_WB_ALETTER || wb == U_WB_HEBREW_LETTER; }
bool wb_midletter_q(int wb) { return wb == U_WB_MIDLETTER || wb == U_WB_MIDNUMLET || wb == U_WB_SINGLE_QUOTE; }
bool wb_midnum_q(int wb) { return wb == U_WB_MIDNUM || wb == U_WB_MIDNUMLET || wb == U_WB_SINGLE_QUOTE; }

// The word-rule view of the text: the characters left after the ignorable
// ones attach to what precedes them.
class WordBreaks {
 public:
  explicit WordBreaks(std::vector<WordChar> chars) : chars_(std::move(chars)) {}

  // Whether a boundary lies before character `i` (0 < i < size).
  bool breaks_before(std::size_t i) const {
    const int before = chars_[i - 1].wb;
    const int after = chars_[i].wb;
    if (before == U_WB_CR && after == U_WB_LF) return false;               // WB3
    if (wb_newline(before) || wb_newline(after)) return true;              // WB3a, WB3b
    if (before == U_WB_ZWJ && chars_[i].pictographic) return false;        // WB3c
    if (before == U_WB_WSEGSPACE && after == U_WB_WSEGSPACE) return false;  // WB3d
    if (wb_ignorable(after)) return false;                                  // WB4
    // a is the base that the characters before i attach to, a0 the base before it, and c the base
    // after i. A missing neighbour is -1, which matches no class, so rules needing it do not
    // apply.
    const long p1 = previous_base(static_cast<long>(i) - 1);
    if (p1 < 0) return true;
    const long p2 = previous_base(p1 - 1);
    const long n2 = next_base(i + 1);
    const int a = chars_[p1].wb;
    const int b = after;
    const int a0 = p2 >= 0 ? chars_[p2].wb : -1;
    const int c = n2 >= 0 ? chars_[n2].wb : -1;
    if (wb_ahletter(a) && wb_ahletter(b)) return false;                                      // WB5
    if (wb_ahletter(a) && wb_midletter_q(b) && wb_ahletter(c)) return false;                 // WB6
    if (wb_ahletter(a0) && wb_midletter_q(a) && wb_ahletter(b)) return false;                // WB7
    if (a == U_WB_HEBREW_LETTER && b == U_WB_SINGLE_QUOTE) return false;                     // WB7a
    if (a == U_WB_HEBREW_LETTER && b == U_WB_DOUBLE_QUOTE && c == U_WB_HEBREW_LETTER) return false;  // WB7b
    if (a0 == U_WB_HEBREW_LETTER && a == U_WB_DOUBLE_QUOTE && b == U_WB_HEBREW_LETTER) return false;  // WB7c
    if (a == U_WB_NUMERIC && b == U_WB_NUMERIC) return false;                                // WB8
    if (wb_ahletter(a) && b == U_WB_NUMERIC) return false;                                   // WB9
    if (a == U_WB_NUMERIC && wb_ahletter(b)) return false;                                   // WB10
    if (a0 == U_WB_NUMERIC && wb_midnum_q(a) && b == U_WB_NUMERIC) return false;             // WB11
    if (a == U_WB_NUMERIC && wb_midnum_q(b) && c == U_WB_NUMERIC) return false;              // WB12
    if (a == U_WB_KATAKANA && b == U_WB_KATAKANA) return false;                              // WB13
    if ((wb_ahletter(a) || a == U_WB_NUMERIC || a == U_WB_KATAKANA || a == U_WB_EXTENDNUMLET) &&
        b == U_WB_EXTENDNUMLET) {
      return false;  // WB13a
    }
    if (a == U_WB_EXTENDNUMLET && (wb_ahletter(b) || b == U_WB_NUMERIC || b == U_WB_KATAKANA)) return false;  // WB13b
    if (a == U_WB_REGIONAL_INDICATOR && b == U_WB_REGIONAL_INDICATOR) {
      // With the count of indicators ending at a, an odd count means i completes a pair and an
      // even count means it starts one. For three indicators, the test before the third sees 2 and
      // breaks, while the test before the second sees 1 and does not.
      return regional_indicators_ending_at(p1) % 2 == 0;  // WB15, WB16
    }
    return true;  // WB999
  }

 private:
  // The last character at or before `i` that is not attached to its
  // predecessor by WB4; -1 when none.
  long previous_base(long i) const {
    while (i >= 0) {
      // The walk stops at the first character or at one right after a newline, because WB4
      // attaches nothing to a newline.
      if (!wb_ignorable(chars_[i].wb) || i == 0 || wb_newline(chars_[i - 1].wb)) return i;
      --i;
    }
    return -1;
  }
  long next_base(std::size_t i) const {
    while (i < chars_.size() && wb_ignorable(chars_[i].wb)) ++i;
    return i < chars_.size() ? static_cast<long>(i) : -1;
  }
  std::size_t regional_indicators_ending_at(long i) const {
    std::size_t count = 0;
    while (i >= 0 && chars_[i].wb == U_WB_REGIONAL_INDICATOR) {
      ++count;
      i = previous_base(i - 1);
    }
    return count;
  }

  std::vector<WordChar> chars_;
};

}  // namespace

// Only positions between characters are tested, since the ends of the text always bound a segment.
// The segments concatenate to exactly the input, and empty text gives none.
std::vector<std::string> split_default_words(std::string_view text) {
  std::vector<WordChar> chars = word_chars(text);
  std::vector<std::size_t> starts;
  {
    // WordBreaks takes a copy because `chars` is still read for the offsets.
    const WordBreaks breaks(chars);
    for (std::size_t i = 1; i < chars.size(); ++i) {
      if (breaks.breaks_before(i)) starts.push_back(chars[i].begin);
    }
  }
  std::vector<std::string> segments;
  std::size_t begin = 0;
  for (const std::size_t start : starts) {
    segments.emplace_back(text.substr(begin, start - begin));
    begin = start;
  }
  if (begin < text.size()) segments.emplace_back(text.substr(begin));
  return segments;
}

namespace {

// Calls `on_boundary(utf16_offset)` for each grapheme boundary after the
// start; stops when it returns false.
template <class OnBoundary>
void walk_graphemes(const icu::UnicodeString& text, OnBoundary on_boundary) {
  UErrorCode status = U_ZERO_ERROR;
  // If the iterator cannot be created, the callback never runs, so the count is 0 and the prefix
  // is empty.
  std::unique_ptr<icu::BreakIterator> iterator(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
  if (U_FAILURE(status) || !iterator) return;
  iterator->setText(text);
  iterator->first();
  // next() after first() yields the end of each cluster in turn, so the callback runs once per
  // cluster.
  for (std::int32_t at = iterator->next(); at != icu::BreakIterator::DONE; at = iterator->next()) {
    if (!on_boundary(at)) return;
  }
}

}  // namespace

std::size_t grapheme_cluster_count(std::string_view text) {
  const icu::UnicodeString unicode = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
  std::size_t count = 0;
  walk_graphemes(unicode, [&](std::int32_t) {
    ++count;
    return true;
  });
  return count;
}

// Example: "e", U+0301 and "x" with count 1: the first boundary is UTF-16 offset 2, so the prefix
// is the three bytes of e and its accent. A count of 0 gives "", and a count past the total gives
// the whole text.
std::string prefix_grapheme_clusters(std::string_view text, std::size_t count) {
  const icu::UnicodeString unicode = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
  std::int32_t end = 0;
  std::size_t seen = 0;
  if (count > 0) {
    walk_graphemes(unicode, [&](std::int32_t at) {
      end = at;
      return ++seen < count;
    });
  }
  std::string prefix;
  unicode.tempSubString(0, end).toUTF8String(prefix);
  return prefix;
}

}  // namespace talmosk::core
