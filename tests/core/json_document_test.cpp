#include "core/json_document.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace talmosk::core {
namespace {

TEST(JsonFileText, ErrorsNameTheFileAndThePlace) {
  struct Row {
    std::string text;
    std::string error;
  };
  const std::vector<Row> rows = {
      {"{o", "world-bible.json is not valid JSON (line 1, column 2)."},
      {"{\"entries\": [", "world-bible.json is not valid JSON (line 1, column 14)."},
      {"{\n  \"a\": 1,\n  \"b\": tru\n}", "world-bible.json is not valid JSON (line 3, column 11)."},
      // Columns count characters: the two Burmese letters are six bytes.
      {"[\"\u1019\u102e\" x]", "world-bible.json is not valid JSON (line 1, column 7)."},
      {"\xEF\xBB\xBF{}", "world-bible.json is not valid JSON (line 1, column 1)."},
      {"{} {}", "world-bible.json is not valid JSON (line 1, column 4)."},
      {"[1e999]", "world-bible.json is not valid JSON (line 1, column 6)."},
      {std::string(600, '[') + std::string(600, ']'), "world-bible.json is nested deeper than 512 levels."},
  };
  for (const Row& row : rows) {
    auto parsed = parse_json_file_text("world-bible.json", row.text);
    ASSERT_FALSE(parsed) << row.text;
    EXPECT_EQ(parsed.error(), row.error) << row.text;
  }
  // The text found at the error is never quoted: it may be the start of a key.
  auto cut = parse_json_file_text("settings.json", R"({"apiKey": "sk-cut-off)");
  ASSERT_FALSE(cut);
  EXPECT_EQ(cut.error().find("sk-"), std::string::npos) << cut.error();

  EXPECT_EQ(parse_json_file_text("a.json", " {\"b\": [1, 2.0, \"x\", null, true]} ").value(),
            Json::parse(R"({"b": [1, 2.0, "x", null, true]})"));
}

TEST(JsonDocument, LeftOutMembersAreNeverBuiltAndTheLimitAppliesToWhatIsKept) {
  // Leaves out `history` inside any `kept` object, whatever it holds.
  const JsonMemberFilter drop_history = [](const JsonReadPath& path, std::string_view key) {
    return key == "history" && path.key(0) == "kept";
  };
  const std::string deep = std::string(700, '[') + std::string(700, ']');
  const std::string text = R"({"kept": {"a": 1, "history": )" + deep + R"(, "b": [2]}, "history": 3, "list": [{"kept": {"history": {}}}]})";
  auto parsed = parse_json_document(text, drop_history);
  ASSERT_TRUE(parsed) << parsed.error().message;
  EXPECT_EQ(*parsed, Json::parse(R"({"kept": {"a": 1, "b": [2]}, "history": 3, "list": [{"kept": {}}]})"));

  // Depth kept past the limit still fails; so does a syntax error inside a
  // left-out member, at its place.
  auto too_deep = parse_json_document(R"({"other": )" + deep + "}", drop_history);
  ASSERT_FALSE(too_deep);
  EXPECT_TRUE(too_deep.error().too_deep);
  auto broken = parse_json_document(R"({"kept": {"history": [1 2]}})", drop_history);
  ASSERT_FALSE(broken);
  ASSERT_TRUE(broken.error().place);
  EXPECT_EQ(broken.error().place->column, 25u);

  // The path seen from the holding object outwards: arrays have no key.
  std::vector<std::string> seen;
  const JsonMemberFilter record = [&](const JsonReadPath& path, std::string_view key) {
    std::string line(key);
    for (std::size_t up = 0; up < path.depth(); ++up) {
      const std::string key_text(path.key(up));
      line += path.is_array(up) ? " <[" + key_text + "]" : " <{" + key_text + "}";
    }
    seen.push_back(line);
    return false;
  };
  ASSERT_TRUE(parse_json_document(R"({"a": [{"b": {"c": 1}}]})", record));
  EXPECT_EQ(seen, (std::vector<std::string>{"a <{}", "b <{} <[a] <{}", "c <{b} <{} <[a] <{}"}));
}

}  // namespace
}  // namespace talmosk::core
