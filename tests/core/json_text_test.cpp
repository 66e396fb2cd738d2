#include "core/json_text.hpp"

#include <cmath>
#include <string>

#include <gtest/gtest.h>

namespace talmosk::core {
namespace json_text_test {

TEST(JsonText, AppendsTheCompactTextAfterWhatIsThere) {
  std::string controls;
  for (int byte = 0; byte < 0x20; ++byte) controls.push_back(static_cast<char>(byte));
  const Json values[] = {
      Json(nullptr), Json(5.0), Json(-0.1), Json(1e300), Json(std::uint64_t{18446744073709551615u}), Json(-7),
      Json("h\xC3\xA9 \"q\" \\ / \x7F \xF0\x9F\x98\x80\n"), Json(controls + "tail"), Json(""),
      Json{{"b", Json::array({1, "x", Json::object(), Json::array()})}, {"a", true}, {"k\"\n", false}},
      Json("broken \xC3 text"),                             // repaired the same way
      Json{{"bad \xFF key", Json::array({"\xED\xA0\x80"})}},  // and in keys and nested strings
      Json::binary({1, 2, 3})};
  ASSERT_EQ(controls.size(), 32u);
  for (const Json& value : values) {
    std::string out = "{\"value\":";
    append_compact_json(value, out);
    EXPECT_EQ(out, "{\"value\":" + to_compact_json(value));
  }
}

TEST(JsonText, TextWithAMemberIsTheWholeTextWithAnyValueInPlace) {
  // Keys that need escaping or repair, nesting, and the member first, in the
  // middle and last.
  const Json value{{"a", 1},
                   {"m", {{"n", Json::array({1, 2.5, nullptr})}}},
                   {"q\"k", std::string("x\xff\n")},
                   {"z\xC3", Json::object()}};
  for (const std::string member : {"a", "m", "q\"k", "z\xC3"}) {
    SCOPED_TRACE(member);
    auto split = CompactJsonWithMember::write(value, member);
    ASSERT_TRUE(split.has_value());
    EXPECT_EQ(split->text(), to_compact_json(value));
    // Longer, shorter, and back: each change replaces the last one's bytes.
    Json changed = value;
    for (const Json& other : {Json{{"other", "t\"ext"}}, Json(nullptr), Json::array(), value.at(member)}) {
      changed[member] = other;
      split->set_value(other);
      EXPECT_EQ(split->text(), to_compact_json(changed));
    }
  }
  auto single = CompactJsonWithMember::write(Json{{"only", "v"}}, "only");
  ASSERT_TRUE(single.has_value());
  single->set_value(Json::array());
  EXPECT_EQ(single->text(), R"({"only":[]})");
  EXPECT_FALSE(CompactJsonWithMember::write(value, "missing").has_value());
  EXPECT_FALSE(CompactJsonWithMember::write(Json::array({1}), "a").has_value());
  EXPECT_FALSE(CompactJsonWithMember::write(Json("a"), "a").has_value());
}

// The kind of every value, in writing order: equal values of other kinds
// (a signed and an unsigned 5) differ here.
std::string kinds_of(const Json& value) {
  std::string kinds = std::to_string(static_cast<int>(value.type()));
  if (value.is_structured()) {
    for (const Json& item : value) kinds += "," + kinds_of(item);
  }
  return kinds;
}

TEST(JsonText, AValueMadeAsParsedIsItsTextParsedOrIsRefused) {
  const Json signed_ints{{"n", std::int64_t{5}}, {"m", std::int64_t{-5}}, {"l", Json::array({std::int64_t{0}})}};
  ASSERT_TRUE(signed_ints.at("n").is_number_integer() && !signed_ints.at("n").is_number_unsigned());
  const Json readable[] = {signed_ints,
                           Json{{"f", 5.0}, {"z", -0.0}, {"big", 1e300}, {"u", std::uint64_t{18446744073709551615u}}},
                           Json{{"s", "h\xC3\xA9 \"q\" \n"}, {"k\xC3\xA9", nullptr}, {"b", true}},
                           Json::array()};
  for (Json value : readable) {
    SCOPED_TRACE(to_compact_json(value));
    ASSERT_TRUE(make_json_as_parsed(value));
    const Json parsed = *parse_json(to_compact_json(value));
    EXPECT_EQ(value, parsed);
    EXPECT_EQ(kinds_of(value), kinds_of(parsed));
  }

  Json deep = Json::array();
  for (std::size_t level = 1; level < kMaxJsonDepth; ++level) deep = Json::array({std::move(deep)});
  Json deepest = deep;
  ASSERT_TRUE(make_json_as_parsed(deepest));  // as deep as the parser reads
  Json too_deep = Json::array({std::move(deep)});
  ASSERT_FALSE(parse_json(to_compact_json(too_deep)));
  const Json unreadable[] = {Json{{"s", "broken \xC3 text"}},   Json{{"bad \xFF key", 1}},
                             Json::array({std::nan("")}),         Json{{"inf", HUGE_VAL}},
                             Json::binary({1, 2}),                too_deep};
  for (Json value : unreadable) {
    EXPECT_FALSE(make_json_as_parsed(value)) << to_compact_json(value);
  }
}

// Strings are scanned sixteen bytes at a time: every byte that needs an
// escape is found wherever it falls in a block or the tail after the last
// one, next to non-ASCII bytes and next to another escape too.
TEST(JsonText, FindsEveryEscapeWhereverItFallsInABlock) {
  const std::string filler = "abcdefghij\xE1\x80\x80klmnopq\x7F~ \xC3\xA9 ABCDEFGHIJKLMNOPQRS";
  const std::string specials[] = {"\"", "\\", "\n", "\x01", "\x1F", "\t", "\b", "\f", "\r", std::string(1, '\0'),
                                  "\n\"\x02\\"};
  for (const std::string& special : specials) {
    for (std::size_t at = 0; at <= filler.size(); ++at) {
      std::string text = filler;
      text.insert(at, special);
      std::string out;
      append_compact_json(Json(text), out);
      EXPECT_EQ(out, to_compact_json(Json(text))) << "byte " << static_cast<int>(special[0]) << " at " << at;
    }
  }
}

TEST(JsonText, FindsInvalidUtf8AtAnyDepthInStringsAndKeys) {
  const std::string bad = "a\xC3";
  const struct {
    Json value;
    bool valid;
  } cases[] = {
      {Json{{"k", Json::array({"ok", 1, nullptr, Json{{"deep", "\xE2\x82\xAC"}}})}}, true},
      {Json(bad), false},
      {Json::array({1, Json::array({bad})}), false},
      {Json{{"k", Json{{"deeper", bad}}}}, false},
      {Json{{bad, 1}}, false},
      {Json("\xED\xA0\x80"), false},  // a lone surrogate
  };
  for (const auto& [value, valid] : cases) {
    EXPECT_EQ(json_text_is_valid_utf8(value), valid) << value.dump(-1, ' ', false, Json::error_handler_t::replace);
    // The check agrees with the strict writer, which is what it stands in for.
    bool writes = true;
    try {
      (void)value.dump();
    } catch (const Json::exception&) {
      writes = false;
    }
    EXPECT_EQ(writes, valid);
  }
}

// A valid string is written as the compact writer writes it; a value is
// refused with the strict writer's own words, for the first bad string.
TEST(JsonText, ValidStringsAndWritableValues) {
  // Appended one after another to a string that grows as it goes.
  std::string out = "[";
  std::string expected = "[";
  const std::string texts[] = {"", "plain", "h\xC3\xA9 \"q\" \\ \x7F\x01\n\t\xF0\x9F\x98\x80", "twenty-nine bytes of text...",
                               "a\nb", std::string(100, '"'), std::string(33, 'x')};
  for (const std::string& text : texts) {
    append_valid_json_string(text, out);
    expected += to_compact_json(Json(text));
    EXPECT_EQ(out, expected);
  }
  EXPECT_TRUE(check_json_writable(Json{{"a", Json::array({"ok", 1.5, nullptr})}}).has_value());
  const Json bad{{"a", "fine"}, {"b", Json::array({"x\xFFy", "\xC3"})}};
  std::string words;
  try {
    (void)bad.dump();
  } catch (const Json::exception& error) {
    words = std::string("JSON error: ") + error.what();
  }
  ASSERT_FALSE(words.empty());
  EXPECT_EQ(check_json_writable(bad).error(), words);
  EXPECT_NE(words.find("index 1"), std::string::npos) << words;
}

// Grown to exactly the capacity asked, the bytes kept; never shrunk.
TEST(JsonText, LargeTextsGrowToExactlyTheirCapacity) {
  std::string text = "{\"chapters\":[";
  const std::string before = text;
  for (const std::size_t capacity : {std::size_t{100}, std::size_t{5} << 20, std::size_t{7} << 20}) {
    reserve_large_text(text, capacity);
    EXPECT_EQ(text.capacity(), capacity);
    EXPECT_EQ(text, before);
  }
  reserve_large_text(text, 10);
  EXPECT_EQ(text.capacity(), std::size_t{7} << 20);
}

TEST(JsonText, CanonicalCompactTextHasUnquotedSortedKeys) {
  const std::pair<Json, std::string> cases[] = {
      {Json{{"b", 1}, {"a", Json{{"c", Json::array({true, nullptr})}}}}, "{a:{c:[true,null]},b:1}"},
      {Json::array(), "[]"},
      {Json::object(), "{}"},
      {Json("say \"hi\"\n"), "\"say \\\"hi\\\"\\n\""},
      {Json{{"z", 5.0}, {"\xC3\xA9", "\xE1\x80\x80"}}, "{z:5.0,\xC3\xA9:\"\xE1\x80\x80\"}"},
  };
  for (const auto& [value, text] : cases) EXPECT_EQ(json_value_to_compact_text(value), text);
}

}  // namespace json_text_test
}  // namespace talmosk::core
