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
  for (const auto& [input, tag] : std::vector<std::pair<std::string, std::string>>{
           {"Burmese", "my"}, {" my ", "my"}, {"mm", "my"}, {"German", "de"}, {"pt-BR", "pt-br"}, {"", "und"},
           {"Klingon tongue", "und"}, {"x", "und"}}) {
    EXPECT_EQ(language_tag(input), tag) << input;
  }
}

}  // namespace markup_text_test
}  // namespace talmosk::publication
