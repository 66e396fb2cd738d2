// The generated 2 MB manuscripts the manuscript benchmarks cut into
// chapters: about 6 KB per chapter, with Markdown or HTML headings.
#pragma once

#include <cstddef>
#include <string>

namespace talmosk::chapters::bench {

inline constexpr std::size_t kManuscriptBytes = 2 * 1024 * 1024;

inline const std::string kEnglishParagraph =
    "The river ran high that spring, and the ferryman counted every crossing twice before he slept.";

// Chapters of about 6 KB each until the text reaches kManuscriptBytes.
inline std::string generated_manuscript(const std::string& heading_word, const std::string& paragraph, bool html) {
  std::string text;
  text.reserve(kManuscriptBytes + 8192);
  for (int chapter = 1; text.size() < kManuscriptBytes; ++chapter) {
    const std::string heading = heading_word + " " + std::to_string(chapter) + ": A Crossing";
    text += html ? "<h2>" + heading + "</h2>\n" : "## " + heading + "\n\n";
    for (std::size_t written = 0; written < 6000; written += paragraph.size()) {
      text += html ? "<p>" + paragraph + " &amp; more</p>\n" : paragraph + "\r\n\r\n";
    }
  }
  return text;
}

}  // namespace talmosk::chapters::bench
