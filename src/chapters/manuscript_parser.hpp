// Cutting one manuscript (plain text, Markdown or HTML) into chapters, and
// the `parse_chapters` command that hands them to the page as new chapter
// records.
//
// Headings are found with a regular expression: the built-in one knows the
// English, Chinese and Burmese chapter words; a user's own pattern is wrapped
// case-insensitive and multi-line and runs under the regex engine's match
// limit, so no pattern can stall the studio. Lengths are bytes of UTF-8.
// Pure functions over text: no files, no shared state; safe from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "core/result.hpp"

namespace talmosk::chapters {

// Pieces shorter than this many bytes (title included) are not chapters:
// table-of-contents lines and stray headings drop out.
inline constexpr std::size_t kMinimumChapterBytes = 100;

inline constexpr std::string_view kIntroChapterTitle = "Intro / Prologue";

struct ManuscriptChapter {
  std::string title;    // never empty
  std::string content;  // for a chapter cut at a heading, begins with its title
  bool operator==(const ManuscriptChapter&) const = default;
};

// What a split found besides its chapters, for the writer to see why a
// manuscript came out as it did.
struct SplitReport {
  std::size_t headings = 0;        // heading lines that had text after them
  std::size_t short_sections = 0;  // of those, sections under kMinimumChapterBytes
  // No section qualified, so the whole text became one chapter: the short
  // sections' headings are merged into it rather than dropped.
  bool whole_text_chapter = false;
  // The non-blank lines before the first heading when they are too short to
  // make an intro chapter (a title and author line, typically), trimmed and
  // without Markdown heading marks.
  std::vector<std::string> front_matter{};
};

// The chapters of `text` in order: an intro for a long enough text before
// the first heading, then one chapter per heading whose content reaches
// kMinimumChapterBytes, or one "Chapter 1" holding the whole text when no
// piece qualifies but the text does. `pattern` replaces the built-in heading
// pattern when it is not blank. The only error is a pattern that does not
// compile: "Invalid Regex Pattern: <engine message>". With `report`, what the
// split found is written there too.
core::Result<std::vector<ManuscriptChapter>> split_manuscript(std::string_view text,
                                                              std::optional<std::string_view> pattern,
                                                              SplitReport* report = nullptr);

// split_manuscript as the page's reply: {success: true, chapters: [{id,
// title, original, text, translated, created_at}]}, every record with a new
// UUID, `text` equal to `original`, an empty `translated` and one shared
// creation time (Unix milliseconds as decimal text, read once). The error is
// split_manuscript's, unchanged. With `report`, the split's report is
// written there.
core::Result<core::Json> parse_manuscript_chapters(std::string_view content,
                                                   std::optional<std::string_view> pattern,
                                                   SplitReport* report = nullptr);

}  // namespace talmosk::chapters
