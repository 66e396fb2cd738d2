/*
 * Checks how tool calls in OpenAI chat, Responses API and Gemini replies are appended to a
 * ProviderToolEnvelope, and how argument text and preflight entries are read. Each parser takes
 * the existing envelope and returns it with the new calls after the old ones. Generated ids use
 * the next native round and a position, so the tests inspect only the calls past those already
 * present.
 */
#include "provider/wire/tool_call_parsing.hpp"

#include <gtest/gtest.h>

namespace talmosk::provider {
namespace tool_call_parsing_test {

using core::Json;

// Lets a test look only at the calls a parser added after position `from`.
std::vector<std::string> ids_of(const ProviderToolEnvelope& envelope, std::size_t from) {
  std::vector<std::string> ids;
  for (std::size_t i = from; i < envelope.calls.size(); ++i) ids.push_back(envelope.calls[i].id);
  return ids;
}

TEST(ToolCallParsing, Arguments) {
  struct Case {
    const char* text;
    Json args;
  };
  // Input is trimmed before parsing, and anything other than a single JSON object goes under
  // __invalidJsonArguments. Text that parses is stored compact, so "[1, 2]" becomes "[1,2]", while
  // unparsable text is stored as given.
  const Case cases[] = {
      {" {\"a\":1} \n", Json{{"a", 1}}},
      {"not json", Json{{"__invalidJsonArguments", "not json"}}},
      {"[1, 2]", Json{{"__invalidJsonArguments", "[1,2]"}}},
      {"\"text\"", Json{{"__invalidJsonArguments", "\"text\""}}},
      {"{} {}", Json{{"__invalidJsonArguments", "{} {}"}}},
      {"null", Json{{"__invalidJsonArguments", "null"}}},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_tool_call_arguments(c.text), c.args) << c.text;
}

TEST(ToolCallParsing, OpenAiChat) {
  const Json reply = Json::parse(R"({"choices":[{"message":{"tool_calls":[
      {"function":{"name":"read","arguments":"{\"id\":\"c1\"}"}},
      {"function":{"name":""}},
      {"type":"ignored","function":{"name":"list","arguments":{"not":"text"}}},
      {"id":"","function":{"name":"keep_empty_id"}}]}}]})");
  // Without an envelope there is nothing to add to, so the result is nullopt.
  EXPECT_EQ(parse_openai_chat_tool_calls(std::nullopt, reply), std::nullopt);

  const auto first = parse_openai_chat_tool_calls(fresh_provider_tool_envelope(), reply);
  ASSERT_TRUE(first.has_value());
  // Ids take the form openai-native-<round>-<position>. The empty-name call is skipped but still
  // uses position 1, so the next call is -0-2. An explicit empty id is kept, an odd type is
  // ignored, and non-string arguments give an empty object.
  EXPECT_EQ(ids_of(*first, 0), (std::vector<std::string>{"openai-native-0-0", "openai-native-0-2", ""}));
  EXPECT_EQ(first->calls[0].args, (Json{{"id", "c1"}}));
  EXPECT_EQ(first->calls[1].args, Json::object());
  EXPECT_EQ(first->calls[0].transport, "native");
  EXPECT_EQ(first->calls[0].round, 0u);
  EXPECT_EQ(first->transport_mode, "native");

  // A second pass appends after the three earlier calls with round 1. A reply with no choices
  // returns the envelope unchanged.
  const auto second = parse_openai_chat_tool_calls(first, reply);
  EXPECT_EQ(ids_of(*second, 3)[0], "openai-native-1-0");
  EXPECT_EQ(second->calls[3].round, 1u);
  EXPECT_EQ(parse_openai_chat_tool_calls(first, Json::parse(R"({"choices":[]})")), first);
}

TEST(ToolCallParsing, Responses) {
  const Json bare = Json::parse(R"({"output":[
      {"type":"message","content":[]},
      {"type":"function_call","call_id":"call_a","id":"fc_a","name":"read","arguments":"{}"},
      {"type":"function_call","id":"fc_b","name":"list"},
      {"type":"function_call","name":"find","arguments":"[]"}]})");
  const Json wrapped{{"response", bare}};
  for (const Json* reply : {&bare, &wrapped}) {
    const auto grown = parse_responses_api_output(fresh_provider_tool_envelope(), *reply);
    // Output is read either at the top level or under "response". The id comes from call_id, else
    // from id, else it is generated from the item's position in output, here 3.
    EXPECT_EQ(ids_of(*grown, 0), (std::vector<std::string>{"call_a", "fc_b", "openai-responses-native-0-3"}));
    EXPECT_EQ(grown->calls[2].args, (Json{{"__invalidJsonArguments", "[]"}}));
  }
}

TEST(ToolCallParsing, GeminiPositionsAndSignatures) {
  ProviderToolEnvelope envelope = fresh_provider_tool_envelope();
  // Earlier calls with no transport or round do not raise the round, so the new ids still use
  // round 0.
  for (int i = 0; i < 4; ++i) envelope.calls.push_back({"old" + std::to_string(i), "x", Json::object(), {}, {}, {}});
  const Json reply = Json::parse(R"({"candidates":[
      {"content":{"parts":[{"text":"thinking"},{"functionCall":{"name":"read","args":{"a":1}},"thoughtSignature":"  "}]}},
      {"content":{"parts":[{"functionCall":{"name":"list","args":[1]},"thought_signature":"snake"}]}},
      {"content":{"parts":[{"functionCall":{"id":"given","name":"find"},"thoughtSignature":"sig","thought_signature":"x"}]}}]})");
  const auto grown = parse_gemini_function_calls(envelope, reply);
  EXPECT_EQ(ids_of(*grown, 4), (std::vector<std::string>{"gemini-native-0-5", "gemini-native-0-6", "given"}));
  // A signature of spaces only counts as absent. The snake_case spelling is accepted, but
  // thoughtSignature wins when both appear. An explicit id "given" is kept, non-object args are
  // wrapped as invalid, and missing args become an empty object.
  EXPECT_EQ(grown->calls[4].continuation_token, std::nullopt);
  EXPECT_EQ(grown->calls[5].continuation_token, "snake");
  EXPECT_EQ(grown->calls[5].args, (Json{{"__invalidJsonArguments", "[1]"}}));
  EXPECT_EQ(grown->calls[6].continuation_token, "sig");
  EXPECT_EQ(grown->calls[6].args, Json::object());
}

TEST(ToolCallParsing, PreflightEntries) {
  // A preflight entry needs a string name, even an empty one. Its args are returned as given, an
  // array included, and default to an empty object.
  EXPECT_EQ(read_preflight_read_tool_entry(Json::parse(R"({"name":"","args":[1]})")),
            std::make_pair(std::string(), Json::parse("[1]")));
  EXPECT_EQ(read_preflight_read_tool_entry(Json::parse(R"({"name":"read"})"))->second, Json::object());
  EXPECT_EQ(read_preflight_read_tool_entry(Json::parse(R"({"name":5})")), std::nullopt);
}

}  // namespace tool_call_parsing_test
}  // namespace talmosk::provider
