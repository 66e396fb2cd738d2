// Redaction of run metadata: which keys are blanked, and how long strings are cut.
#include "telemetry/json_redaction.hpp"

#include <gtest/gtest.h>

#include <string>

#include "core/unicode.hpp"

namespace talmosk::telemetry {
namespace json_redaction_test {

using core::Json;

// std::nullopt says the root value has no parent key; passing a key name instead redacts a bare
// value as if it sat under that key.
Json redact(std::string_view json) { return redact_sensitive_json_keys(std::nullopt, Json::parse(json)); }

// The normalized key lowercases ASCII letters and drops '_', '-', spaces and \t \r \n \f, but
// keeps '.', \v and non-ASCII bytes such as the uppercase Ä. Sensitivity is a whole-key match on
// the normalized form, so "apiKeyHint" and "genai.input.messages" stay visible.
TEST(JsonRedaction, NormalizesAndMatchesWholeKeysOnly) {
  struct Case {
    std::string key;
    std::string normalized;
    bool sensitive;
  };
  const Case cases[] = {
      {"apiKey", "apikey", true},
      {"API_KEY", "apikey", true},
      {"api-key", "apikey", true},
      {"Api Key", "apikey", true},
      {"\t__runtimeSecrets\r\n\f", "runtimesecrets", true},
      {"Authorization", "authorization", true},
      {"gen_ai.input.messages", "genai.input.messages", false},
      {"genAiInputMessages", "genaiinputmessages", true},
      {"apiKeyHint", "apikeyhint", false},
      {"api\vkey", "api\vkey", false},
      {"api.key", "api.key", false},
      {"\xC3\x84piKey", "\xC3\x84pikey", false},
      {"promptVersion", "promptversion", false},
      {"content", "content", false},
      {"", "", false},
  };
  // SCOPED_TRACE tags any failure with the key under test.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(normalize_json_key(c.key), c.normalized);
    EXPECT_EQ(is_sensitive_json_key(c.key), c.sensitive);
  }
}

// A sensitive key's value becomes the string "[redacted]" whatever its type, even a whole object
// or list; other objects and arrays are walked, so "content" inside a kept list is still blanked,
// in any case.
TEST(JsonRedaction, BlanksSensitiveMembersWholeAtEveryDepth) {
  struct Case {
    const char* name;
    const char* input;
    const char* expected;
  };
  const Case cases[] = {
      {"nested provider key", R"({"settings": {"geminiApiKey": "AIza-planted", "model": "m1"}})",
       R"({"settings": {"geminiApiKey": "[redacted]", "model": "m1"}})"},
      {"any value type under a key",
       R"({"API_KEY": 7, "api-key": null, "Api Key": true, "apiKey": {"a": 1}, "api_key": [1, 2]})",
       R"({"API_KEY": "[redacted]", "api-key": "[redacted]", "Api Key": "[redacted]", "apiKey": "[redacted]",
           "api_key": "[redacted]"})"},
      {"message list goes whole", R"({"messages": [{"role": "user", "content": "hi"}]})",
       R"({"messages": "[redacted]"})"},
      {"content blanked inside kept list",
       R"({"turns": [{"role": "user", "content": "a"}, {"role": "assistant", "Content": {"x": 1}}]})",
       R"({"turns": [{"role": "user", "content": "[redacted]"}, {"role": "assistant", "Content": "[redacted]"}]})"},
      {"runtime secrets object", R"({"__runtimeSecrets": {"apiKey": "k"}, "n": 1.5})",
       R"({"__runtimeSecrets": "[redacted]", "n": 1.5})"},
      {"longer key kept, nested key blanked",
       R"({"promptVersion": "v3", "apiKeyHint": {"apiKey": "k", "last4": "abcd"}})",
       R"({"promptVersion": "v3", "apiKeyHint": {"apiKey": "[redacted]", "last4": "abcd"}})"},
      {"near misses kept", "{\"api\\u000bkey\": 1, \"api.key\": 2, \"\\u00c4piKey\": 3}",
       "{\"api\\u000bkey\": 1, \"api.key\": 2, \"\\u00c4piKey\": 3}"},
      {"empty containers and key", R"({"": "x", "a": {}, "b": [], "c": ""})",
       R"({"": "x", "a": {}, "b": [], "c": ""})"},
  };
  // Compares parsed values, not text, so spacing and line breaks in the expected literal do not
  // matter.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(redact(c.input), Json::parse(c.expected));
  }
}

TEST(JsonRedaction, KeepsNumberFormsAndLeavesTheInputUnchanged) {
  const Json input = Json::parse(R"({"i": 3, "u": 18446744073709551615, "f": 3.0, "apiKey": "k"})");
  const Json before = input;
  const Json out = redact_sensitive_json_keys(std::nullopt, input);
  EXPECT_EQ(input, before);
  EXPECT_TRUE(out["i"].is_number_integer());
  EXPECT_TRUE(out["u"].is_number_unsigned());
  EXPECT_TRUE(out["f"].is_number_float());
  EXPECT_EQ(redact_sensitive_json_keys("secretRef", Json("x")), Json("[redacted]"));
}

// Strings over 512 bytes are cut back to the last whole UTF-8 character at or before byte 512 and
// get the 15-byte suffix.
TEST(JsonRedaction, CutsLongStringsOnACharacterBoundary) {
  const std::string suffix(kTruncatedSuffix);
  ASSERT_EQ(suffix.size(), 15u);
  const std::string exact(512, 'a');
  const std::string over(513, 'b');
  // A two-byte character straddling byte 512: the cut keeps 511 bytes.
  const std::string straddle = std::string(511, 'c') + "\xC3\xA9" + "tail";
  // A four-byte character from byte 510: the cut keeps 510 bytes.
  const std::string four = std::string(510, 'd') + "\xF0\x9F\x98\x80" + "x";
  // Each case holds the input and its exact expected output.
  struct Case {
    const char* name;
    Json input;
    Json expected;
  };
  // Exactly 512 bytes stays whole; one more is cut, whether the string is a member, the root or an
  // array element.
  const Case cases[] = {
      {"512 bytes whole", Json{{"s", exact}}, Json{{"s", exact}}},
      {"513 bytes cut", Json{{"s", over}}, Json{{"s", std::string(512, 'b') + suffix}}},
      {"root string", Json(over), Json(std::string(512, 'b') + suffix)},
      {"root array", Json::array({over, "short"}), Json::array({std::string(512, 'b') + suffix, "short"})},
      {"two-byte straddle", Json(straddle), Json(std::string(511, 'c') + suffix)},
      {"four-byte straddle", Json(four), Json(std::string(510, 'd') + suffix)},
  };
  // Dumping and checking UTF-8 shows the cut never splits a character.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Json out = redact_sensitive_json_keys(std::nullopt, c.input);
    EXPECT_EQ(out, c.expected);
    EXPECT_TRUE(core::is_valid_utf8(out.dump()));
  }
  // 512 kept bytes plus the 15-byte suffix give 527.
  EXPECT_EQ(redact_sensitive_json_keys(std::nullopt, Json(over)).get<std::string>().size(), 527u);
}

}  // namespace json_redaction_test
}  // namespace talmosk::telemetry
