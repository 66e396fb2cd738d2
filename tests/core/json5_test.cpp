/*
 * Tests parse_json5, which reads lenient JSON5 text into a value that to_compact_json prints as
 * strict compact JSON. Errors name what was expected and give a line and column counted in
 * characters. Nesting deeper than 512 levels is refused with an error.
 */
#include "core/json5.hpp"

#include <gtest/gtest.h>

#include <string>

namespace talmosk::core {
namespace json5_test {

// Output shows keys sorted, a later duplicate key replacing an earlier one, and hex and signed
// integers kept as integers. Exponent and dotted forms print with a ".0".
TEST(Json5, LenientFormsReadAsTheirStrictValue) {
  const std::pair<const char*, const char*> rows[] = {
      {"{a: 1, b: 'two',}", R"({"a":1,"b":"two"})"},
      {"[1, 2, 3,]", "[1,2,3]"},
      {"// lead\n{ /* inner */ \"k\": [] } // tail", R"({"k":[]})"},
      {"{'it\\'s': \"say \\\"hi\\\"\"}", R"({"it's":"say \"hi\""})"},
      {"{$id: 1, _x2: 2, မြို့: 3}", R"({"$id":1,"_x2":2,"မြို့":3})"},
      {"{n: +5, h: 0x1F, lead: .5, trail: 5., neg: -0x10, e: 1e3}",
       R"({"e":1000.0,"h":31,"lead":0.5,"n":5,"neg":-16,"trail":5.0})"},
      {"'a\\x41\\u00e9\\\nb'", R"("aAéb")"},
      {"\"\\ud83d\\ude00\"", R"("😀")"},
      {"  \u00a0[null, true, false]\n", "[null,true,false]"},
      {"{\"patch\": {naming: {targetForms: ['ရန်ကုန်',],},},}", R"({"patch":{"naming":{"targetForms":["ရန်ကုန်"]}}})"},
      {"{a: 1, a: 2}", R"({"a":2})"},
  };
  for (const auto& [text, strict] : rows) {
    auto parsed = parse_json5(text);
    ASSERT_TRUE(parsed) << text << ": " << parsed.error();
    EXPECT_EQ(to_compact_json(*parsed), strict) << text;
  }
}

TEST(Json5, ErrorsNameWhatAndWhereInCharacters) {
  const std::pair<const char*, const char*> rows[] = {
      {"{a: 1", "unexpected end of input; expected ',' or '}' at line 1 column 6"},
      {"{\n  \"a\": 1,\n  \"b\" 2\n}", "unexpected character; expected ':' at line 3 column 7"},
      {"{\"မြို့\": x}", "unexpected word 'x'; expected a value at line 1 column 11"},
      {"[1] trailing", "unexpected character after the value at line 1 column 5"},
      {"{a: 'open\n'}", "unterminated string at line 1 column 5"},
      {"/* never closed", "unclosed block comment at line 1 column 1"},
      {"[Infinity]", "Infinity and NaN cannot be held in JSON at line 1 column 2"},
      {"[01]", "invalid number: leading zero at line 1 column 2"},
      {"'\\ud800'", "lone surrogate in string escape at line 1 column 2"},
      {"", "unexpected end of input; expected a value at line 1 column 1"},
      {"{1: 2}", "unexpected character; expected a key or '}' at line 1 column 2"},
  };
  for (const auto& [text, error] : rows) {
    auto parsed = parse_json5(text);
    ASSERT_FALSE(parsed) << text;
    EXPECT_EQ(parsed.error(), error) << text;
  }
}

TEST(Json5, DeepNestingIsRefusedNotOverflowed) {
  // Each bracket opens one level, so the 513th, at column 513, crosses the limit and parsing stops
  // there, before any recursion deep enough to overflow.
  const std::string deep(600, '[');
  auto parsed = parse_json5(deep);
  ASSERT_FALSE(parsed);
  EXPECT_EQ(parsed.error(), "nesting is deeper than 512 levels at line 1 column 513");
}

}  // namespace json5_test
}  // namespace talmosk::core
