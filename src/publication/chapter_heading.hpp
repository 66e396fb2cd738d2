// The heading a reader sees over an exported chapter, in the language of the
// translation, and the translation's body under it.
//
// A translation made from a chapter whose source begins with its heading
// ("Chapter 3\n\nThe storm...") begins with the translated heading
// ("Kapitel 3\n\nDer Sturm..."). That line is the chapter's heading when the
// chapter has no translated title of its own, and it is never repeated as the
// first paragraph. Pure functions; safe from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace talmosk::publication {

// The translation's leading heading line, without its Markdown heading or
// emphasis marks, and the body that follows it (a view into `translation`).
// The first block of the translation is a heading line when it is one line
// and either a Markdown heading ("# Kapitel 3") or a short line (at most 80
// characters) that ends in no sentence punctuation, equals
// `translated_title`, or carries the same numbers as `source_title` (in any
// of the common digit scripts; a source title without numbers accepts any
// such short line). A number in brackets at the end ("အခန်း (၁)") is no
// sentence punctuation. None when the translation does not begin with one.
struct LeadingHeading {
  std::string title;
  std::string_view body;
};
std::optional<LeadingHeading> leading_heading_line(std::string_view translation, std::string_view source_title,
                                                   std::string_view translated_title);

// The chapter as a reader gets it: the heading is `translated_title` when it
// is not blank, else the translation's leading heading line, else
// `source_title`, without a separator left dangling at its end ("အခန်း (၂) -"
// heads the chapter as "အခန်း (၂)"); the body is the translation without that
// heading line.
struct ChapterHeading {
  std::string title;
  std::string_view body;
};
ChapterHeading translated_chapter_heading(std::string_view source_title, std::string_view translated_title,
                                          std::string_view translation);

}  // namespace talmosk::publication
