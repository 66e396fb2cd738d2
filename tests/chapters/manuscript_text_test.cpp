/*
 * Table-driven checks of the text helpers that prepare a manuscript for splitting. They cover
 * entity decoding, heading-line cleanup, whitespace normalization, HTML detection and flattening,
 * and dropping setext underlines. Each row pairs an input with its exact output, and the input is
 * printed when a row fails.
 */
#include "chapters/manuscript_text.hpp"

#include <gtest/gtest.h>

namespace talmosk::chapters {
namespace manuscript_text_test {

// Plain C strings, compared with EXPECT_EQ against each helper's `std::string` result.
struct Case {
  const char* input;
  const char* expected;
};

// A reference is replaced only when it is well formed and names a valid code point. Anything else
// stays as written, and the output is never scanned again, so "&amp;lt;" stops at "&lt;".
TEST(DecodeHtmlEntities, DecodesKnownReferencesAndKeepsTheRestAsWritten) {
  const Case cases[] = {
      {"a &amp; b", "a & b"},
      {"&lt;p&gt;", "<p>"},
      {"&quot;x&quot; &apos;y&apos;", "\"x\" 'y'"},
      {"no&nbsp;break", "no break"},  // an ordinary space, not U+00A0
      {"&AMP; &Lt;", "& <"},          // names ignore ASCII case
      {"caf&#233; caf&#xE9; caf&#xe9;", "café café café"},
      {"&#X41;", "&#X41;"},            // only a lower-case x means hexadecimal
      {"&#12ab;", "&#12ab;"},          // hexadecimal letters in a decimal reference
      {"&#xD800;", "&#xD800;"},        // a surrogate is no character
      {"&#x110000;", "&#x110000;"},    // beyond Unicode
      {"&#99999999999;", "&#99999999999;"},  // does not fit 32 bits
      {"&copy; &hellip;", "&copy; &hellip;"},
      {"&amp;lt;", "&lt;"},            // replacements are not scanned again
      {"&#x1F600;", "\U0001F600"},
      {"&amp no semicolon", "&amp no semicolon"},
  };
  for (const Case& c : cases) EXPECT_EQ(decode_html_entities(c.input), c.expected) << c.input;
}

// Markdown marks and surrounding white space are stripped only when what remains reads as a
// chapter heading. "## Prologue", "Just a line" and "Chapters" come back unchanged.
TEST(NormalizeHeadingLine, CleansHeadingsAndLeavesOtherLinesUntouched) {
  const Case cases[] = {
      {"## **Chapter 2: Home**", "Chapter 2: Home"},
      {"# Chapter 1", "Chapter 1"},
      {"   __Episode 3__  ", "Episode 3"},
      {"*Chapter 4*", "Chapter 4"},
      {"###### _第一章 开始_", "第一章 开始"},
      {"  အခန်း ၁", "အခန်း ၁"},
      {"\u3000Chapter 9\u3000", "Chapter 9"},  // ideographic spaces are white space
      {"  Just a line  ", "  Just a line  "},
      {"## Prologue", "## Prologue"},
      {"#Chapter 1", "#Chapter 1"},            // no blank after the mark: not a Markdown heading
      {"**", "**"},
      {"Chapters", "Chapters"},
  };
  for (const Case& c : cases) EXPECT_EQ(normalize_heading_line(c.input), c.expected) << c.input;
}

// CRLF becomes LF, and the whole text is trimmed, NBSP included. Three or more bare line feeds in
// a row collapse to two. Blank lines holding spaces break a run, and a lone '\r' stays.
TEST(NormalizeChapterText, TrimsAndCollapsesOnlyRunsOfBareLineFeeds) {
  const Case cases[] = {
      {"", ""},
      {"  \r\n one\r\ntwo \r\n", "one\ntwo"},
      {"a\n\n\n\n\nb", "a\n\nb"},
      {"a\n \n\n \nb", "a\n \n\n \nb"},
      {"\u00A0text\u00A0", "text"},
      {"lone\rreturn", "lone\rreturn"},
  };
  for (const Case& c : cases) EXPECT_EQ(normalize_chapter_text(c.input), c.expected) << c.input;
}

TEST(HtmlToPlainText, PutsHeadingsOnTheirOwnLinesAndDropsEveryTag) {
  // Tags are recognized regardless of case and attributes. `<pre>` and `<brx>` do not count.
  EXPECT_TRUE(looks_like_html("<P class=x>hi"));
  EXPECT_TRUE(looks_like_html("x<BR>y"));
  EXPECT_FALSE(looks_like_html("a <pre> b &amp; <brx>"));

  const std::string plain = html_to_plain_text(
      "<body><h2 class=\"t\"><b>Chapter&nbsp;1</b></h2><p>Tom &amp; Jerry</p><p>line<br/>break<BR>none</p></body>");
  // Trace: the `h2` opens a new line and ends its line, and each paragraph ends with a blank line.
  // `<br/>` breaks the line, but `<BR>` leaves nothing behind, so "break" and "none" join.
  EXPECT_EQ(plain, "\nChapter 1\nTom & Jerry\n\nline\nbreaknone\n\n");
}

// An underline of '=' or '-' is dropped only under a heading line, and spaces around it are
// allowed. Under "Notes" it stays.
TEST(DropHeadingUnderlines, RemovesTheUnderlineButKeepsTheHeading) {
  EXPECT_EQ(drop_heading_underlines("Chapter 1\n=========\nText"), "Chapter 1\nText");
  EXPECT_EQ(drop_heading_underlines("Episode 2\n  ---  \nText"), "Episode 2\nText");
  EXPECT_EQ(drop_heading_underlines("Notes\n=====\nText"), "Notes\n=====\nText");
}

}  // namespace manuscript_text_test
}  // namespace talmosk::chapters
