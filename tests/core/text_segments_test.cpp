// Default word boundaries and grapheme clusters over a table of texts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/text_segments.hpp"

namespace talmosk::core {
namespace text_segments_test {

TEST(TextSegments, WordBoundaries) {
  struct Case {
    std::string text;
    std::vector<std::string> segments;
  };
  const Case cases[] = {
      {"", {}},
      {"Hello, world", {"Hello", ",", " ", "world"}},
      {"Anna's 3.14 read_chapter", {"Anna's", " ", "3.14", " ", "read_chapter"}},
      {"na\u00efve  x", {"na\u00efve", "  ", "x"}},
      {"a\r\nb", {"a", "\r\n", "b"}},
      // Myanmar: one segment per consonant with its signs.
      {"\u1000\u102C\u1001\u103B\u102C", {"\u1000\u102C", "\u1001\u103B\u102C"}},
      // A family emoji joined by ZWJ stays whole; two flags pair up.
      {"\U0001F468\u200D\U0001F469 \U0001F1E9\U0001F1EA\U0001F1EB\U0001F1F7",
       {"\U0001F468\u200D\U0001F469", " ", "\U0001F1E9\U0001F1EA", "\U0001F1EB\U0001F1F7"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(split_default_words(c.text), c.segments);
  }
}

TEST(TextSegments, GraphemeClusters) {
  const std::string text = "e\u0301a\U0001F1E9\U0001F1EAz";  // é (two code points), a, a flag, z
  EXPECT_EQ(grapheme_cluster_count(text), 4u);
  EXPECT_EQ(prefix_grapheme_clusters(text, 1), "e\u0301");
  EXPECT_EQ(prefix_grapheme_clusters(text, 3), "e\u0301a\U0001F1E9\U0001F1EA");
  EXPECT_EQ(prefix_grapheme_clusters(text, 9), text);
  EXPECT_EQ(prefix_grapheme_clusters(text, 0), "");
}

}  // namespace text_segments_test
}  // namespace talmosk::core
