// Inline emphasis of a paragraph written with Markdown's marks (`*x*` and
// `_x_` italic, `**x**` and `__x__` bold), read for the exported formats that
// show italics (EPUB, DOCX, HTML). The chapter text itself keeps its marks.
//
// The marks follow Markdown's flanking rules, so plain text reads as it
// stands: a mark with white space on both sides ("5 * 3") and an underscore
// inside a word ("snake_case") are letters, and an unmatched mark stays as
// written. A backslash before `*`, `_` or `\` makes that character a letter.
// Pure functions; safe from any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace talmosk::publication {

// A run of the paragraph's letters with one style; marks are not in `text`.
struct EmphasisSpan {
  std::string text;
  bool italic = false;
  bool bold = false;
  bool operator==(const EmphasisSpan&) const = default;
};

// The paragraph as styled runs in order; adjacent runs differ in style, and
// a paragraph without marks is one plain run. Empty text gives no runs.
std::vector<EmphasisSpan> parse_inline_emphasis(std::string_view paragraph);

// The paragraph as HTML or XHTML text: each run escaped with escape_markup,
// italics in <em> and bold in <strong>, properly nested.
std::string emphasis_markup(std::string_view paragraph);

// emphasis_markup(paragraph) appended to `out`.
void append_emphasis_markup(std::string& out, std::string_view paragraph);

// The paragraph with its marks read and dropped (a title shows no marks).
std::string without_emphasis_marks(std::string_view paragraph);

}  // namespace talmosk::publication
