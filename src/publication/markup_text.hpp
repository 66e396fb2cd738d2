// Texts made safe for the exported files: XML and HTML escaping that also
// drops what XML forbids, file-name slugs, chapter blocks and language tags.
// Pure functions; safe from any thread.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace talmosk::publication {

// The bytes a scan over a text stops at: up to four ASCII bytes, and when
// asked every control byte (below 0x20) and every byte of a multi-byte UTF-8
// sequence (0x80 and above).
struct StopBytes {
  std::array<char, 4> bytes{};
  std::size_t count = 0;  // how many of `bytes` are used
  bool controls = false;
  bool non_ascii = false;
};

// The position of the first byte at or after `from` that `stops` names, or
// text.size() when there is none. Looks at sixteen bytes at a time, so the
// long runs of plain letters in a book cost little.
std::size_t find_stop_byte(std::string_view text, std::size_t from, const StopBytes& stops);

// The length of the well-formed UTF-8 sequence at `at` and its code point,
// or 0 for a byte that starts none (`code_point` is then unspecified).
std::size_t utf8_sequence_at(std::string_view text, std::size_t at, char32_t& code_point);

// `text` with the code points XML 1.0 forbids dropped (controls other than
// tab, line feed and carriage return; U+FFFE, U+FFFF; bytes that are not
// UTF-8) and &, <, > and " escaped as &amp; &lt; &gt; &quot;. Safe in XML
// and HTML text and in double-quoted attributes.
std::string escape_markup(std::string_view text);

// escape_markup(text) appended to `out`.
void append_escaped_markup(std::string& out, std::string_view text);

// `text` with only the forbidden code points dropped (for JSON and Markdown).
std::string drop_forbidden_code_points(std::string_view text);

// A lower-case ASCII slug of letters and digits joined by "-", at most 48
// bytes; `fallback` when nothing is left (a title in another script). Names
// inside a container and a site, which links and readers must find as typed.
std::string file_slug(std::string_view title, std::string_view fallback);

// The slug of a book's own file name, in the title's own letters: runs of
// letters (with their marks) and digits of any script, fully lower-cased,
// joined by "-", at most 120 bytes cut before a character and never between
// a letter and its marks ("Ærø Öl" gives "ærø-öl", "Роман" gives "роман");
// `fallback` when nothing is left. An ASCII title gives what file_slug gives
// when it fits in 48 bytes.
std::string title_file_slug(std::string_view title, std::string_view fallback);

// One block of a chapter text: a paragraph, or a scene break.
struct TextBlock {
  bool scene_break = false;
  std::string text;  // the paragraph with single line breaks turned into spaces
};

// The text (CRLF read as LF) split at every run of two or more line breaks;
// parts trimmed, empty parts dropped; a part of three or more of *, -, —, _
// and ~ (trailing spaces allowed) is a scene break.
std::vector<TextBlock> split_text_blocks(std::string_view text);

// A BCP 47 tag for the target language: a built-in language name or code
// ("Burmese", "my", "mm" give "my"), a well-formed tag as given but
// lower-cased, else "und".
std::string language_tag(std::string_view language);

}  // namespace talmosk::publication
