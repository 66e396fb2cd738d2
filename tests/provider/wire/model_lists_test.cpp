/*
 * Checks the parsers that turn provider model listings and settings into model entries, token
 * limits, context windows and active model names. It also checks the step that appends a no-think
 * marker to local chat messages. Each test feeds parsed JSON straight into the functions and
 * compares the result, so the expected values fix which malformed fields are skipped rather than
 * rejected.
 */
#include "provider/wire/model_lists.hpp"

#include <gtest/gtest.h>

#include "provider/wire/local_chat_messages.hpp"

namespace talmosk::provider {
namespace model_lists_test {

using core::Json;

TEST(ModelLists, OpenAiAndGeminiEntries) {
  // The input mixes kept names with ones the filter drops: davinci-002, the embedding model, a
  // numeric id, an entry with only a name, and "O1", which is dropped in upper case while o3-mini
  // is kept. The kept entries stay in input order.
  const Json data = Json::parse(R"([{"id":"gpt-4o"},{"id":"o3-mini"},{"id":"chatgpt-4o-latest"},{"id":"davinci-002"},
      {"id":"text-embedding-3-small"},{"id":"omni-moderation-latest"},{"id":5},{"name":"gpt"},{"id":"O1"}])");
  EXPECT_EQ(filter_openai_model_ids(data),
            Json::parse(R"([{"id":"gpt-4o"},{"id":"o3-mini"},{"id":"chatgpt-4o-latest"},{"id":"omni-moderation-latest"}])"));

  struct Case {
    const char* model;
    std::optional<Json> entry;
  };
  // An entry is dropped when its methods array lacks generateContent, an empty array included, or
  // when it has no name. A missing methods field, or a plain string in its place, does not drop
  // it. Only one leading "models/" is removed, so "models/models/x" becomes "models/x" and
  // "models/" becomes an empty id.
  const Case cases[] = {
      {R"({"name":"models/embedding-001","supportedGenerationMethods":["embedContent"]})", std::nullopt},
      {R"({"name":"models/gemini-2.5-flash"})", Json{{"id", "gemini-2.5-flash"}}},
      {R"({"name":"models/","supportedGenerationMethods":["generateContent"]})", Json{{"id", ""}}},
      {R"({"name":"x","supportedGenerationMethods":[]})", std::nullopt},
      {R"({"name":"models/models/x","supportedGenerationMethods":"generateContent"})", Json{{"id", "models/x"}}},
      {R"({"id":"no-name"})", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(read_gemini_model_entry(Json::parse(c.model)), c.entry) << c.model;
}

TEST(ModelLists, GeminiTokenLimits) {
  const Json reply = Json::parse(R"({"models":[
      {"name":"models/embedding-001","supportedGenerationMethods":["embedContent"],"inputTokenLimit":2048},
      {"name":"models/no-limits","supportedGenerationMethods":["generateContent"],"inputTokenLimit":0},
      {"name":"models/gemini-2.5-pro","inputTokenLimit":1000,"outputTokenLimit":-5},
      {"name":"models/gemini-2.5-flash","inputTokenLimit":1048576,"outputTokenLimit":65536}]})");
  struct Case {
    const char* name;
    GeminiTokenLimits limits;
  };
  // Names are trimmed before matching, but the prefixed form is not matched. Zero and negative
  // limits come back empty. The prefixed, empty and unknown names all get {1000, nullopt}, the
  // limits the gemini-2.5-pro entry carries in this reply once its -5 is rejected.
  const Case cases[] = {
      {" gemini-2.5-flash ", {1048576, 65536}},
      {"models/gemini-2.5-flash", {1000, std::nullopt}},
      {"no-limits", {}},
      {"", {1000, std::nullopt}},
      {"unknown", {1000, std::nullopt}},
  };
  for (const Case& c : cases) EXPECT_EQ(find_gemini_token_limits(reply, c.name), c.limits) << c.name;
  EXPECT_EQ(find_gemini_token_limits(Json::parse(R"({"models":{}})"), ""), GeminiTokenLimits{});
}

TEST(ModelLists, SlotActiveModel) {
  // Each slot reads and trims its own key: openai reads activeApiModel, and gemini reads
  // activeGeminiModel, which is whitespace only here and so gives nothing. The plain "openai" key
  // is ignored.
  const Json settings = Json::parse(R"({"activeApiModel":"  gpt-4o ","activeGeminiModel":"   ","openai":"x"})");
  EXPECT_EQ(read_slot_active_model(settings, "openai"), "gpt-4o");
  EXPECT_EQ(read_slot_active_model(settings, "gemini"), std::nullopt);
  EXPECT_EQ(read_slot_active_model(settings, "local"), std::nullopt);
  EXPECT_EQ(read_slot_active_model(Json::parse(R"({"activeGeminiModel":"gemini-2.5-pro"})"), "gemini"),
            "gemini-2.5-pro");
  EXPECT_EQ(read_slot_active_model(Json::array(), "openai"), std::nullopt);
}

TEST(ModelLists, LocalServerList) {
  // An n_ctx of zero falls back to n_ctx_train. The next case shows that a float n_ctx, even one
  // with an integral value, together with a string n_ctx_train gives no window.
  EXPECT_EQ(read_local_context_window(Json::parse(R"({"data":[{"meta":{"n_ctx":0,"n_ctx_train":32768}}]})")), 32768u);
  EXPECT_EQ(read_local_context_window(Json::parse(R"({"data":[{"meta":{"n_ctx":4096.0,"n_ctx_train":"8"}}]})")),
            std::nullopt);
  EXPECT_EQ(read_local_context_window(Json::parse(R"({"data":[]})")), std::nullopt);

  // Ids are trimmed and empty ones dropped, as is the bare string. A present id key, even a
  // numeric one, keeps the name from being used, so only the entry without an id falls back to its
  // name.
  EXPECT_EQ(read_local_model_entries(Json::parse(R"({"data":[{"id":"  llama  "},{"id":""},{"id":5,"name":"x"},
                                                              {"name":" by-name "},"text"]})")),
            Json::parse(R"([{"id":"llama"},{"id":"by-name"}])"));
  EXPECT_EQ(read_local_model_entries(Json::parse(R"({"models":[{"name":"m"}]})")), Json::parse(R"([{"id":"m"}])"));
  // A data field that is present but not an array yields an empty list, and the models list is
  // then not consulted.
  EXPECT_EQ(read_local_model_entries(Json::parse(R"({"data":{},"models":[{"name":"m"}]})")), Json::array());
}

TEST(LocalChatMessages, NoThinkSwitch) {
  const std::vector<ProviderMessage> conversation{
      {"system", "s"}, {"user", "first"}, {"assistant", "a"}, {"user", "second"}, {"tool", "t"}};
  // With a value in the second argument, the last user message gets the marker, matched on the
  // model name without regard to case. The first user message and the tool message are unchanged.
  const Json qwen = build_local_chat_messages(conversation, 3, "QWEN3-8B");
  EXPECT_EQ(qwen[1]["content"], "first");
  EXPECT_EQ(qwen[3]["content"], "second\n\n/no_think");
  EXPECT_EQ(qwen[4], Json::parse(R"({"role":"tool","content":"t"})"));
  EXPECT_EQ(build_local_chat_messages(conversation, 3, "Llama-3")[3]["content"], "second");
  // Without that value no marker is added, even for a model whose name holds lfm2.
  EXPECT_EQ(build_local_chat_messages(conversation, std::nullopt, "my-lfm2")[3]["content"], "second");
  // The marker is not appended again when the text already contains it.
  EXPECT_EQ(append_no_think_marker("already /no_think here", "qwen"), "already /no_think here");
  EXPECT_EQ(append_no_think_marker("x", "LFM"), "x\n\n/no_think");
  EXPECT_TRUE(wants_thinking_switch("Qwen2.5-7B"));
  EXPECT_FALSE(wants_thinking_switch("mistral"));
}

}  // namespace model_lists_test
}  // namespace talmosk::provider
