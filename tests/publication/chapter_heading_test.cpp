// The heading over an exported chapter: the translated title, else the
// translation's own heading line (then not repeated), else the source title.
#include "publication/chapter_heading.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace talmosk::publication {
namespace chapter_heading_test {

TEST(ChapterHeading, TheTranslationsHeadingLineLeadsAndIsNotRepeated) {
  struct Case {
    std::string source_title;
    std::string translated_title;
    std::string translation;
    std::string heading;
    std::string body;
  };
  const std::vector<Case> cases = {
      {"Chapter 3", "", "Kapitel 3\n\nDer Sturm kam.", "Kapitel 3", "Der Sturm kam."},
      {"Chapter 3: The Storm", "", "  ## **Kapitel 3: Der Sturm**\r\n\r\nEr kam.", "Kapitel 3: Der Sturm", "Er kam."},
      {"Chapter 7", "", "\xE1\x80\xA1\xE1\x80\x81\xE1\x80\x94\xE1\x80\xBA\xE1\x80\xB8 \xE1\x81\x87\n\nText.",
       "\xE1\x80\xA1\xE1\x80\x81\xE1\x80\x94\xE1\x80\xBA\xE1\x80\xB8 \xE1\x81\x87", "Text."},
      {"Chapter 3", "Der Sturm", "Kapitel 3\n\nEr kam.", "Der Sturm", "Er kam."},
      {"Chapter 3", "Der Sturm", "Er kam.", "Der Sturm", "Er kam."},
      // No heading line: a first paragraph, another number, a line that runs on, a sentence.
      {"Chapter 3", "", "Er kam.\n\nDann ging er.", "Chapter 3", "Er kam.\n\nDann ging er."},
      {"Chapter 3", "", "Kapitel 4\n\nEr kam.", "Chapter 3", "Kapitel 4\n\nEr kam."},
      {"Chapter 3", "", "Kapitel 3\nEr kam.", "Chapter 3", "Kapitel 3\nEr kam."},
      {"Prologue", "", "Es regnete seit Tagen.\n\nEr kam.", "Prologue", "Es regnete seit Tagen.\n\nEr kam."},
      {"Prologue", "", "Vorwort\n\nEr kam.", "Vorwort", "Er kam."},
  };
  for (const Case& c : cases) {
    const ChapterHeading chapter = translated_chapter_heading(c.source_title, c.translated_title, c.translation);
    EXPECT_EQ(chapter.title, c.heading) << c.translation;
    EXPECT_EQ(chapter.body, c.body) << c.translation;
  }
}

}  // namespace chapter_heading_test
}  // namespace talmosk::publication
