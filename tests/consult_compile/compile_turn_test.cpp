/*
 * Runs compile_consult_turn end to end over a project written to a temporary directory and checks
 * the provider-ready turn it returns. Bible files are written first, then either a single
 * chapters.json or a split chapters/index.json with per-chapter content, and session fills a
 * ConsultSessionStartInput pointing at that directory. The compiled Json carries the messages, the
 * tool envelope, the context and egress manifests and a turn plan, so the tests show how history,
 * attachments, templates and provider settings shape each of them.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "consult_compile/session_input.hpp"
#include "core/clock.hpp"
#include "project_host/files/project_read_cache.hpp"
#include "support/temp_dir.hpp"

namespace talmosk::consult_compile {
namespace compile_turn_test {

using core::Json;
using talmosk::testing::TempDir;
using talmosk::testing::write_file;

ConsultSessionStartInput session(const TempDir& project, std::string message) {
  // Clears cached reads for the path first so the compile sees the files this test writes.
  project_host::invalidate_project_read_cache(project.path().string());
  ConsultSessionStartInput input;
  input.project_id = "p-1";
  input.project_path = project.path().string();
  input.thread_id = "t-1";
  input.user_message = std::move(message);
  return input;
}

void write_bibles(const TempDir& project) {
  write_file(project / "project.json", R"({"name":"N","language_from":"de","language_to":"en","projectType":"original_writing"})");
  write_file(project / "style-bible.json", R"({"toneRegister":"Dry.","dialogueRules":["Short lines."]})");
  write_file(project / "world-bible.json", R"({"entries":[{"id":"char-7","type":"character","canonicalName":"Mira"}]})");
}

TEST(CompileConsultTurn, LegacyStoreWithHistory) {
  TempDir project;
  write_bibles(project);
  write_file(project / "chapters.json",
             R"([{"id":"c1","title":"The Storm","original":"Regen."},{"id":"c2","title":"After","translated":"Done."}])");
  ConsultSessionStartInput input = session(project, "attach \u201cstorm\u201d and tell me what happens?");
  input.thread_history = Json::parse(R"([
    {"role":"user","content":"Earlier question","createdAt":"1000"},
    {"role":"assistant","content":"Earlier answer","createdAt":"1000",
     "harness":{"proposalCapture":{"style":[{"field":"toneRegister"}]}}},
    {"role":"user","content":"Recent","createdAt":"1700000000000"},
    {"role":"system","content":"never sent"}
  ])");
  input.settings = Json{{"providerProfileId", "openai:v1"}};
  input.operational_context = Json{{"ignored", true}};
  // Pins now at 1700000000000 ms, so the entries created at 1000 are far past the history age
  // limit while "Recent" is current.
  core::ManualClock manual(core::SystemTime(std::chrono::milliseconds(1700000000000)));
  const core::ScopedClock clock(manual);

  const auto compiled = compile_consult_turn(input, "run-1");
  ASSERT_TRUE(compiled) << compiled.error();
  const Json& turn = *compiled;
  EXPECT_EQ(turn["ok"], true);
  EXPECT_EQ(turn["compileOnly"], true);
  EXPECT_EQ(turn["runId"], "run-1");
  EXPECT_EQ(turn["maxOutputTokens"], 8192);
  // The prompt promises the read tools, so the envelope declares them.
  const Json& envelope = turn["providerToolEnvelope"];
  EXPECT_EQ(envelope["rounds"], Json::array());
  EXPECT_EQ(envelope["version"], "tal-mosk.tools.v1");
  std::vector<std::string> declared;
  for (const Json& definition : envelope["definitions"]) declared.push_back(definition["name"]);
  EXPECT_EQ(declared, (std::vector<std::string>{"list_chapters", "read_chapter", "search_corpus", "read_style_section",
                                                "read_world_summary", "read_world_entries", "read_glossary_slice",
                                                "read_memory_summary", "read_review_issues", "read_proposal_summary",
                                                "read_run_trace_summary"}));
  EXPECT_EQ(envelope["definitions"][1]["description"], "Read chapter source and/or translated text by chapter id.");
  EXPECT_EQ(envelope["definitions"][1]["inputSchema"]["required"], Json::array({"chapterId"}));
  EXPECT_TRUE(turn["toolProtocolText"].get<std::string>().starts_with("Native function tools are available"));
  EXPECT_EQ(turn["supervisorTrace"], Json::parse(R"({"childGraphKind":"consult","parentRunId":null,"runId":"run-1"})"));
  EXPECT_TRUE(turn["modelLayerHints"].is_null());
  EXPECT_TRUE(turn.contains("localAdapterHints"));

  const Json& messages = turn["messages"];
  // System prompt, the summary of the stale question, the proposal-carrying answer, and one user
  // turn merging "Recent" with the new message; the system-role history entry is never sent.
  ASSERT_EQ(messages.size(), 4u);
  EXPECT_EQ(messages[0]["role"], "system");
  EXPECT_NE(messages[0]["content"].get<std::string>().find("Project pair: de → en."), std::string::npos);
  // The stale question becomes the summary; the answer that carried proposals stays.
  EXPECT_EQ(messages[1]["content"], "[Earlier thread context — compacted for token budget]\nUser: Earlier question");
  EXPECT_EQ(messages[1]["role"], "user");
  EXPECT_EQ(messages[2]["role"], "assistant");
  EXPECT_TRUE(messages[2]["content"].get<std::string>().starts_with("Earlier answer\n\n[Captured proposals this turn: "
                                                                    "style/toneRegister]"));
  EXPECT_TRUE(messages[3]["content"].get<std::string>().starts_with("Recent\n\n"));
  // The attach preamble names the resolved title and precedes the user's own wording.
  EXPECT_TRUE(messages[3]["content"].get<std::string>().ends_with(
      "\n\n[Attached: The Storm]\n\nattach \u201cstorm\u201d and tell me what happens?"));
  // The egress manifest records exactly the messages bound for the provider.
  EXPECT_EQ(turn["egressManifest"]["providerBoundMessages"], messages);

  const Json& manifest = turn["contextManifest"];
  EXPECT_EQ(manifest["projectType"], "original_writing");
  EXPECT_EQ(manifest["chapterContextCount"], 1);
  EXPECT_EQ(manifest["attachResolution"]["resolvedTitles"], Json::array({"The Storm"}));
  EXPECT_EQ(manifest["consultComplexity"], "fast");
  // One resolved chapter routes the turn as fast, and the plan below preflights a read_chapter of
  // c1 covering both fields.
  EXPECT_EQ(manifest["complexityRouteReason"], "single_chapter_read");
  EXPECT_EQ(manifest["compileManifest"]["shellBlocks"].size(), 5u);
  EXPECT_EQ(manifest["compileManifest"]["turnBlocks"], Json::array({"attach_preamble", "turn_hints"}));
  // promptPrefixStableBytes equals the byte length of the system message.
  EXPECT_EQ(manifest["promptPrefixStableBytes"], messages[0]["content"].get<std::string>().size());
  const Json& budget = manifest["threadHistoryBudget"];
  // The question, the answer and "Recent" are compiled; the system entry is not counted.
  EXPECT_EQ(budget["compiledMessageCount"], 3);
  EXPECT_EQ(budget["modelMessageCount"], 3);
  EXPECT_EQ(budget["contextWindowTokens"], 128000);
  EXPECT_EQ(turn["turnPlan"]["preflightReadTools"],
            Json::parse(R"([{"args":{"chapterId":"c1","field":"both"},"name":"read_chapter"}])"));
}

TEST(CompileConsultTurn, SplitStoreOnASmallLocalModel) {
  TempDir project;
  write_bibles(project);
  // Split store: titles come from chapters/index.json and text from
  // chapters/content/<id>/source.md.
  write_file(project / "chapters/index.json", R"([{"id":"ch-1","title":"\u101b\u1031"},{"id":"ch-2","title":"Two"}])");
  write_file(project / "chapters/content/ch-1/source.md", "\u1019\u102d\u102f\u1038\u101b\u103d\u102c\u101e\u100a\u103a\u104b");
  ConsultSessionStartInput input = session(project, "Audit the style bible");
  input.consult_template_id = "style.proposal";
  // A local provider with an 8192-token window trims the shell to three blocks, allows no
  // discovery rounds and three tool rounds, and bounds the preflight block at 3686 bytes plus the
  // truncation marker.
  input.settings = Json{{"aiProvider", "local"}, {"localServerContextWindowTokens", 8192}};
  input.project_type = "Original_writing";

  const auto compiled = compile_consult_turn(input, "run-2");
  ASSERT_TRUE(compiled) << compiled.error();
  const Json& manifest = (*compiled)["contextManifest"];
  EXPECT_EQ(manifest["compileManifest"]["shellBlocks"],
            Json::array({"literary_assistant_policy", "project_pair_label", "tool_protocol"}));
  EXPECT_EQ(manifest["scopePreflightRouteReason"], "style_multi_all_preflight");
  EXPECT_EQ(manifest["threadHistoryBudget"]["contextWindowTokens"], 8192);
  const Json& plan = (*compiled)["turnPlan"];
  EXPECT_EQ(plan["maxDiscoveryRounds"], 0);
  EXPECT_EQ(plan["agentTurnLimits"]["maxToolRounds"], 3);
  ASSERT_EQ(plan["preflightCompileBlocks"].size(), 1u);
  EXPECT_LE(plan["preflightCompileBlocks"][0].get<std::string>().size(), 3686u + std::string("\n…[truncated]").size());
  // The style template sets egress intent to consult.proposal and leads the user turn with its
  // label.
  EXPECT_EQ((*compiled)["egressManifest"]["intent"], "consult.proposal");
  EXPECT_EQ((*compiled)["localAdapterHints"]["samplingTemperature"], 0.4);
  const std::string user = (*compiled)["messages"].back()["content"];
  EXPECT_TRUE(user.starts_with("Consult template: Style Bible proposal\n")) << user;
}

TEST(CompileConsultTurn, FilesMapAndEmptyTurn) {
  TempDir project;
  ConsultSessionStartInput input = session(project, "");
  // Without project.json the project type falls back to translation; the empty message routes as
  // empty_message with intent consult.answer.
  input.files = Json{{"projectPath", "/elsewhere"}, {"chapters.json", Json::array()}};
  const auto compiled = compile_consult_turn(input, "run-3");
  ASSERT_TRUE(compiled) << compiled.error();
  const Json& messages = (*compiled)["messages"];
  ASSERT_EQ(messages.size(), 2u);  // the hints block still forms a user turn
  EXPECT_EQ((*compiled)["contextManifest"]["projectType"], "translation");
  EXPECT_EQ((*compiled)["contextManifest"]["complexityRouteReason"], "empty_message");
  EXPECT_EQ((*compiled)["egressManifest"]["intent"], "consult.answer");
}

}  // namespace compile_turn_test
}  // namespace talmosk::consult_compile
