/*
 * Tests for the shared JSON helpers: the compact and pretty writers, the value descriptions used
 * in error text, string trimming and the typed key readers, and parse_json with its 512-level
 * depth limit. Each test pins exact output text, so a change to a writer or a message format shows
 * up here.
 */
#include "core/json.hpp"

#include <gtest/gtest.h>

namespace talmosk::core {
namespace json_test {

// Keys sort by byte: "B" (0x42) comes before "a" (0x61), and "é", whose first byte is 0xC3, comes
// last. Floats keep their point, so 5.0 is not written as 5, and pretty output indents by two
// spaces.
TEST(JsonWriters, SortKeysKeepFloatsAndAddNoTrailingNewline) {
  const Json value = Json::parse(R"({"b": 5.0, "a": [1, 2.5], "B": null, "é": "x"})");
  EXPECT_EQ(to_compact_json(value), R"({"B":null,"a":[1,2.5],"b":5.0,"é":"x"})");
  EXPECT_EQ(to_pretty_json(Json::parse(R"({"b":{"c":1},"a":0.0})")),
            "{\n  \"a\": 0.0,\n  \"b\": {\n    \"c\": 1\n  }\n}");
}

// OrderedJson is exempt from sorting: zeta, set first, is written first.
TEST(JsonWriters, OrderedRecordsKeepTheirFieldOrder) {
  OrderedJson record;
  record["zeta"] = 1;
  record["alpha"] = 2;
  EXPECT_EQ(to_compact_json(record), R"({"zeta":1,"alpha":2})");
}

// The stray 0xFF byte comes out as EF BF BD, the UTF-8 replacement character, where a strict dump
// would throw.
TEST(JsonWriters, InvalidUtf8IsReplacedNotThrown) {
  const Json value = std::string("a\xff" "b");
  EXPECT_EQ(to_compact_json(value), "\"a\xEF\xBF\xBD" "b\"");
}

TEST(JsonDescribe, StringsAreQuotedTheWayTheReaderQuotesThem) {
  EXPECT_EQ(describe_json_value(Json("a\"b\\c\nd\te\x01")), R"(string "a\"b\\c\nd\te\u{1}")");
  EXPECT_EQ(describe_json_value(Json("naïve")), "string \"naïve\"");
}

TEST(JsonDescribe, ScalarsCarryTheirValueAndContainersOnlyTheirKind) {
  const std::pair<Json, const char*> rows[] = {
      {Json(nullptr), "null"},         {Json(true), "boolean `true`"},  {Json(-3), "integer `-3`"},
      {Json(2.5), "floating point `2.5`"}, {Json::array({1}), "sequence"}, {Json::object(), "map"},
  };
  for (const auto& [value, described] : rows) EXPECT_EQ(describe_json_value(value), described) << value.dump();
}

// A leading no-break space (U+00A0) and a trailing tab and newline are trimmed. A non-string or
// missing key gives an empty string.
TEST(JsonKeys, TrimmedStringsAndTextOrNull) {
  const Json value = Json::parse(R"({"a": "\u00a0 x y\t\n", "b": 5, "c": null})");
  EXPECT_EQ(trimmed_string_at(value, "a"), "x y") << "Unicode white space is trimmed, inner space kept";
  EXPECT_EQ(trimmed_string_at(value, "b"), "");
  EXPECT_EQ(trimmed_string_at(value, "missing"), "");
  EXPECT_EQ(text_or_null(std::optional<std::string>("t")), Json("t"));
  EXPECT_TRUE(text_or_null<OrderedJson>(std::nullopt).is_null());
}

// Surrounding white space is allowed, but a second value is not. The fallback reader turns only
// failures into an empty object, so a valid null stays null.
TEST(JsonParse, ExactlyOneValueOrTheParserMessage) {
  EXPECT_EQ(*parse_json(" \t\r\n{\"a\":1}\n"), Json({{"a", 1}}));
  const auto failed = parse_json("{\"a\":1} {}");
  ASSERT_FALSE(failed);
  EXPECT_NE(failed.error().find("parse error"), std::string::npos);

  const std::pair<const char*, Json> stored[] = {
      {"{\"k\":true}", Json({{"k", true}})},
      {"null", Json(nullptr)},
      {"not json", Json::object()},
      {"{} {}", Json::object()},
      {"", Json::object()},
  };
  for (const auto& [text, expected] : stored) EXPECT_EQ(parse_json_or_empty_object(text), expected) << text;
}

// Exactly 512 levels parse and 513 do not.
TEST(JsonParse, NestingDeeperThanTheLimitIsRefusedBeforeParsing) {
  const auto nested = [](std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  EXPECT_TRUE(parse_json(nested(512)).has_value());
  const auto deep = parse_json(nested(100'000));
  ASSERT_FALSE(deep.has_value());
  EXPECT_EQ(deep.error(), "JSON nesting is deeper than 512 levels");
  EXPECT_EQ(parse_json_or_empty_object(nested(513)), Json::object());
  // Brackets inside strings, escaped quotes included, do not nest.
  const std::string text = R"({"a":")" + std::string(1000, '[') + R"(\"{{{"})";
  // The content is 1000 brackets, the unescaped quote and three braces: 1004 characters.
  EXPECT_EQ(parse_json(text).value().at("a").get<std::string>().size(), 1004u);
}

// i64_at takes only integers written as integers within the signed range. Wrong-typed or missing
// keys, and non-object values, give empty results rather than errors.
TEST(JsonReaders, AnotherTypeCountsAsAbsent) {
  const Json value = Json::parse(
      R"({"s":"x","n":5,"f":5.0,"e":1e3,"neg":-7,"big":18446744073709551615,"b":true,"arr":[1,2],"obj":{}})");
  EXPECT_EQ(string_at(value, "s"), "x");
  EXPECT_EQ(string_at(value, "n"), std::nullopt);
  EXPECT_EQ(bool_at(value, "b"), true);
  EXPECT_EQ(bool_at(value, "s"), std::nullopt);
  EXPECT_EQ(i64_at(value, "n"), 5);
  EXPECT_EQ(i64_at(value, "neg"), -7);
  EXPECT_EQ(i64_at(value, "f"), std::nullopt);    // written with a fraction
  EXPECT_EQ(i64_at(value, "e"), std::nullopt);    // written with an exponent
  EXPECT_EQ(i64_at(value, "big"), std::nullopt);  // above the signed range
  EXPECT_EQ(array_length_at(value, "arr"), 2u);
  EXPECT_EQ(array_length_at(value, "obj"), 0u);
  EXPECT_EQ(copy_key(value, "missing"), Json(nullptr));
  EXPECT_EQ(copy_key(Json::array(), "s"), Json(nullptr));
  EXPECT_EQ(find_key(Json("text"), "s"), nullptr);
}

}  // namespace json_test
}  // namespace talmosk::core
