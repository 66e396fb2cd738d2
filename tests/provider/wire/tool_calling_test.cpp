/*
 * Checks how a ProviderToolEnvelope becomes request pieces for each provider format: tool
 * definition lists, and conversation histories with answered native tool rounds appended after the
 * plain messages. answered_rounds mixes calls that should and should not be replayed, and
 * kConversation supplies the messages, so each test can count what was added per round.
 */
#include "provider/wire/tool_calling.hpp"

#include <gtest/gtest.h>

namespace talmosk::provider {
namespace tool_calling_test {

using core::Json;

// Names the call read_<round, or 0 when absent> and writes the args keys out of order, so the
// tests can see that written arguments come out sorted.
ProviderToolCall call(std::string id, std::optional<std::string> transport, std::optional<std::uint32_t> round,
                      std::optional<std::string> token = std::nullopt) {
  return {std::move(id), "read_" + std::to_string(round.value_or(0)), Json{{"b", 1}, {"a", "x"}}, std::move(transport),
          round, std::move(token)};
}

// Only r0, r1 and r2 are answered native calls. loud has transport "NATIVE", none has no
// transport, open has no result, and stray's result matches no call. r0 has no round, has a
// continuation token and has two results.
ProviderToolEnvelope answered_rounds() {
  ProviderToolEnvelope envelope = fresh_provider_tool_envelope();
  envelope.calls = {call("r2", "native", 2u), call("r0", "native", std::nullopt, "sig"), call("r1", "native", 1u),
                    call("loud", "NATIVE", 0u), call("none", std::nullopt, 0u), call("open", "native", 0u)};
  envelope.results = {{"r1", "read_1", "one", true},   {"r2", "read_2", "two", false}, {"r0", "read_0", "zero", true},
                      {"r0", "read_0", "dup", true},   {"loud", "read_0", "x", true},  {"none", "read_0", "x", true},
                      {"stray", "read_9", "x", true}};
  return envelope;
}

// Includes a capitalized "System" role and a user message of only whitespace, to show which
// formats keep them.
const std::vector<ProviderMessage> kConversation{
    {"system", "Be brief."}, {"user", "Hi"}, {"assistant", "Hello"}, {"System", "not system"}, {"user", " \n "}};

TEST(ToolDefinitions, PerDialectOrAbsent) {
  // No envelope, or one with calls and results but no definitions, offers no tools.
  EXPECT_EQ(build_openai_chat_tools(std::nullopt), std::nullopt);
  ProviderToolEnvelope envelope = answered_rounds();
  EXPECT_EQ(build_responses_tools(envelope), std::nullopt) << "calls and results alone offer no tools";
  // Definitions pass through as given. Duplicate names are kept, an empty Json schema becomes null
  // parameters, and a string schema is copied.
  envelope.definitions = {{"a", "", Json()}, {"b", "B", Json("odd")}, {"a", "dup", Json{{"type", "object"}}}};
  EXPECT_EQ(build_openai_chat_tools(envelope)->at(0),
            Json::parse(R"({"type":"function","function":{"name":"a","description":"","parameters":null}})"));
  EXPECT_EQ(build_responses_tools(envelope)->at(1),
            Json::parse(R"({"type":"function","name":"b","description":"B","parameters":"odd"})"));
  // Gemini wraps all the declarations in one object, putting each schema under
  // parametersJsonSchema.
  const Json gemini = *build_gemini_function_declarations(envelope);
  ASSERT_EQ(gemini.size(), 1u);
  EXPECT_EQ(gemini[0]["functionDeclarations"].size(), 3u);
  EXPECT_EQ(gemini[0]["functionDeclarations"][2],
            Json::parse(R"({"name":"a","description":"dup","parametersJsonSchema":{"type":"object"}})"));
}

TEST(ToolRounds, GroupsAnsweredNativeCallsByRound) {
  const ProviderToolEnvelope envelope = answered_rounds();
  // Rounds come out in ascending order although r2 is listed first, and r0's missing round places
  // it in round 0.
  const auto rounds = group_answered_native_calls(envelope);
  std::vector<std::string> order;
  for (const auto& [round, calls] : rounds) {
    for (const ProviderToolCall* c : calls) order.push_back(std::to_string(round) + ":" + c->id);
  }
  EXPECT_EQ(order, (std::vector<std::string>{"0:r0", "1:r1", "2:r2"}));
  // With two results for r0, the first one is returned.
  EXPECT_EQ(find_tool_result(envelope, envelope.calls[1])->content, "zero");
}

TEST(ToolRounds, OpenAiChat) {
  const Json messages = append_openai_chat_tool_round(kConversation, answered_rounds());
  // All five messages are kept, "System" and the blank one included. Each round adds an assistant
  // message with tool_calls and a tool message: 5 + 3 × 2 = 11.
  ASSERT_EQ(messages.size(), 5u + 3 * 2);
  EXPECT_EQ(messages[0], Json::parse(R"({"role":"system","content":"Be brief."})"));
  EXPECT_EQ(messages[5], Json::parse(R"({"role":"assistant","content":null,"tool_calls":[
      {"id":"r0","type":"function","function":{"name":"read_0","arguments":"{\"a\":\"x\",\"b\":1}"}}]})"));
  EXPECT_EQ(messages[6], Json::parse(R"({"role":"tool","tool_call_id":"r0","content":"zero"})"));
  // Round 2's output is sent although that result is not ok.
  EXPECT_EQ(messages[10]["content"], "two");
  EXPECT_EQ(append_openai_chat_tool_round(kConversation, std::nullopt).size(), 5u);
}

TEST(ToolRounds, Responses) {
  const ResponsesInput built = append_responses_tool_round(kConversation, answered_rounds());
  // The system text moves to instructions and the blank user message is dropped, leaving three
  // messages plus two items per round.
  EXPECT_EQ(built.instructions, "Be brief.");
  ASSERT_EQ(built.input.size(), 3u + 3 * 2);
  EXPECT_EQ(built.input[1], Json::parse(R"({"type":"message","role":"assistant","content":[{"type":"output_text","text":"Hello"}]})"));
  // Only the exact role "system" is lifted, so "System" stays an input message.
  EXPECT_EQ(built.input[2]["role"], "System");
  EXPECT_EQ(built.input[2]["content"][0]["type"], "input_text");
  EXPECT_EQ(built.input[3], Json::parse(R"({"type":"function_call","call_id":"r0","name":"read_0","arguments":"{\"a\":\"x\",\"b\":1}"})"));
  EXPECT_EQ(built.input[4], Json::parse(R"({"type":"function_call_output","call_id":"r0","output":"zero"})"));

  const std::vector<ProviderMessage> one_empty{{"system", ""}};
  const std::vector<ProviderMessage> two_empty{{"system", ""}, {"system", ""}};
  // System texts are joined with a blank line, and instructions are absent only when the join is
  // empty. One empty text gives nullopt, two give "\n\n".
  EXPECT_EQ(append_responses_tool_round(one_empty, std::nullopt).instructions, std::nullopt);
  EXPECT_EQ(append_responses_tool_round(two_empty, std::nullopt).instructions, "\n\n");
}

TEST(ToolRounds, Gemini) {
  const Json contents = append_gemini_tool_round(kConversation, answered_rounds());
  // Four messages remain without the system one, and each round adds three entries: the model's
  // functionCall, the user's functionResponse, and a text entry asking for the reply.
  ASSERT_EQ(contents.size(), 4u + 3 * 3);
  EXPECT_EQ(contents[1], Json::parse(R"({"role":"model","parts":[{"text":"Hello"}]})"));
  EXPECT_EQ(contents[3], Json::parse(R"({"role":"user","parts":[{"text":" \n "}]})")) << "blank messages stay";
  // Args stay a JSON object here, and the continuation token becomes thoughtSignature.
  EXPECT_EQ(contents[4], Json::parse(R"({"role":"model","parts":[
      {"functionCall":{"id":"r0","name":"read_0","args":{"a":"x","b":1}},"thoughtSignature":"sig"}]})"));
  EXPECT_EQ(contents[5], Json::parse(R"({"role":"user","parts":[
      {"functionResponse":{"id":"r0","name":"read_0","response":{"ok":true,"output":"zero"}}}]})"));
  EXPECT_EQ(contents[6]["parts"][0]["text"], "Based on the tool results above, provide your full reply to the user.");
  EXPECT_EQ(contents[7]["role"], "model");
  // An envelope with no calls adds no rounds.
  EXPECT_EQ(append_gemini_tool_round(kConversation, fresh_provider_tool_envelope()).size(), 4u);
}

TEST(ToolRounds, LocalServerGetsPlainText) {
  ProviderToolEnvelope envelope = fresh_provider_tool_envelope();
  envelope.calls = {call("a", "native", 0u), call("b", "native", 0u)};
  envelope.calls[1].name = "list";
  // The results are listed out of call order, and one has a different name.
  envelope.results = {{"b", "result-name-ignored", "B out", true}, {"a", "read_0", "A out", true}};
  const Json messages = append_local_tool_round(kConversation, envelope);
  ASSERT_EQ(messages.size(), 6u);
  // Output follows call order and uses the call's name. Every result goes into one user message as
  // a "### Tool:" line followed by its output, with a blank line between results.
  EXPECT_EQ(messages[5], Json::parse(R"({"role":"user","content":"### Tool: read_0\nA out\n\n### Tool: list\nB out"})"));
}

}  // namespace tool_calling_test
}  // namespace talmosk::provider
