#include "core/unicode.hpp"

#include <gtest/gtest.h>

namespace talmosk::core {
namespace unicode_test {

TEST(Unicode, TrimUsesTheWhiteSpaceProperty) {
  const std::pair<std::string, std::string> cases[] = {
      {"  a b  ", "a b"},
      {"\t\r\nx\n", "x"},
      {"\u00A0\u3000title\u2003", "title"},  // no-break, ideographic and em spaces
      {"\u200Bzero", "\u200Bzero"},          // zero-width space is not White_Space
      {"   ", ""},
      {"", ""},
      {"မြန်မာ ", "မြန်မာ"},
  };
  for (const auto& [input, expected] : cases) EXPECT_EQ(trim_white_space(input), expected) << input;
  EXPECT_TRUE(is_blank("\u2028 \t"));
  EXPECT_FALSE(is_blank(" a "));
}

TEST(Unicode, SplitWhiteSpaceKeepsTheRunsBetweenWhiteSpace) {
  using Pieces = std::vector<std::string_view>;
  EXPECT_EQ(split_white_space("  a\u00A0 bc\u3000\u1000\u102C \n"), (Pieces{"a", "bc", "\u1000\u102C"}));
  EXPECT_EQ(split_white_space("\u200Bx"), (Pieces{"\u200Bx"}));  // zero-width space is not White_Space
  EXPECT_EQ(split_white_space(" \t "), Pieces{});
  EXPECT_EQ(split_white_space(""), Pieces{});
}

TEST(Unicode, LowerCasingIsFullAndContextAware) {
  EXPECT_EQ(to_lower_full("ÄÖÜ STRASSE"), "äöü strasse");
  EXPECT_EQ(to_lower_full("İ"), "i\u0307");     // one code point becomes two
  EXPECT_EQ(to_lower_full("ΟΔΟΣ"), "οδος");     // final sigma
  EXPECT_EQ(to_lower_full("ไทย"), "ไทย");
  // ASCII only (its own short road): letters change, nothing else does.
  EXPECT_EQ(to_lower_full(std::string("Lord VARIN-7 @[`{\t\0Z", 20)), std::string("lord varin-7 @[`{\t\0z", 20));
  EXPECT_EQ(to_lower_full("THE LORD ÄNNA"), "the lord änna");
  EXPECT_EQ(to_lower_full(""), "");
}

TEST(Unicode, CountsAndCategoriesAreCodePointBased) {
  EXPECT_EQ(code_point_count("naïve"), 5u);
  EXPECT_EQ(code_point_count("မြန်"), 4u);
  EXPECT_EQ(code_point_count("😀"), 1u);
  EXPECT_EQ(prefix_code_points("äbc", 2), "äb");
  EXPECT_EQ(prefix_code_points("ab", 5), "ab");
  EXPECT_TRUE(has_code_point_in_range("abc \u1000", 0x1000, 0x109F));
  EXPECT_TRUE(has_code_point_in_range("\u109F", 0x1000, 0x109F));
  EXPECT_FALSE(has_code_point_in_range("abc \u0FFF \u10A0", 0x1000, 0x109F));
  EXPECT_FALSE(has_code_point_in_range("", 0, 0x10FFFF));
  EXPECT_TRUE(has_code_point_in_range("a\xFF", 0xFFFD, 0xFFFD));  // an invalid byte reads as U+FFFD
  EXPECT_EQ(char_class(U'ß'), CharClass::Letter);
  EXPECT_EQ(char_class(U'\u1039'), CharClass::Mark);  // Myanmar virama
  EXPECT_EQ(char_class(U'๓'), CharClass::Number);
  EXPECT_EQ(char_class(U'„'), CharClass::Punctuation);
  EXPECT_EQ(char_class(U'\u00A0'), CharClass::Separator);
  EXPECT_EQ(general_category(U'A'), "Lu");
  EXPECT_EQ(general_category(U'\u0E31'), "Mn");
  // Alphabetic takes in the vowel signs that spell words, not other marks.
  EXPECT_TRUE(is_alphabetic(U'\u0E31'));   // Thai vowel sign, a mark
  EXPECT_TRUE(is_alphabetic(U'\u102C'));   // Myanmar vowel sign aa
  EXPECT_FALSE(is_alphabetic(U'\u1039'));  // Myanmar virama
  EXPECT_FALSE(is_alphabetic(U'๓'));       // a digit is numeric, not alphabetic
  EXPECT_FALSE(is_alphabetic(U'-'));
}

TEST(Unicode, Utf8ValidationAndRoundTrip) {
  EXPECT_TRUE(is_valid_utf8("Grüße မြန်မာ ไทย"));
  EXPECT_FALSE(is_valid_utf8("\xC3\x28"));
  EXPECT_FALSE(is_valid_utf8("\xED\xA0\x80"));  // an encoded surrogate
  EXPECT_FALSE(is_valid_utf8("\xC0\xAF"));      // overlong
  EXPECT_EQ(from_code_points(to_code_points("Grüße 😀")), "Grüße 😀");
  EXPECT_EQ(to_code_points("a\xFF"), std::u32string(U"a\uFFFD"));
}

TEST(Unicode, AsciiFoldingLeavesEveryOtherByteAlone) {
  EXPECT_EQ(to_lower_ascii("LocalHOST:80 ÄÖ İ"), "localhost:80 ÄÖ İ");
  EXPECT_TRUE(equals_ignoring_ascii_case("TRUE", "true"));
  EXPECT_FALSE(equals_ignoring_ascii_case("Ä", "ä"));
  EXPECT_FALSE(equals_ignoring_ascii_case("true", "tru"));
}

TEST(Unicode, EntityNameMentionedTrimsAndLowerCasesTheName) {
  struct Case {
    const char* name;
    const char* lowered_text;
    bool mentioned;
  };
  const Case cases[] = {
      {" Élan ", "the élan vital", true},
      {"\u00A0Anna\u3000", "then anna left", true},  // Unicode white space trimmed
      {"ΣΟΦΊΑ", "η σοφία μιλά", true},                 // full lower-casing, not ASCII only
      {"Élan", "the elan vital", false},                // no accent folding
      {"Anna Karin", "anna and karin", false},          // one contiguous piece
      {"   ", "", false},                               // a blank name never matches
      {"", "anything", false},
      {"\u3000", "\u3000", false},
  };
  for (const Case& c : cases) EXPECT_EQ(entity_name_mentioned(c.name, c.lowered_text), c.mentioned) << c.name;
}

}  // namespace unicode_test
}  // namespace talmosk::core
