/*
 * Pins the prompt text that consult compilation produces against golden files and exact strings.
 * It covers the template table, the stable system prompt, per-turn user messages and scope notes,
 * and the context-window resolution from settings JSON. The golden helper reads fixtures from the
 * source tree, so byte-for-byte comparisons catch any drift, including CRLF line endings. Several
 * tests depend on the read-tool instruction text, which marks templates that need chapter
 * evidence.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "consult_compile/orchestration.hpp"
#include "consult_compile/stable_system.hpp"
#include "consult_compile/templates.hpp"
#include "consult_compile/turn_user.hpp"
#include "support/build_paths.hpp"

namespace talmosk::consult_compile {
namespace prompt_test {

using core::Json;

// Opens the fixture in binary mode so CRLF bytes are compared as stored. A missing file yields an
// empty string, which then fails the equality check instead of raising an error.
std::string golden(const std::string& name) {
  std::ifstream file(std::string(talmosk::testing::tests_source_dir()) + "/consult_compile/golden/" + name, std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

// This exact suffix marks a template as requiring chapter attach. The test compares it with the
// lookup flag, so any edit to this wording must be matched in the template table.
const std::string kReadToolInstruction =
    "Use read tools (read_chapter, read_style_section, read_world_entries, read_glossary_slice, search_corpus as "
    "needed) for evidence — do not ask the user to paste chapter or bible text.";

// Eight of the twelve rows carry the instruction. For every row, requires_chapter_attach must
// equal whether the prompt ends with it. Lookup is exact: a different case, a trailing space or an
// empty id all return nothing.
TEST(ConsultTemplates, TwelveRowsWithLabelsAndFlags) {
  EXPECT_EQ(consult_template_prompts_document().size(), 9753u);
  EXPECT_NE(consult_template_prompts_document().find("\r\n"), std::string_view::npos);
  ASSERT_EQ(consult_template_prompt_rows().size(), 12u);
  int with_instruction = 0;
  for (const auto& row : consult_template_prompt_rows()) {
    const auto found = lookup_consult_template(row.id);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->requires_chapter_attach, row.prompt.ends_with(kReadToolInstruction)) << row.id;
    with_instruction += row.prompt.find(kReadToolInstruction) != std::string::npos;
  }
  EXPECT_EQ(with_instruction, 8);
  const auto style = lookup_consult_template("style.proposal");
  EXPECT_EQ(style->label, "Style Bible proposal");
  EXPECT_TRUE(style->prompt.starts_with("Propose Style Bible change(s) matching the user scope."));
  EXPECT_EQ(lookup_consult_template("chapter.context_revise")->label, "Chapter context revise");
  for (const char* id : {"Style.Proposal", "style.proposal ", ""}) EXPECT_FALSE(lookup_consult_template(id)) << id;
}

// Rebuilds a tab-separated id/prompt dump row by row and compares it with the golden file, so any
// change to a prompt must also be made there.
TEST(ConsultTemplates, PromptsByteForByte) {
  std::string expected;
  for (const auto& row : consult_template_prompt_rows()) expected += row.id + "\t" + row.prompt + "\n";
  EXPECT_EQ(expected, golden("template_prompts.txt"));
}

// Rows are accepted either as two-element arrays or as objects. The error text for a wrong type, a
// short array and a missing field is checked verbatim.
TEST(ConsultTemplates, RowReaderErrors) {
  EXPECT_EQ(deserialize_consult_template_prompt_rows(Json::parse(R"([["a","b"]])"))->front().prompt, "b");
  EXPECT_EQ(deserialize_consult_template_prompt_rows(Json::parse(R"([5])")).error(),
            "invalid type: integer `5`, expected struct ConsultTemplatePromptRow");
  EXPECT_EQ(deserialize_consult_template_prompt_rows(Json::parse(R"([["a"]])")).error(),
            "invalid length 1, expected struct ConsultTemplatePromptRow with 2 elements");
  EXPECT_EQ(deserialize_consult_template_prompt_rows(Json::parse(R"([{"id":"a"}])")).error(), "missing field `prompt`");
}

// Four threads race on the first call, and each must get the same table address, so the table is
// built once and shared.
TEST(ConsultTemplates, ConcurrentFirstLookupsShareOneTable) {
  std::vector<std::thread> threads;
  std::vector<const void*> tables(4);
  for (std::size_t i = 0; i < tables.size(); ++i) {
    threads.emplace_back([&tables, i] { tables[i] = &consult_template_prompt_rows(); });
  }
  for (auto& thread : threads) thread.join();
  for (const void* table : tables) EXPECT_EQ(table, tables.front());
}

// Covers two golden shells: the defaults with no languages, and the compact block list with a
// language pair and the local flag. In the pair label, an empty source renders as an empty slot
// and the nullopt target renders as mm.
TEST(StableSystemPrompt, GoldenDefaultAndCompactShells) {
  EXPECT_EQ(compose_stable_system_prompt(std::nullopt, std::nullopt, false, default_shell_blocks(), true),
            golden("system_default.txt"));
  EXPECT_EQ(compose_stable_system_prompt("de", "en", true, compact_shell_blocks(), true),
            golden("system_compact_local.txt"));
  EXPECT_EQ(render_stable_system_block("project_pair_label", "", std::nullopt, false), "Project pair:  → mm.");
}

// With the policy flag on, literary_assistant_policy is put first when it is absent but left in
// place when already listed. Unknown block ids are dropped from the composed prompt, yet the
// descriptor keeps them, with the policy block prepended.
TEST(StableSystemPrompt, BlockOrderAndDescriptor) {
  EXPECT_EQ(order_stable_system_blocks(std::vector<std::string>{"tool_protocol", "x"}, true),
            (std::vector<std::string>{"literary_assistant_policy", "tool_protocol", "x"}));
  EXPECT_EQ(order_stable_system_blocks(std::vector<std::string>{"tool_protocol", "literary_assistant_policy"}, true),
            (std::vector<std::string>{"tool_protocol", "literary_assistant_policy"}));
  EXPECT_EQ(compose_stable_system_prompt(std::nullopt, std::nullopt, false,
                                         std::vector<std::string>{"tool_protocol", "nope"}, false),
            compose_stable_system_prompt(std::nullopt, std::nullopt, false,
                                         std::vector<std::string>{"tool_protocol"}, false));
  EXPECT_EQ(describe_prompt_shell({"nope"}, {"template_block"}, true),
            Json::parse(R"({"shellBlocks":["literary_assistant_policy","nope"],"shellRevision":"unify-d1-1",
                            "turnBlocks":["template_block"]})"));
}

// The block list records, in order, which parts were added after the user text. The golden file
// holds the full resulting message.
TEST(TurnUserMessage, WorkedStyleExample) {
  const TurnUserMessage turn = build_turn_user_message("Context: chapter 3\n\nPlease fix the dialogue rules",
                                                       "style.proposal", {"Chapter 3"}, nullptr);
  EXPECT_EQ(turn.text, golden("turn_user_style_example.txt"));
  EXPECT_EQ(turn.blocks, (std::vector<std::string>{"template_block", "nl_routing_suffix", "strict_proposal_suffix",
                                                   "attach_preamble"}));
}

// An empty message still gets the template block and the strict-proposal suffix. The metadata
// template adds its kind:"metadata" line at the end.
TEST(TurnUserMessage, EdgeCases) {
  const auto metadata = build_turn_user_message("", "metadata.proposal", {}, nullptr);
  EXPECT_EQ(metadata.blocks, (std::vector<std::string>{"template_block", "strict_proposal_suffix"}));
  EXPECT_TRUE(metadata.text.ends_with("\n\nFor this consult, output must be promotable JSON only.\nReturn one fenced "
                                      "```json block per proposal and no prose outside fences.\nUse kind:\"metadata\" "
                                      "with field and suggestedText."));
  // A leading space defeats the template lookup, so no template text is added, yet the
  // strict-proposal wording still appears.
  const auto spaced = build_turn_user_message("hi", " style.proposal", {}, nullptr);
  EXPECT_EQ(spaced.text, "hi\n\nFor this consult, output must be promotable JSON only.\nReturn one fenced ```json block "
                         "per proposal and no prose outside fences.");
  // Blank and whitespace-only attachment titles are dropped before the [Attached: ...] line is
  // built.
  EXPECT_EQ(build_turn_user_message("x", std::nullopt, {"  ", "A", ""}, nullptr).text, "[Attached: A]\n\nx");

  const auto prompt = lookup_consult_template("source-meaning")->prompt;
  // When the message already contains the template prompt, nothing is repeated and the block list
  // stays empty.
  const auto repeated = build_turn_user_message(prompt + "\nWhat does it mean?", "source-meaning", {}, nullptr);
  EXPECT_TRUE(repeated.blocks.empty());

  // For multi_other with an active preflight, the notes end with the [skipped] audit note and omit
  // both the target-field note and the rewrite note.
  const Json hints{{"styleProposalScope", "multi_other"}, {"scopePreflightActive", true},
                   {"styleProposalField", "toneRegister"}, {"styleApplyMode", "Replace"}};
  const std::string notes = build_turn_user_scope_notes("style.proposal", &hints, "hello");
  EXPECT_TRUE(notes.ends_with("Sections already captured this thread are marked [skipped] in the preflight audit."));
  EXPECT_EQ(notes.find("[Target field"), std::string::npos);
  EXPECT_EQ(notes.find("User asked to rewrite"), std::string::npos);

  // Single scope names the field to read and ends with the guard against defaulting to
  // dialogueRules.
  const Json single{{"styleProposalScope", "single"}, {"styleProposalField", "toneRegister"}};
  const std::string single_notes = build_turn_user_scope_notes("style.proposal", &single, "hello");
  EXPECT_NE(single_notes.find("[Target field: toneRegister only.] read_style_section section=\"toneRegister\""),
            std::string::npos);
  EXPECT_TRUE(single_notes.ends_with("[User scope: one Style Bible section.] Pick the section that matches the user "
                                     "request after read_style_section — Do not default to dialogueRules — only emit "
                                     "dialogueRules when the user names dialogue in this message."));
  // Without hints, world.patch_entries still gets its routing note, while proofread-draft gets an
  // empty string.
  EXPECT_EQ(build_turn_user_scope_notes("world.patch_entries", nullptr, "x"),
            "[Natural-language routing: treat this turn as a World Bible world_patch proposal (strict JSON).] Use "
            "read_world_entries in the tool loop — omit args for the type catalog, then read the entry type that "
            "matches the user request before proposing. Pick type and rows from bible evidence, not from routing "
            "alone. Patch existing rows only — use exact ids from read_world_entries output as targetEntryId.");
  EXPECT_EQ(build_turn_user_scope_notes("proofread-draft", nullptr, "x"), "");
}

// The local server window is used only when it is an integer: a string or a fraction falls back to
// the probed value. Local and hybrid providers mark a local adapter with an 8192 window and no
// reasoning summary. The fake provider turns the summary off. Profile ids match case-sensitively,
// so Cloud-eu behaves differently from cloud-eu. A probed 0 stays 0.
TEST(ResolveConsultContextWindow, WindowFlagsAndOrchestration) {
  struct Case {
    Json settings;
    std::uint32_t window;
    bool local;
    bool reasoning;
  };
  const std::vector<Case> cases = {
      {Json{{"localServerContextWindowTokens", 32768}, {"probedContextWindowTokens", 4096}}, 32768, false, true},
      {Json{{"localServerContextWindowTokens", "32768"}, {"probedContextWindowTokens", 4096}}, 4096, false, true},
      {Json{{"localServerContextWindowTokens", 32768.5}, {"probedContextWindowTokens", 4096}}, 4096, false, true},
      {Json{{"localServerContextWindowTokens", 4294967297ULL}}, 1, false, true},
      {Json{{"providerProfileId", "gemini:v1"}}, 1000000, false, true},
      {Json{{"aiProvider", "local"}}, 8192, true, false},
      {Json{{"aiProvider", "hybrid"}}, 8192, true, false},
      {Json{{"useFakeProvider", true}}, 128000, false, false},
      {Json{{"aiProvider", "openai"}, {"useFakeProvider", false}}, 128000, false, true},
      {Json{{"providerProfileId", "cloud-eu"}}, 128000, false, true},
      {Json{{"providerProfileId", "Cloud-eu"}}, 128000, false, false},
      {Json{{"probedContextWindowTokens", 0}}, 0, false, true},
  };
  for (const Case& c : cases) {
    const auto result = resolve_consult_context_window(c.settings);
    EXPECT_EQ(result.context_window_tokens, c.window) << c.settings.dump();
    EXPECT_EQ(result.local_adapter, c.local) << c.settings.dump();
    // Every result, whatever the provider, carries maxOutputTokens 8192 and null modelLayerHints.
    EXPECT_EQ(result.orchestration["orchestrationHints"]["reasoningSummaryEnabled"], c.reasoning) << c.settings.dump();
    EXPECT_EQ(result.orchestration["maxOutputTokens"], 8192);
    EXPECT_TRUE(result.orchestration["modelLayerHints"].is_null());
  }
  // Local adapters also get sampling hints, and an empty settings object falls back to the default
  // profile hash.
  const auto local = resolve_consult_context_window(Json{{"aiProvider", "local"}});
  EXPECT_EQ(local.orchestration["localAdapterHints"],
            Json::parse(R"({"maxOutputTokensCap":null,"preferSingleUserMessage":false,"samplingTemperature":0.4})"));
  EXPECT_EQ(resolve_consult_context_window(Json::object()).orchestration["effectiveProfileHash"],
            "native-consult-openai:v1");
}

}  // namespace prompt_test
}  // namespace talmosk::consult_compile
