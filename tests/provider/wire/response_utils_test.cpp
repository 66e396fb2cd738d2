/*
 * Checks how reply text is pulled out of each provider dialect. The tests cover removing reasoning
 * blocks, spotting degenerate repetition, and walking choices, candidates or output items with
 * their fallbacks. Every test feeds a literal reply and compares the extracted string, so the rows
 * fix both what is kept and what is dropped.
 */
#include "provider/wire/response_utils.hpp"

#include <gtest/gtest.h>

namespace talmosk::provider {
namespace response_utils_test {

using core::Json;

TEST(ReplyText, StripsReasoningBlocks) {
  struct Case {
    const char* text;
    const char* stripped;
  };
  // Think tags match in any case, and the result is trimmed at both ends. An opening tag without a
  // close, or a close without an opening, leaves the text untouched. Blocks do not nest: the first
  // open pairs with the first close, so the nested row leaves "c</think>d". The thought markers
  // match only in lower case, and the multibyte letters around a block survive whole.
  const Case cases[] = {
      {"<ThInK>plan</tHiNk>Answer  \n", "Answer"},
      {"before <think>never closed", "before <think>never closed"},
      {"lone </think> closing", "lone </think> closing"},
      {"<think>a<think>b</think>c</think>d", "c</think>d"},
      {"<|begin_of_thought|>x<|end_of_thought|> y", "y"},
      {"<|BEGIN_OF_THOUGHT|>x<|END_OF_THOUGHT|>", "<|BEGIN_OF_THOUGHT|>x<|END_OF_THOUGHT|>"},
      {"<|begin_of_thought|><think>x</think><|end_of_thought|>ok<think>y</think>", "ok"},
      {"é<THINK>ü</think>ö", "éö"},
  };
  for (const Case& c : cases) EXPECT_EQ(strip_reasoning_blocks(c.text), c.stripped) << c.text;
}

TEST(ReplyText, DegenerateRepetition) {
  const std::string six_pairs = "alpha bravo alpha bravo alpha bravo alpha bravo alpha bravo alpha bravo longer";
  struct Case {
    std::string text;
    bool degenerate;
  };
  // 79 bytes of one letter are not flagged, and neither is a three-word cycle repeated four times.
  // Two words alternating six times in 83 bytes are flagged. So is the same pattern split by
  // ideographic spaces, with words that differ only in case.
  const Case cases[] = {
      {std::string(79, 'a'), false},
      {"aaaaaa bbbbbb aaaaaa bbbbbb aaaaaa bbbbbb aaaaaa bbbbbb aaaaaa bbbbbb aaaaaa bbbbbb", true},
      {"aaaaaa bbbbbb cccccc aaaaaa bbbbbb cccccc aaaaaa bbbbbb cccccc aaaaaa bbbbbb cccccc", false},
      {"Word\u3000word\u3000Word\u3000word\u3000Word\u3000word\u3000Word\u3000word\u3000Word\u3000word\u3000Word\u3000word",
       true},
      {"only few words but each of them is long enough to pass eighty bytes of text", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_degenerate_repetition(c.text), c.degenerate) << c.text;
  // Pins the byte length of the flagged alternating row.
  EXPECT_EQ(std::string(cases[1].text).size(), 83u);
}

TEST(ReplyText, OpenAiChatTextAndFallbacks) {
  struct Case {
    const char* reply;
    const char* text;
  };
  // Text is joined over all choices from message content, delta content and choice-level text.
  // Delta content may be an array of strings and text objects, and other items in it are skipped.
  // An empty choices array falls back to the top-level message. A choice with empty content yields
  // empty text even though response and text are set, and without choices, response wins over
  // text.
  const Case cases[] = {
      {R"({"choices":[{"message":{"content":"a"}},{"delta":{"content":["b",{"text":"c"},{"x":1},3]},"text":"d"}]})",
       "abcd"},
      {R"({"choices":[],"message":{"content":"top"}})", "top"},
      {R"({"choices":[{"message":{"content":""}}],"content":"","response":"r","text":"t"})", ""},
      {R"({"response":"r","text":"t"})", "r"},
      {R"({"other":1})", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(extract_openai_chat_text(Json::parse(c.reply)), c.text) << c.reply;
}

TEST(ReplyText, LocalReplyFallbacks) {
  struct Case {
    const char* reply;
    const char* text;
  };
  // A reply that is only a think block is kept as is, unless reasoning_content is present; that is
  // then trimmed and used. A stray closing tag, think or REDACTED_THINKING, drops everything
  // before it. The top-level message's reasoning serves as a fallback, and tool calls make the
  // text empty.
  const Case cases[] = {
      {R"({"choices":[{"message":{"content":"<think>only</think>"}}]})", "<think>only</think>"},
      {R"({"choices":[{"message":{"content":"<think>only</think>","reasoning_content":" why "}}]})", "why"},
      {R"({"choices":[{"message":{"content":"musing</think> the answer "}}]})", "the answer"},
      {R"({"choices":[{"message":{"content":"x</REDACTED_THINKING>after"}}]})", "after"},
      {R"({"choices":[{"message":{"content":""}}],"message":{"reasoning_content":"top reason"}})", "top reason"},
      {R"({"choices":[{"message":{"content":"<think>t</think>","tool_calls":[{"id":"1"}]}}]})", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(extract_local_reply_text(Json::parse(c.reply)), c.text) << c.reply;
}

TEST(ReplyText, GeminiPartsAndSignatures) {
  const Json reply = Json::parse(R"({"candidates":[
    {"content":{"parts":[{"text":"Hello "},{"text":"secret","thought":true},{"functionCall":{"name":"f"},"text":"x"},
                         {"text":" world"}]}},
    {"content":{}},
    {"content":{"parts":[{"text":"   "},{"text":"!"}]}}]})");
  // Thought parts and parts with a functionCall are skipped even when they carry text. Each text
  // is trimmed before joining and whitespace-only parts vanish, giving "Helloworld!".
  EXPECT_EQ(extract_gemini_text(reply), "Helloworld!");
  EXPECT_EQ(extract_gemini_text(Json::parse(R"({"candidates":{}})")), "");

  struct Case {
    const char* part;
    std::optional<std::string> signature;
  };
  // The camelCase key wins and is not trimmed. Once that key is present, whether whitespace only
  // or not a string, the snake_case key is not read and the result is empty.
  const Case cases[] = {
      {R"({"thoughtSignature":" sig "})", " sig "},
      {R"({"thoughtSignature":"   ","thought_signature":"other"})", std::nullopt},
      {R"({"thought_signature":"snake"})", "snake"},
      {R"({"thoughtSignature":5,"thought_signature":"snake"})", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(read_thought_signature(Json::parse(c.part)), c.signature) << c.part;
}

TEST(ReplyText, ResponsesTextAndReasoning) {
  const Json bare = Json::parse(R"({"output":[
    {"type":"reasoning","summary":[{"type":"summary_text","text":"first"},{"type":"other","text":"x"}]},
    {"type":"reasoning","summary":[{"type":"summary_text","text":"  "}]},
    {"type":"message","content":[{"type":"output_text","text":"<think>x</think>Hi"},{"type":"refusal","text":"no"},
                                 {"type":"output_text","text":" there "}]},
    {"type":"function_call","name":"f"}]})");
  const Json wrapped{{"response", bare}};
  // The same reads run on the bare reply and on one wrapped in response.
  for (const Json* reply : {&bare, &wrapped}) {
    // Only output_text parts count, so the refusal is skipped. The think block and the trim apply
    // to the joined text, which keeps the space before "there".
    EXPECT_EQ(extract_responses_output_text(*reply), "Hi there");
    // Only summary_text parts count, and whitespace-only summaries are skipped.
    EXPECT_EQ(extract_responses_reasoning_summary(*reply), "first");
  }
  // A reply with no reasoning item gives an empty optional.
  EXPECT_EQ(extract_responses_reasoning_summary(Json::parse(R"({"output":[{"type":"message"}]})")), std::nullopt);
}

}  // namespace response_utils_test
}  // namespace talmosk::provider
