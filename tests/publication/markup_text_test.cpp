// Escaping, chapter blocks, slugs and language tags of the exported files.
#include "publication/markup_text.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace talmosk::publication {
namespace markup_text_test {

TEST(MarkupText, EscapingDropsWhatXmlForbidsAndKeepsOtherScripts) {
  struct Case {
    std::string text;
    std::string escaped;
  };
  const std::vector<Case> cases = {
      {"Tom <&> \"Jerry\" 'x'", "Tom &lt;&amp;&gt; &quot;Jerry&quot; 'x'"},
      {std::string("a\x07" "b\x00" "c\x1F\td\r\ne", 11), "abc\td\r\ne"},
      {"bad \xC3 byte \xFF end", "bad  byte  end"},
      {"\xEF\xBF\xBE" "x\xEF\xBF\xBF", "x"},  // U+FFFE and U+FFFF
      {"\xE1\x80\x99\xE1\x80\xBC\xE1\x80\x94\xE1\x80\xBA", "\xE1\x80\x99\xE1\x80\xBC\xE1\x80\x94\xE1\x80\xBA"},
      {"\xED\xA0\x80 surrogate", " surrogate"},
      {"\xC0\xAF overlong", " overlong"},
  };
  for (const Case& c : cases) EXPECT_EQ(escape_markup(c.text), c.escaped) << c.text;
  EXPECT_EQ(drop_forbidden_code_points("<a>\x01&"), "<a>&");
  // Runs of plain letters are passed sixteen bytes at a time: the same cases
  // inside prose, at every place in such a block and across two.
  for (std::size_t pad = 1; pad <= 33; ++pad) {
    const std::string letters(pad, 'w');
    for (const Case& c : cases) {
      EXPECT_EQ(escape_markup(letters + c.text + letters), letters + c.escaped + letters) << pad << " " << c.text;
    }
    EXPECT_EQ(drop_forbidden_code_points(letters + "<a>\x01&" + letters), letters + "<a>&" + letters);
  }
}

TEST(MarkupText, ScansStopAtTheBytesAsked) {
  const StopBytes marks{{'*', '_'}, 2, false, false};
  const StopBytes controls_and_other_scripts{{}, 0, true, true};
  struct Case {
    std::string text;
    std::size_t from;
    StopBytes stops;
    std::size_t found;
  };
  const std::string prose(40, 'p');
  const std::vector<Case> cases = {
      {prose + "_x", 0, marks, 40},
      {"*" + prose, 1, marks, 41},  // none at or after `from`
      {prose.substr(0, 15) + "*" + prose, 3, marks, 15},
      {prose.substr(0, 16) + "*", 16, marks, 16},
      {prose + "\t" + prose, 0, controls_and_other_scripts, 40},
      {prose.substr(0, 20) + "\xC3\xBC", 0, controls_and_other_scripts, 20},
      {prose + "\x1F~", 0, marks, 42},
      {"", 0, marks, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(find_stop_byte(c.text, c.from, c.stops), c.found) << c.text;
}

TEST(MarkupText, BlocksSplitAtBlankLinesAndMarkSceneBreaks) {
  const auto blocks = split_text_blocks("  One\r\nline  \r\n\r\n***  \n\n\n* * *\n\n\xE2\x80\x94-~_\n\n**\n\n");
  std::vector<std::string> seen;
  for (const TextBlock& block : blocks) seen.push_back(block.scene_break ? "<break>" : block.text);
  EXPECT_EQ(seen, (std::vector<std::string>{"One line", "<break>", "* * *", "<break>", "**"}));
  EXPECT_TRUE(split_text_blocks(" \n\n \n").empty());
}

TEST(MarkupText, SlugsAndLanguageTags) {
  EXPECT_EQ(file_slug("Tom <&> Jerry\x07 at night!", "chapter"), "tom-jerry-at-night");
  EXPECT_EQ(file_slug("../../etc/passwd", "chapter"), "etc-passwd");
  EXPECT_EQ(file_slug("\xE1\x80\xA1\xE1\x80\x81", "chapter"), "chapter");
  EXPECT_LE(file_slug(std::string(200, 'a'), "x").size(), 48u);
  // A book's own file name keeps its title's letters, marks on their letters.
  const std::string burmese_word = "\xE1\x80\x81\xE1\x80\xBB\xE1\x80\x85\xE1\x80\xBA";  // 4 code points, 12 bytes
  for (const auto& [title, slug] : std::vector<std::pair<std::string, std::string>>{
           {"Tom <&> Jerry\x07 at night!", "tom-jerry-at-night"},
           {"\xC3\x86r\xC3\xB8 \xC3\x96l", "\xC3\xA6r\xC3\xB8-\xC3\xB6l"},
           {"\xD0\xA0\xD0\xBE\xD0\xBC\xD0\xB0\xD0\xBD: \xD0\xBA\xD0\xBD. 2", "\xD1\x80\xD0\xBE\xD0\xBC\xD0\xB0\xD0\xBD-\xD0\xBA\xD0\xBD-2"},
           {"\xE1\x80\xA1\xE1\x80\x81\xE1\x80\x94\xE1\x80\xBA\xE1\x80\xB8\xE1\x81\x8B",
            "\xE1\x80\xA1\xE1\x80\x81\xE1\x80\x94\xE1\x80\xBA\xE1\x80\xB8"},
           {"\xE1\x80\xBA leading mark", "leading-mark"},
           {"../../etc/passwd", "etc-passwd"},
           {" -- ?! ", "publication"},
           {"", "publication"},
       }) {
    EXPECT_EQ(title_file_slug(title, "publication"), slug) << title;
  }
  // Cut within 120 bytes, never between a letter and its marks: nine words
  // and their dashes take 116 bytes; a dash and the tenth word's first
  // letter would make 120, but its mark would not fit, so neither stays.
  std::string long_title;
  for (int i = 0; i < 11; ++i) long_title += burmese_word + " ";
  std::string nine_words;
  for (int i = 0; i < 9; ++i) nine_words += (i ? "-" : "") + burmese_word;
  EXPECT_EQ(title_file_slug(long_title, "x"), nine_words);
  EXPECT_EQ(title_file_slug(std::string(130, 'a'), "x"), std::string(120, 'a'));
  for (const auto& [input, tag] : std::vector<std::pair<std::string, std::string>>{
           {"Burmese", "my"}, {" my ", "my"}, {"mm", "my"}, {"German", "de"}, {"pt-BR", "pt-br"}, {"", "und"},
           {"Klingon tongue", "und"}, {"x", "und"}}) {
    EXPECT_EQ(language_tag(input), tag) << input;
  }
}

}  // namespace markup_text_test
}  // namespace talmosk::publication
