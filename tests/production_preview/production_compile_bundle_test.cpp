/*
 * Exercises the compile path for a production act: token estimates and per-segment budgets, the
 * packing of a chapter's paragraphs into overlapping segments, and
 * compile_production_graph_bundle, which turns a session state into a prompt bundle with its
 * hashes and pre-call checks and, for whole chapters, a segment plan. The bundle tests start from
 * compile_state. A later call reuses the first bundle only when the state holds it together with
 * its compileAuthorityHash. A productionRequest member replaces the state's own request for slices
 * and revisions.
 */
#include "production_preview/production_compile_bundle.hpp"

#include <gtest/gtest.h>

#include <string>

#include "production_preview/preview_compile.hpp"

namespace talmosk::production_preview {
namespace production_compile_bundle_test {

using core::Json;

// Joins times copies of word with single spaces and no trailing space, so repeated("alpha", 100)
// is 100 × 5 + 99 = 599 characters; zero times gives an empty string.
std::string repeated(const std::string& word, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += (i ? " " : "") + word;
  return out;
}

TEST(SegmentPlan, EstimatesAndBudgets) {
  // Worked numbers: 400 ASCII bytes estimate to 100 tokens, and 220 Burmese characters (660 bytes)
  // also give 100; whitespace alone gives 0, and two letters give 1, so a part token rounds up.
  EXPECT_EQ(estimate_source_tokens(std::string(400, 'a')), 100u);
  std::string burmese;
  for (int i = 0; i < 220; ++i) burmese += "\xE1\x80\x80";  // U+1000
  EXPECT_EQ(estimate_source_tokens(burmese), 100u);
  EXPECT_EQ(estimate_source_tokens("  \n "), 0u);
  EXPECT_EQ(estimate_source_tokens("ab"), 1u);
  // An 8192-token window yields 2867 (35% of 8192 with the fraction dropped), while 500 yields
  // 256, above 35% of it (175), and that is the budget the packing test plans against; no probed
  // window yields 12000.
  EXPECT_EQ(segment_token_budget(8192), 2867u);
  EXPECT_EQ(segment_token_budget(500), 256u);
  EXPECT_EQ(segment_token_budget(std::nullopt), 12000u);
}

TEST(SegmentPlan, PacksParagraphsWithOverlapAndRefusesAnEleventhSegment) {
  // Three paragraphs of about 150 tokens each against a 256-token budget.
  const std::string p1 = repeated("alpha", 100), p2 = repeated("bravo", 100), p3 = repeated("delta", 100);
  // Each paragraph estimates to 150 tokens (599 characters), so two would be 300 and exceed the
  // 256 budget, and each segment holds one; the source also has 3 leading bytes, 3 trailing bytes
  // and blank lines that carry spaces, to test trimming and separators.
  const std::string source = "\n  " + p1 + "\n\n\n" + p2 + "\n \n" + p3 + "  \n";
  const Json planned = plan_source_segments(source, 500);
  ASSERT_EQ(planned["ok"], true) << planned.dump();
  const Json& plan = planned["plan"];
  EXPECT_EQ(plan["segmentCount"], 3);
  EXPECT_EQ(plan["policyRevision"], "sc-001-p1-3");
  EXPECT_EQ(plan["sourceParagraphCount"], 3);
  const Json& segments = plan["segments"];
  EXPECT_EQ(segments[0]["index"], 1);
  // Offsets count from the trimmed text: segment 1 starts at 0 despite the 3 leading bytes, and
  // segment 2 starts after p1 and the three newlines between them.
  EXPECT_EQ(segments[0]["sourceStart"], 0);
  EXPECT_EQ(segments[0]["sourceEnd"], p1.size());
  // Only later segments carry the preceding paragraph as overlapParagraph, kept outside their
  // sourceText.
  EXPECT_FALSE(segments[0].contains("overlapParagraph"));
  EXPECT_EQ(segments[1]["sourceText"], p2);
  EXPECT_EQ(segments[1]["overlapParagraph"], p1);
  EXPECT_EQ(segments[1]["sourceStart"], p1.size() + 3);
  EXPECT_EQ(segments[2]["overlapParagraph"], p2);
  // The estimate covers p3 alone, so the overlap paragraph adds nothing to estimatedInputTokens.
  EXPECT_EQ(segments[2]["estimatedInputTokens"], estimate_source_tokens(p3));

  const Json whole = plan_source_segments(source, std::nullopt);
  EXPECT_EQ(whole["plan"]["segmentCount"], 1);
  // With the 12000 fallback everything fits one segment, whose text is the source minus its first
  // and last three bytes, with inner separators kept as written.
  EXPECT_EQ(whole["plan"]["segments"][0]["sourceText"], source.substr(3, source.size() - 6));

  // A whitespace-only source fails with exactly these three members and no plan.
  EXPECT_EQ(plan_source_segments(" \n", 500),
            (Json{{"ok", false}, {"reason", "empty_source"}, {"message", "Chapter source is empty."}}));
  std::string eleven;
  // Each paragraph is about 375 tokens (250 words of at least 5 letters, 1499 characters or more),
  // above the 256 budget, so none can share a segment and eleven are needed, one more than the cap
  // of 10 the message names.
  for (int i = 0; i < 11; ++i) eleven += (i ? "\n\n" : "") + repeated("word" + std::to_string(i), 250);
  const Json refused = plan_source_segments(eleven, 500);
  EXPECT_EQ(refused["reason"], "segment_budget_exceeded");
  EXPECT_EQ(refused["message"],
            "Chapter needs more than 10 segments for the probed context window. Split the chapter or use a larger "
            "model context.");
}

// Builds the session state the bundle tests share: the source sits in
// productionActRequest.request, and the probed window of 500 gives the 256 budget that splits the
// three-paragraph source into three segments; the style tone, continuity memory and design note
// are each looked for in the system prompt.
Json compile_state(const std::string& source) {
  return Json{{"sessionId", "s1"},
              {"projectId", "p1"},
              {"task", "translate"},
              {"productionActRequest",
               {{"task", "translate"},
                {"request",
                 {{"sourceText", source},
                  {"languageFrom", "English"},
                  {"languageTo", "Burmese"},
                  {"chapterNumber", 4},
                  {"settings", {{"probedContextWindowTokens", 500}}}}}}},
              {"productionLoop",
               {{"hydratedStyleBible", {{"tone", "quiet"}}},
                {"hydratedWorldBible", {{"entries", Json::array()}}},
                {"compiledMemories", {{"summary", {{"continuityMemory", "Mira left the harbor."}}}}}}},
              {"designCompile", {{"notes", Json::array({{{"instruction", "Keep the sea calm."}}})}}}};
}

TEST(ProductionCompileBundle, WholeChapterSliceAndReuse) {
  const std::string source = repeated("alpha", 100) + "\n\n" + repeated("bravo", 100) + "\n\n" + repeated("delta", 100);
  Json request = {{"state", compile_state(source)}};
  const Json first = compile_production_graph_bundle(request);
  const Json& bundle = first["productionCompile"];
  EXPECT_EQ(bundle["task"], "translate");
  EXPECT_EQ(bundle["compileInputReused"], false);
  // The stored promptHash is the one compiled_prompt_hash gives for the prompt object, and it is
  // 64 characters long.
  EXPECT_EQ(bundle["prompt"]["promptHash"], compiled_prompt_hash(bundle["prompt"]));
  EXPECT_EQ(bundle["prompt"]["promptHash"].get<std::string>().size(), 64u);
  const std::string system = bundle["prompt"]["systemPrompt"];
  EXPECT_NE(system.find("Style Bible:\n- tone: quiet"), std::string::npos);
  EXPECT_NE(system.find("Story memory:\n- Continuity: Mira left the harbor."), std::string::npos);
  EXPECT_NE(system.find("Design notes:\n- Keep the sea calm."), std::string::npos);
  // The user prompt carries the whole chapter even though the plan splits it in three.
  EXPECT_NE(bundle["prompt"]["userPrompt"].get<std::string>().find(source), std::string::npos);
  EXPECT_EQ(bundle["preCallHarness"]["issues"], Json::array());
  EXPECT_EQ(first["segmentPlan"]["segmentCount"], 3);
  for (const char* hash : {"styleAuthorityHash", "projectMetadataHash", "worldBibleHash", "compileAuthorityHash"}) {
    EXPECT_EQ(first[hash].get<std::string>().size(), 64u) << hash;
  }

  // The same state holding the first bundle under its hash: same prompt, reused.
  request["state"]["productionLoop"]["productionCompile"] = bundle;
  request["state"]["productionLoop"]["compileAuthorityHash"] = first["compileAuthorityHash"];
  const Json second = compile_production_graph_bundle(request);
  EXPECT_EQ(second["productionCompile"]["compileInputReused"], true);
  EXPECT_EQ(second["productionCompile"]["prompt"], bundle["prompt"]);

  // A slice request: the slice's source alone, no plan of its own.
  Json slice_request = request["state"]["productionActRequest"]["request"];
  slice_request["sourceText"] = "Only the second slice.";
  slice_request["segmentNumber"] = 2;
  slice_request["chapterSegmentTranslate"] = true;
  request["productionRequest"] = {{"task", "translate"}, {"request", slice_request}};
  const Json slice = compile_production_graph_bundle(request);
  // No segmentPlan is built for a slice, and no reuse happens although productionLoop still holds
  // the first bundle and its hash.
  EXPECT_FALSE(slice.contains("segmentPlan"));
  EXPECT_EQ(slice["productionCompile"]["compileInputReused"], false);
  const std::string user = slice["productionCompile"]["prompt"]["userPrompt"];
  EXPECT_NE(user.find("segment 2.\n\nSource text:\nOnly the second slice."), std::string::npos) << user;
  EXPECT_EQ(user.find("alpha"), std::string::npos);
}

TEST(ProductionCompileBundle, ChecksAndRevision) {
  // A blank source still yields a bundle: the harness reports H_PRMT_SOURCE_MISSING, the plan's
  // empty-source message becomes a compile warning, and no plan is attached.
  const Json missing = compile_production_graph_bundle(Json{{"state", compile_state("   ")}});
  EXPECT_EQ(missing["productionCompile"]["preCallHarness"]["issues"][0]["code"], "H_PRMT_SOURCE_MISSING");
  EXPECT_EQ(missing["productionCompile"]["compileWarnings"], Json::array({"Chapter source is empty."}));
  EXPECT_FALSE(missing.contains("segmentPlan"));

  Json state = compile_state("Source.");
  state["task"] = "revise";
  state["compareRevisionBrief"] = "Warmer dialogue.";
  // For revise, the draft comes from the productionRequest and the brief from the state's
  // compareRevisionBrief; the user prompt puts the draft first, then the brief as a bullet.
  const Json revise = compile_production_graph_bundle(
      Json{{"state", state},
           {"productionRequest", {{"task", "revise"}, {"request", {{"sourceText", "Source."}, {"draftText", "Draft."}}}}}});
  EXPECT_EQ(revise["productionCompile"]["task"], "revise");
  EXPECT_NE(revise["productionCompile"]["prompt"]["userPrompt"].get<std::string>().find(
                "Draft to revise:\nDraft.\n\nRevision brief:\n- Warmer dialogue."),
            std::string::npos);
  EXPECT_EQ(revise["productionCompile"]["preCallHarness"]["issues"], Json::array());
}

}  // namespace production_compile_bundle_test
}  // namespace talmosk::production_preview
