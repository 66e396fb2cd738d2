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
      // Burmese and Thai heading lines: a number in brackets, a dash that leads into no title.
      {"Chapter 1", "", "အခန်း (၁)\n\nစာ။", "အခန်း (၁)",
       "စာ။"},
      {"Chapter 2", "", "အခန်း (၂) -\n\nစာ။", "အခန်း (၂)",
       "စာ။"},
      {"Chapter 12", "", "အခန်း （၁၂） - မိုး\n\nText.",
       "အခန်း （၁၂） - မိုး", "Text."},
      {"Chapter 3", "အခန်း (၃) - ", "စာ။", "အခန်း (၃)",
       "စာ။"},
      {"Chapter 1", "", "บทที่ 1 -\n\nText.", "บทที่ 1", "Text."},
      {"Chapter 3", "", "Kapitel 3:\n\nEr kam.", "Kapitel 3", "Er kam."},
      // A bracket that closes words, or another number, still ends a line that is no heading.
      {"Chapter 3", "", "Er kam (leise) 3)\n\nDann ging er.", "Chapter 3", "Er kam (leise) 3)\n\nDann ging er."},
      {"Chapter 3", "", "အခန်း (၄)\n\nText.", "Chapter 3", "အခန်း (၄)\n\nText."},
  };
  for (const Case& c : cases) {
    const ChapterHeading chapter = translated_chapter_heading(c.source_title, c.translated_title, c.translation);
    EXPECT_EQ(chapter.title, c.heading) << c.translation;
    EXPECT_EQ(chapter.body, c.body) << c.translation;
  }
}

}  // namespace chapter_heading_test
}  // namespace talmosk::publication
