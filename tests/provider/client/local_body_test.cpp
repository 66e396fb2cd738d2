/*
 * Checks the request body that build_local_chat_body builds, with no server involved. messages_of
 * keeps only the message array, built at a fixed temperature with default sampling hints, and wire
 * writes the expected role and content array, so each case compares whole arrays. The last test
 * also checks the extra fields that come with tools, a limit, streaming and the sampling defaults.
 */
#include <gtest/gtest.h>

#include "provider/client/local_adapter.hpp"

namespace talmosk::provider {
namespace local_body_test {

using core::Json;

Json messages_of(const std::vector<ProviderMessage>& messages, std::string_view model,
                 const std::optional<ProviderToolEnvelope>& envelope = std::nullopt) {
  return build_local_chat_body(model, messages, envelope, 0.2, std::nullopt, false, LocalSamplingHints{})["messages"];
}

Json wire(std::vector<std::pair<std::string, std::string>> messages) {
  Json out = Json::array();
  for (auto& [role, content] : messages) out.push_back({{"role", role}, {"content", content}});
  return out;
}

TEST(LocalChatBody, ShapesTheConversationForSmallModels) {
  struct Case {
    const char* name;
    std::vector<ProviderMessage> messages;
    const char* model;
    Json expected;
  };
  // The rows show the shaping: an empty conversation still gets an empty system and user turn;
  // qwen and lfm names, in any case, get /no_think added to the last user turn unless it is
  // already there; system turns are moved first and joined with blank lines, and so are user
  // turns, with empty ones dropped. Once an assistant turn appears the turns are kept as given,
  // with no system turn and no marker added.
  const Case cases[] = {
      {"empty", {}, "Qwen2.5-7B", wire({{"system", ""}, {"user", ""}})},
      {"one user turn, qwen", {{"user", "Translate this."}}, "Qwen2.5-7B",
       wire({{"system", ""}, {"user", "Translate this.\n\n/no_think"}})},
      {"marker already there", {{"user", "x /no_think y"}}, "qwen", wire({{"system", ""}, {"user", "x /no_think y"}})},
      {"system put first", {{"user", "a"}, {"system", "s"}}, "Llama-3", wire({{"system", "s"}, {"user", "a"}})},
      {"two systems, lfm", {{"system", "a"}, {"system", "b"}}, "my-lfm2-q4",
       wire({{"system", "a\n\nb"}, {"user", "\n\n/no_think"}})},
      {"user turns merged", {{"user", "a"}, {"user", ""}, {"user", "b"}}, "Llama-3",
       wire({{"system", ""}, {"user", "a\n\nb"}})},
      {"per message, last user marked", {{"system", "s"}, {"user", "a"}, {"system", "t"}, {"user", "b"}}, "QWEN",
       wire({{"system", "s"}, {"user", "a"}, {"system", "t"}, {"user", "b\n\n/no_think"}})},
      {"assistant switches to tool form", {{"user", " q "}, {"assistant", "r"}}, "qwen",
       wire({{"user", " q "}, {"assistant", "r"}})},
  };
  for (const Case& row : cases) EXPECT_EQ(messages_of(row.messages, row.model), row.expected) << row.name;
}

// Reads the caller already answered reach the model even when no tool is
// declared (a server that refused tools is asked again without them).
TEST(LocalChatBody, AnsweredReadsWithoutDeclaredToolsStillGoAsToolText) {
  ProviderToolEnvelope envelope = fresh_provider_tool_envelope();
  envelope.calls.push_back(
      {.id = "c1", .name = "read_chapter", .args = Json::object(), .transport = "native", .round = 0, .continuation_token = {}});
  envelope.results.push_back({.call_id = "c1", .name = "read_chapter", .content = "Chapter one.", .ok = true});
  const Json body = build_local_chat_body("Llama-3", {{"system", "s"}, {"user", "Q"}}, envelope, 0.5, std::nullopt, false,
                                          LocalSamplingHints{});
  // The answered result is joined onto the last user turn as a "### Tool: name" heading followed
  // by its content, and no tools field is sent.
  EXPECT_EQ(body["messages"], wire({{"system", "s"}, {"user", "Q\n\n### Tool: read_chapter\nChapter one."}}));
  EXPECT_FALSE(body.contains("tools"));
}

TEST(LocalChatBody, ToolRoundsFoldIntoTheLastUserTurn) {
  ProviderToolEnvelope envelope = fresh_provider_tool_envelope();
  envelope.definitions.push_back({"read_chapter", "Reads", {{"type", "object"}}});
  envelope.calls.push_back(
      {.id = "c1", .name = "read_chapter", .args = Json::object(), .transport = "native", .round = 0, .continuation_token = {}});
  envelope.results.push_back({.call_id = "c1", .name = "read_chapter", .content = "Chapter one.", .ok = true});
  // The user text "Q " is trimmed before the tool text is joined on.
  const Json body = build_local_chat_body("qwen", {{"user", "Q "}}, envelope, 0.5, 512, true, LocalSamplingHints{});
  EXPECT_EQ(body["messages"], wire({{"user", "Q\n\n### Tool: read_chapter\nChapter one."}}));
  EXPECT_EQ(body["tools"][0]["function"]["name"], "read_chapter");
  // qwen gets enable_thinking false through chat_template_kwargs; the Llama-3 body below gets
  // none.
  EXPECT_EQ(body["chat_template_kwargs"], Json({{"enable_thinking", false}}));
  EXPECT_EQ(body["max_tokens"], 512);
  EXPECT_EQ(body["stream"], true);
  // cache_prompt, repeat_last_n 256 and min_p 0.05 come from the default LocalSamplingHints.
  EXPECT_EQ(body["cache_prompt"], true);
  EXPECT_EQ(body["repeat_last_n"], 256);
  EXPECT_EQ(body["min_p"], 0.05);

  const Json plain = build_local_chat_body("Llama-3", {{"user", "hi"}}, std::nullopt, 0.5, std::nullopt, false,
                                           LocalSamplingHints{});
  // With no output limit, max_tokens is left out rather than sent empty.
  EXPECT_FALSE(plain.contains("max_tokens"));
  EXPECT_FALSE(plain.contains("chat_template_kwargs"));
  EXPECT_FALSE(plain.contains("tools"));
  EXPECT_EQ(plain["stream"], false);
}

}  // namespace local_body_test
}  // namespace talmosk::provider
