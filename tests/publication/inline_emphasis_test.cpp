// Markdown emphasis read for the exported formats: what turns italic or
// bold, and what plain text keeps as it stands.
#include "publication/inline_emphasis.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace talmosk::publication {
namespace inline_emphasis_test {

TEST(InlineEmphasis, MarksBecomeItalicAndBoldAndPlainTextStands) {
  struct Case {
    std::string text;
    std::string markup;
  };
  const std::vector<Case> cases = {
      {"Kommen _Sie_ herein, *so* schnell.", "Kommen <em>Sie</em> herein, <em>so</em> schnell."},
      {"**Halt!** rief er.", "<strong>Halt!</strong> rief er."},
      {"__fett__ und ***beides***", "<strong>fett</strong> und <em><strong>beides</strong></em>"},
      {"*ganz **fett** darin*", "<em>ganz <strong>fett</strong> darin</em>"},
      {"„*Nein*“, sagte sie.", "„<em>Nein</em>“, sagte sie."},
      // Plain text: spaced marks, underscores inside words, unmatched and escaped marks.
      {"5 * 3 * 2 = 30", "5 * 3 * 2 = 30"},
      {"snake_case_name and file_v2_final", "snake_case_name and file_v2_final"},
      {"an *open mark and_a_word", "an *open mark and_a_word"},
      {"\\*not\\* italic", "*not* italic"},
      {"*<b>&*", "<em>&lt;b&gt;&amp;</em>"},
      {"**", "**"},
  };
  for (const Case& c : cases) EXPECT_EQ(emphasis_markup(c.text), c.markup) << c.text;
  // Marks are looked for sixteen bytes at a time: the same cases inside
  // prose, the marks at every place in such a block and across two.
  for (std::size_t pad = 1; pad <= 33; ++pad) {
    const std::string before = std::string(pad, 'w') + " ";
    const std::string after = " " + std::string(pad, 'w');
    for (const Case& c : cases) {
      EXPECT_EQ(emphasis_markup(before + c.text + after), before + c.markup + after) << pad << " " << c.text;
    }
  }
}

TEST(InlineEmphasis, SpansCarryTheStyleOfEachRun) {
  EXPECT_EQ(parse_inline_emphasis("a *b **c** d* e"),
            (std::vector<EmphasisSpan>{{"a ", false, false}, {"b ", true, false}, {"c", true, true},
                                       {" d", true, false}, {" e", false, false}}));
  EXPECT_TRUE(parse_inline_emphasis("").empty());
  EXPECT_EQ(without_emphasis_marks("**Kapitel 3**"), "Kapitel 3");
}

}  // namespace inline_emphasis_test
}  // namespace talmosk::publication
