/*
 * Checks how token usage, finish reasons and short diagnostic descriptions are read from the reply
 * bodies of each provider dialect. Table-driven tests pair each reply with the reader for its
 * dialect through a function pointer, so a new dialect is covered by adding rows.
 */
#include "provider/wire/reply_diagnostics.hpp"

#include <gtest/gtest.h>

namespace talmosk::provider {
namespace reply_diagnostics_test {

using core::Json;

TEST(ReplyDiagnostics, UsagePerDialect) {
  struct Case {
    const char* reply;
    TokenUsage (*read)(const Json&);
    TokenUsage usage;
  };
  // TokenUsage holds prompt, completion, total and cached counts in that order. The float 12.0,
  // the negative -1 and the string "3" come back empty, while the largest unsigned 64-bit value is
  // kept. A cached_tokens key under prompt_tokens_details, even a null one, blocks the
  // input_tokens_details fallback; the next row drops that key and the fallback gives 5. Responses
  // usage is read from inside the response wrapper.
  const Case cases[] = {
      {R"({})", parse_openai_chat_usage, {}},
      {R"({"usage":{"prompt_tokens":12.0,"completion_tokens":3,"total_tokens":-1}})", parse_openai_chat_usage,
       {std::nullopt, 3, std::nullopt, std::nullopt}},
      {R"({"usage":{"prompt_tokens":12,"prompt_tokens_details":{"cached_tokens":null},
                    "input_tokens_details":{"cached_tokens":5}}})",
       parse_openai_chat_usage, {12, std::nullopt, std::nullopt, std::nullopt}},
      {R"({"usage":{"prompt_tokens_details":{},"input_tokens_details":{"cached_tokens":5}}})", parse_openai_chat_usage,
       {std::nullopt, std::nullopt, std::nullopt, 5}},
      {R"({"response":{"usage":{"input_tokens":7,"output_tokens":8,"total_tokens":15,
                                 "input_tokens_details":{"cached_tokens":2}}}})",
       parse_responses_usage, {7, 8, 15, 2}},
      {R"({"usageMetadata":{"promptTokenCount":1,"candidatesTokenCount":2,"totalTokenCount":"3",
                            "cachedContentTokenCount":18446744073709551615}})",
       parse_gemini_usage, {1, 2, std::nullopt, 18446744073709551615ull}},
  };
  for (const Case& c : cases) EXPECT_EQ(c.read(Json::parse(c.reply)), c.usage) << c.reply;
}

TEST(ReplyDiagnostics, FinishReasonsAndTruncation) {
  // Responses statuses map completed to stop and incomplete to length, also when wrapped in a
  // response object. Other strings pass through, and a non-string status gives nothing.
  EXPECT_EQ(read_responses_status(Json::parse(R"({"status":"completed"})")), "stop");
  EXPECT_EQ(read_responses_status(Json::parse(R"({"response":{"status":"incomplete"}})")), "length");
  EXPECT_EQ(read_responses_status(Json::parse(R"({"status":"failed"})")), "failed");
  EXPECT_EQ(read_responses_status(Json::parse(R"({"status":1})")), std::nullopt);
  // An empty finish_reason comes back as an empty string, not as an empty optional.
  EXPECT_EQ(read_openai_chat_finish_reason(Json::parse(R"({"choices":[{"finish_reason":""}]})")), "");
  EXPECT_EQ(read_gemini_finish_reason(Json::parse(R"({"candidates":[{"finishReason":"MAX_TOKENS"}]})")),
            "MAX_TOKENS");

  // MAX_TOKENS, length and Token_Limit count as truncation, the last showing that case does not
  // matter. STOP, content_filter, tool_calls and a missing reason do not.
  const std::pair<std::optional<std::string>, bool> reasons[] = {
      {std::nullopt, false}, {"MAX_TOKENS", true}, {"length", true},        {"STOP", false},
      {"content_filter", false}, {"Token_Limit", true}, {"tool_calls", false},
  };
  for (const auto& [reason, truncated] : reasons) EXPECT_EQ(is_length_finish_reason(reason), truncated);
}

TEST(ReplyDiagnostics, DescribesEmptyReplies) {
  struct Case {
    const char* reply;
    std::string (*describe)(const Json&);
    const char* text;
  };
  // Chat descriptions give the choice count and then only the fields present. contentLen counts
  // bytes, so "héllo" gives 6, and null content gives 0. Without choices, the local describer
  // lists top-level keys in sorted order, or "non-object" for other values. Gemini reports
  // blockReason before the candidate count and classes parts as thought, functionCall, text (even
  // when empty) or other. Responses output items without a type show as unknown.
  const Case cases[] = {
      {R"({"choices":[{"finish_reason":"tool_calls","message":{"content":null,"tool_calls":[{},{}]}}]})",
       describe_openai_chat_reply, "choices=1 finishReason=tool_calls contentLen=0 toolCalls=2"},
      {R"({"choices":[{"delta":{"content":"héllo"}}]})", describe_openai_chat_reply, "choices=1 contentLen=6"},
      {R"({"choices":{}})", describe_openai_chat_reply, "choices=0"},
      {R"({"error":"x","detail":"y"})", describe_local_chat_reply, "top-level keys: detail, error"},
      {R"("text")", describe_local_chat_reply, "top-level keys: non-object"},
      {R"({})", describe_local_chat_reply, "top-level keys: "},
      {R"({"choices":[{}]})", describe_local_chat_reply, "choices=1"},
      {R"({"promptFeedback":{"blockReason":"SAFETY"}})", describe_gemini_reply, "blockReason=SAFETY candidates=0"},
      {R"({"candidates":[{"finishReason":"STOP","content":{"parts":[{"thought":true,"text":"t"},{"functionCall":{}},
                                                                     {"text":""},{"inlineData":{}}]}}]})",
       describe_gemini_reply, "candidates=1 finishReason=STOP parts=[thought,functionCall,text,other]"},
      {R"({"status":"completed","output":[{"type":"reasoning"},{"id":"x"}]})", describe_responses_reply,
       "status=completed outputItems=2 outputTypes=[reasoning,unknown]"},
      {R"({"response":{"output":[]}})", describe_responses_reply, "outputItems=0"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.describe(Json::parse(c.reply)), c.text) << c.reply;
}

}  // namespace reply_diagnostics_test
}  // namespace talmosk::provider
