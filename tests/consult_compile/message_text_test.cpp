/*
 * Table-driven checks of three message-text helpers: stripping leading header lines, extracting
 * chapter numbers from the reference forms, and strict unsigned parsing. Each row pairs an input
 * with its exact expected output, and the input is streamed on failure so the failing row can be
 * identified.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "consult_compile/message_text.hpp"

namespace talmosk::consult_compile {
namespace message_text_test {

// Header labels match case-sensitively, so lower-case "consult:" stays as body text. Blank lines
// between headers are skipped. Leading and trailing whitespace, including CR and U+3000, is
// trimmed. A header-like line that comes after the body has started is kept, as the "Context: z"
// row shows.
TEST(StripConsultMessage, DropsLeadingHeaderLinesOnly) {
  struct Case {
    std::string message;
    std::string stripped;
  };
  const std::vector<Case> cases = {
      {"Consult: x\n\nContext: y\nHello", "Context: y\nHello"},
      {"Consult: a\nConsult: b\n  \n", ""},
      {"   Attachment: file\nHello", "Hello"},
      {"consult: lower case\nHello", "consult: lower case\nHello"},
      {"  plain message \n", "plain message"},
      {"Consult: x\nContext: y\n\n  hello\nContext: z", "hello\nContext: z"},
      {"Context: a\r\nBody", "Body"},
      {"\u3000Consult: ideographic blank\nBody\u3000", "Body"},
  };
  for (const Case& c : cases) EXPECT_EQ(strip_consult_message(c.message), c.stripped) << c.message;
}

// Expected lists are sorted and free of duplicates: "chapter 6 - 4" yields 4, 5, 6, and the "3 -
// 5," row merges the slash list with the range. A lone number past the 64-bit limit yields
// nothing. As a range start it is expected to act as 0, giving 0, 1, 2.
TEST(ParseChapterReferences, GrammarOfTheFourForms) {
  using Numbers = std::vector<std::uint64_t>;
  struct Case {
    std::string message;
    Numbers numbers;
  };
  const std::vector<Case> cases = {
      {"/attach 1, 3-5 7", {1, 3, 4, 5, 7}},
      {"/attach 3 - 5,", {3, 4, 5}},  // the slash list gives 3 and 5; "attach 3 - 5" is also a range
      {"/attach 3 -, 5", {3, 5}},
      {"/attach 2\n/attach x", {2}},
      {"x/attach 2", {2}},
      {"chapters 4 to 6", {4, 5, 6}},
      {"attach 4 through 6", {4, 5, 6}},
      {"chapter 6 - 4", {4, 5, 6}},
      {"@chapters 6-4", {4, 5, 6}},
      {"@chapter: 7", {7}},
      {"@chapter-7", {7}},
      {"@chapter 7-", {7}},
      {"attach 99999999999999999999", {}},
      {"attach 99999999999999999999 to 2", {0, 1, 2}},
      {"in chapter 12 the hero leaves", {12}},
      {"attach chapter 2", {2}},
      {"chapter \u1041\u1042", {}},  // Myanmar digits do not convert
      {"no references here", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_chapter_references(c.message), c.numbers) << c.message;
}

// With a ceiling of 1005, the range 1..1000000000 is listed only up to the ceiling and its far end
// is then appended, giving 1005 + 1 = 1006 numbers. The second check shows that reversed ends at
// the top of the 64-bit range are swapped into ascending order.
TEST(ParseChapterReferences, RangeIsBoundedByTheCeilingButKeepsItsEnds) {
  const auto numbers = parse_chapter_references("/attach 1-1000000000", 1005);
  ASSERT_EQ(numbers.size(), 1006u);  // 1..1005 and the far end
  EXPECT_EQ(numbers.front(), 1u);
  EXPECT_EQ(numbers[1004], 1005u);
  EXPECT_EQ(numbers.back(), 1000000000u);
  EXPECT_EQ(parse_chapter_references("chapters 18446744073709551615 to 18446744073709551614"),
            (std::vector<std::uint64_t>{18446744073709551614u, 18446744073709551615u}));
}

// Only an optional leading plus followed by ASCII digits is accepted. An empty string, a lone
// plus, a minus sign, a trailing letter, leading whitespace and UINT64_MAX + 1 all fail.
TEST(ParseStrictUnsigned, AcceptsOnlyAPlusAndAsciiDigits) {
  EXPECT_EQ(parse_strict_unsigned("+12"), 12u);
  EXPECT_EQ(parse_strict_unsigned("18446744073709551615"), 18446744073709551615u);
  for (const char* bad : {"", "+", "-", "-1", "1a", "18446744073709551616", " 1"}) {
    EXPECT_FALSE(parse_strict_unsigned(bad)) << bad;
  }
}

}  // namespace message_text_test
}  // namespace talmosk::consult_compile
