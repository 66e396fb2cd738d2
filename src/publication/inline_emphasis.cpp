#include "publication/inline_emphasis.hpp"

#include <algorithm>
#include <array>

#include "core/unicode.hpp"
#include "publication/markup_text.hpp"

namespace talmosk::publication {
namespace {

constexpr char kItalic = 'i';
constexpr char kBold = 'b';

// A piece of the paragraph: letters, or a run of one mark that may open or
// close emphasis. Marks a run lends to emphasis leave its `count`; what is
// left is written as letters, between the styles it closes and opens.
struct Piece {
  std::string_view letters;
  char mark = 0;  // '*' or '_' for a run of marks
  std::size_t length = 0;
  std::size_t count = 0;
  bool can_open = false;
  bool can_close = false;
  bool in_stack = false;
  // The styles as kItalic and kBold marks, in order (a short string needs no allocation).
  std::string closes;  // before the letters
  std::string opens;   // after the letters
};

bool is_mark(char c) { return c == '*' || c == '_'; }

Piece letters_piece(std::string_view letters) {
  Piece piece;
  piece.letters = letters;
  return piece;
}

// The code point that ends just before `at` (the start reads as white space,
// a broken sequence as a letter).
char32_t code_point_before(std::string_view text, std::size_t at) {
  if (at == 0) return U' ';
  std::size_t start = at - 1;
  while (start > 0 && at - start < 4 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
  char32_t c = 0;
  return utf8_sequence_at(text, start, c) == at - start ? c : U'a';
}

// The code point that starts at `at` (the end reads as white space).
char32_t code_point_at(std::string_view text, std::size_t at) {
  if (at >= text.size()) return U' ';
  char32_t c = 0;
  return utf8_sequence_at(text, at, c) > 0 ? c : U'a';
}

bool is_space(char32_t c) {
  if (c < 0x80) return c == U' ' || c == U'\t' || c == U'\n' || c == U'\r' || c == U'\f' || c == U'\v';
  return core::char_class(c) == core::CharClass::Separator;
}

bool is_punctuation(char32_t c) {
  if (c < 0x80) return (c >= U'!' && c <= U'/') || (c >= U':' && c <= U'@') || (c >= U'[' && c <= U'`') || (c >= U'{' && c <= U'~');
  const core::CharClass group = core::char_class(c);
  return group == core::CharClass::Punctuation || group == core::CharClass::Symbol;
}

// Whether the run between `before` and `after` may open and close emphasis.
void set_flanking(Piece& run, char32_t before, char32_t after) {
  const bool left = !is_space(after) && (!is_punctuation(after) || is_space(before) || is_punctuation(before));
  const bool right = !is_space(before) && (!is_punctuation(before) || is_space(after) || is_punctuation(after));
  if (run.mark == '*') {
    run.can_open = left;
    run.can_close = right;
  } else {
    // An underscore inside a word is a letter.
    run.can_open = left && (!right || is_punctuation(before));
    run.can_close = right && (!left || is_punctuation(after));
  }
}

// The bytes that may start a mark or an escaped mark.
constexpr StopBytes kMarkStops{{'*', '_', '\\'}, 3, false, false};

bool has_marks(std::string_view text) { return find_stop_byte(text, 0, kMarkStops) < text.size(); }

std::vector<Piece> cut_pieces(std::string_view text) {
  std::vector<Piece> pieces;
  std::size_t letters_start = 0;
  auto flush_letters = [&](std::size_t end) {
    if (end > letters_start) pieces.push_back(letters_piece(text.substr(letters_start, end - letters_start)));
  };
  std::size_t at = 0;
  while ((at = find_stop_byte(text, at, kMarkStops)) < text.size()) {
    const char c = text[at];
    if (c == '\\' && at + 1 < text.size() && (is_mark(text[at + 1]) || text[at + 1] == '\\')) {
      flush_letters(at);
      pieces.push_back(letters_piece(text.substr(at + 1, 1)));
      at += 2;
      letters_start = at;
    } else if (is_mark(c)) {
      flush_letters(at);
      std::size_t end = at;
      while (end < text.size() && text[end] == c) ++end;
      Piece run = letters_piece(text.substr(at, end - at));
      run.mark = c;
      run.length = run.count = end - at;
      set_flanking(run, code_point_before(text, at), code_point_at(text, end));
      run.in_stack = run.can_open || run.can_close;
      pieces.push_back(std::move(run));
      at = end;
      letters_start = at;
    } else {
      ++at;
    }
  }
  flush_letters(text.size());
  return pieces;
}

// Pairs openers with closers as Markdown does: the nearest earlier opener of
// the same mark, two marks (bold) when both runs have two, runs in between
// left as letters, and the rule of three for runs that may do both.
void match_runs(std::vector<Piece>& pieces) {
  std::vector<std::size_t> runs;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    if (pieces[i].in_stack) runs.push_back(i);
  }
  // The lowest position worth searching, per mark, closer-may-open and length mod 3.
  std::array<std::size_t, 12> bottom{};
  for (std::size_t c = 0; c < runs.size(); ++c) {
    Piece& closer = pieces[runs[c]];
    if (!closer.can_close) continue;
    while (closer.in_stack) {
      const std::size_t key = (closer.mark == '*' ? 0 : 6) + (closer.can_open ? 3 : 0) + closer.length % 3;
      std::size_t found = c;
      for (std::size_t o = c; o-- > bottom[key];) {
        const Piece& opener = pieces[runs[o]];
        if (!opener.in_stack || opener.mark != closer.mark || !opener.can_open) continue;
        const bool both_ways = closer.can_open || opener.can_close;
        const bool odd = (opener.length + closer.length) % 3 == 0 && (opener.length % 3 != 0 || closer.length % 3 != 0);
        if (both_ways && odd) continue;
        found = o;
        break;
      }
      if (found == c) {
        bottom[key] = c;
        if (!closer.can_open) closer.in_stack = false;
        break;
      }
      Piece& opener = pieces[runs[found]];
      const std::size_t used = opener.count >= 2 && closer.count >= 2 ? 2 : 1;
      const char style = used == 2 ? kBold : kItalic;
      opener.count -= used;
      closer.count -= used;
      opener.opens.insert(opener.opens.begin(), style);
      closer.closes += style;
      for (std::size_t between = found + 1; between < c; ++between) pieces[runs[between]].in_stack = false;
      if (opener.count == 0) opener.in_stack = false;
      if (closer.count == 0) closer.in_stack = false;
    }
  }
}

}  // namespace

std::vector<EmphasisSpan> parse_inline_emphasis(std::string_view paragraph) {
  std::vector<EmphasisSpan> spans;
  if (!has_marks(paragraph)) {
    if (!paragraph.empty()) spans.push_back({std::string(paragraph), false, false});
    return spans;
  }
  std::vector<Piece> pieces = cut_pieces(paragraph);
  match_runs(pieces);
  int italic = 0;
  int bold = 0;
  auto add = [&](std::string_view letters) {
    if (letters.empty()) return;
    const bool is_italic = italic > 0;
    const bool is_bold = bold > 0;
    if (!spans.empty() && spans.back().italic == is_italic && spans.back().bold == is_bold) {
      spans.back().text += letters;
    } else {
      spans.push_back({std::string(letters), is_italic, is_bold});
    }
  };
  for (const Piece& piece : pieces) {
    if (piece.mark == 0) {
      add(piece.letters);
      continue;
    }
    for (char style : piece.closes) --(style == kBold ? bold : italic);
    add(piece.letters.substr(0, piece.count));
    for (char style : piece.opens) ++(style == kBold ? bold : italic);
  }
  return spans;
}

void append_emphasis_markup(std::string& out, std::string_view paragraph) {
  if (!has_marks(paragraph)) {
    append_escaped_markup(out, paragraph);
    return;
  }
  std::vector<Piece> pieces = cut_pieces(paragraph);
  match_runs(pieces);
  // Matched runs never cross, so the tags in each run's order nest properly.
  auto tag = [&](char style, bool closing) {
    out += style == kBold ? (closing ? "</strong>" : "<strong>") : (closing ? "</em>" : "<em>");
  };
  for (const Piece& piece : pieces) {
    if (piece.mark == 0) {
      append_escaped_markup(out, piece.letters);
      continue;
    }
    for (char style : piece.closes) tag(style, true);
    out.append(piece.letters.substr(0, piece.count));
    for (char style : piece.opens) tag(style, false);
  }
}

std::string emphasis_markup(std::string_view paragraph) {
  std::string out;
  out.reserve(paragraph.size() + paragraph.size() / 8);
  append_emphasis_markup(out, paragraph);
  return out;
}

std::string without_emphasis_marks(std::string_view paragraph) {
  std::string out;
  for (const EmphasisSpan& span : parse_inline_emphasis(paragraph)) out += span.text;
  return out;
}

}  // namespace talmosk::publication
