// The text passes that prepare a manuscript for cutting into chapters: HTML
// to plain text, character references, heading-line clean-up and chapter
// text clean-up.
//
// Every function is pure, works on UTF-8 text, counts lengths in bytes and
// trims Unicode White_Space. The patterns are compiled once, on first use;
// all functions are safe to call from any thread.
#pragma once

#include <string>
#include <string_view>

namespace talmosk::chapters {

// Replaces every character reference `&name;`, `&#digits;` or `&#xhex;`,
// left to right, without rescanning what it put in. Named references are
// gt, lt, amp, apos, quot and nbsp (an ordinary space), their names compared
// ignoring ASCII case; any other name, a number that does not fit 32 bits or
// a code that is no Unicode scalar value stays exactly as written.
std::string decode_html_entities(std::string_view text);

// Plain text out of an HTML manuscript: headings on lines of their own,
// `<br>` forms (lower case only) as line feeds, closed blocks as blank
// lines, every tag removed and references decoded. The caller decides
// whether the text is HTML (see looks_like_html).
std::string html_to_plain_text(std::string_view text);

// True when the text holds an opening html, body, article, section, h1-h6,
// p, div or br tag, in any case.
bool looks_like_html(std::string_view text);

// Drops the line of `=` or `-` under a chapter heading, keeping the heading.
std::string drop_heading_underlines(std::string_view text);

// A line that reads as a chapter heading once its indentation, Markdown
// heading marks and one pair of emphasis marks are gone comes back in that
// plain form; every other line comes back exactly as given.
std::string normalize_heading_line(std::string_view line);

// CRLF becomes LF, the text is trimmed, and runs of three or more line feeds
// shrink to two. Blank lines holding spaces are not collapsed.
std::string normalize_chapter_text(std::string_view text);

// Every CRLF pair replaced by LF; lone carriage returns stay.
std::string crlf_to_lf(std::string_view text);

}  // namespace talmosk::chapters
