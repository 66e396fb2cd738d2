/*
 * Exercises turn planning. plan_consult_turn combines routing, scope preflight and the context
 * window into a JSON plan with tool limits, required tools, skill output and preflight blocks. The
 * section builders render chapter catalogs and Style and World Bible audits from a project scope.
 * The plan helper defaults to a large non-local window, so each test states only what differs.
 * Byte-budget cuts are checked on multi-byte text to end on whole UTF-8 characters.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "consult_compile/turn_plan.hpp"
#include "consult_compile/turn_plan_sections.hpp"

namespace talmosk::consult_compile {
namespace turn_plan_test {

using core::Json;

// The request is filled in field order. The nullptr fourth argument is left unset by every test in
// this file.
ConsultTurnPlanResult plan(std::string_view message, std::optional<std::string> template_id,
                           std::uint32_t window = 128000, bool local = false, const Json* hints = nullptr,
                           std::vector<std::string> chapters = {},
                           const project_read_tools::ProjectReadScope* scope = nullptr) {
  return plan_consult_turn({message, std::move(template_id), hints, nullptr, std::move(chapters), scope, window, local});
}

// 8192 is the largest window counted as small. The expected budgets fit 45% of the window clamped
// to 1200..4000: 8192 × 0.45 = 3686.4 gives 3686, 2000 × 0.45 = 900 rises to 1200, and 100000 ×
// 0.45 = 45000 falls to 4000.
TEST(PlanConsultTurn, BlockBudgetOfSmallContexts) {
  EXPECT_TRUE(is_small_context(8192));
  EXPECT_FALSE(is_small_context(8193));
  EXPECT_EQ(small_context_block_budget(8192), 3686u);
  EXPECT_EQ(small_context_block_budget(2000), 1200u);
  EXPECT_EQ(small_context_block_budget(100000), 4000u);
}

// A world proposal asking what awaits review requires the proposal index tool with limit 30. The
// same text with no template routes fast, with no required tools and no skill output. Skill output
// echoes the template id as given, even with a leading space. Its kind is proposal_json or
// structured_review depending on the template, and it is null for proofread-draft.
TEST(PlanConsultTurn, RequiredToolsAndSkillOutput) {
  const auto world = plan("what is waiting for my review?", "world.proposal");
  EXPECT_EQ(world.plan["requiredTools"], Json::parse(R"([{"args":{"limit":30},"tool":"attach_proposal_index"}])"));
  const auto fast = plan("what is waiting for my review?", std::nullopt);
  EXPECT_EQ(fast.plan["consultComplexity"], "fast");
  EXPECT_EQ(fast.plan["requiredTools"], Json::array());
  EXPECT_TRUE(fast.plan["skillOutput"].is_null());
  EXPECT_EQ(fast.plan["agentTurnLimits"]["maxToolRounds"], 6);

  const auto style = plan("hello", "style.proposal");
  EXPECT_EQ(style.plan["skillOutput"]["outputKind"], "proposal_json");
  EXPECT_EQ(style.plan["skillOutput"]["expectedProposalKinds"], Json::array({"style"}));
  const auto spaced = plan("check the style bible please", " style.proposal");
  EXPECT_EQ(spaced.plan["skillOutput"]["consultTemplateId"], " style.proposal");
  EXPECT_EQ(spaced.plan["agentTurnLimits"]["maxToolRounds"], 6);
  EXPECT_EQ(plan("x", "project-setup-guide").plan["skillOutput"]["outputKind"], "structured_review");
  EXPECT_TRUE(plan("x", "proofread-draft").plan["skillOutput"].is_null());
}

// multi_other hints are echoed in turn_hints with scopePreflightActive added, while a scope
// derived from the message sets only the active flag. Bulk reads put the style section read before
// the attached chapter, discovery rounds drop to 0, and the single compile block is mirrored into
// the plan JSON.
TEST(PlanConsultTurn, HintsScopeAndDefaultBulkReads) {
  const Json multi_other{{"styleProposalScope", "multi_other"}};
  const auto other = plan("hello", "style.proposal", 128000, false, &multi_other);
  EXPECT_EQ(other.plan["scopePreflightRouteReason"], "style_multi_other_preflight");
  EXPECT_EQ(other.turn_hints, Json({{"styleProposalScope", "multi_other"}, {"scopePreflightActive", true}}));

  const auto all = plan("Audit the style bible", "style.proposal", 128000, false, nullptr, {"c1"});
  EXPECT_EQ(all.turn_hints, Json({{"scopePreflightActive", true}}));
  EXPECT_EQ(all.plan["preflightReadTools"],
            Json::parse(R"([{"args":{},"name":"read_style_section"},
                           {"args":{"chapterId":"c1","field":"both"},"name":"read_chapter"}])"));
  EXPECT_EQ(all.plan["maxDiscoveryRounds"], 0);
  EXPECT_EQ(all.preflight_compile_blocks.size(), 1u);
  EXPECT_EQ(all.plan["preflightCompileBlocks"], all.preflight_compile_blocks);
}

// On a local 8192 window, a fast route keeps 0 discovery rounds. An agent route is capped at 3
// rounds of up to 4 tools within 90000 ms, and project setup drops to 0. The style-audit raise to
// 8 rounds survives only at 32768 tokens, where the wall clock also grows to 120000 ms.
TEST(PlanConsultTurn, CompactionForASmallLocalModel) {
  EXPECT_EQ(plan("List the chapters", std::nullopt, 8192, true).plan["maxDiscoveryRounds"], 0);
  const auto agent = plan("hello there", std::nullopt, 8192, true);
  EXPECT_EQ(agent.plan["maxDiscoveryRounds"], 3);
  EXPECT_EQ(agent.plan["agentTurnLimits"],
            Json({{"maxToolRounds", 3}, {"maxToolsPerRound", 4}, {"maxTotalToolChars", 120000}, {"maxWallClockMs", 90000}}));
  const auto setup = plan("hello", "project-setup-proposals", 8192, true);
  EXPECT_EQ(setup.plan["maxDiscoveryRounds"], 0);
  const std::string audit_question =
      "Can you check whether my opening scene really follows what the project's style bible says?";
  const auto raised = plan(audit_question, "style.proposal", 8192, true);
  EXPECT_EQ(raised.plan["agentTurnLimits"]["maxToolRounds"], 3);
  const auto large = plan(audit_question, "style.proposal", 32768, true);
  EXPECT_EQ(large.plan["agentTurnLimits"]["maxToolRounds"], 8);
  EXPECT_EQ(large.plan["agentTurnLimits"]["maxWallClockMs"], 120000);
}

// Edge data for the section builders: a chapter without an id, a blank tone section, and a
// dialogue list with a padded and an empty item. The world entries include three characters
// sharing one name with 200-character descriptions, a term with an empty name, and an entry
// holding only an id.
Json fixture_scope() {
  Json entries = Json::array();
  for (int i = 0; i < 3; ++i) entries.push_back({{"id", "char-" + std::to_string(i)}, {"type", "character"},
                                                 {"canonicalName", "Mira"}, {"description", std::string(200, 'd')}});
  entries.push_back({{"id", "t1"}, {"type", "term"}, {"canonicalName", ""}});
  entries.push_back({{"id", "x"}});
  return Json{{"chapters", {{{"id", "c1"}, {"title", "One"}, {"original", "src"}}, {{"title", "No id"}}}},
              {"styleBible", {{"toneRegister", "  "}, {"dialogueRules", {" keep it short ", ""}},
                              {"goldSamples", {{{"label", "a"}, {"text", "b"}}}}, {"project", "P"}}},
              {"worldBible", {{"promptMemory", " lore "}, {"entries", entries}}}};
}

// A missing or unknown kind yields no blocks, and project_setup yields three. The first is a
// tab-separated catalog in which a missing id leaves the first column empty, the index counts from
// 1, and the status follows which texts are present.
TEST(TurnPlanSections, BlocksByPreflightKind) {
  const project_read_tools::ProjectReadScope scope = project_read_tools::project_read_scope_from_json(fixture_scope());
  ScopePreflight preflight;
  EXPECT_TRUE(build_turn_plan_sections(scope, preflight, false, 0).empty());
  preflight.kind = "other";
  EXPECT_TRUE(build_turn_plan_sections(scope, preflight, false, 0).empty());
  preflight.kind = "project_setup";
  const auto blocks = build_turn_plan_sections(scope, preflight, false, 0);
  ASSERT_EQ(blocks.size(), 3u);
  EXPECT_EQ(blocks[0],
            "Project chapter catalog (call read_chapter for source/translated text):\n"
            "chapterId\tindex\ttitle\tstatus\nc1\t1\tOne\tsource_only\n\t2\tNo id\tempty");
}

// The section list reports each field as empty or as having content, with blank strings counted as
// empty and padded list items trimmed. Every section is then dumped, and captured ones are
// replaced by a skipped marker.
TEST(TurnPlanSections, StyleBibleAudit) {
  const Json style = fixture_scope()["styleBible"];
  const std::string audit = build_style_bible_audit(style, 32000, {"dialogueRules"});
  EXPECT_TRUE(audit.starts_with(
      "Style Bible audit (preflight — use this evidence; do not call read_style_section for discovery):\n"
      "Style Bible sections (call read_style_section with section set to a field id):\n"
      "- toneRegister: empty\n- genreReaderExperience: empty\n- narrationRules: empty\n- dialogueRules: has content\n"));
  EXPECT_NE(audit.find("- goldSamples: has content"), std::string::npos);
  EXPECT_NE(audit.find("\n\n## project\nproject: P\n\n## genreReaderExperience\n(empty)"), std::string::npos);
  EXPECT_NE(audit.find("\n\n## dialogueRules\n[skipped — already captured this thread]"), std::string::npos);
  EXPECT_TRUE(audit.ends_with("\n\n## goldSamples\ngoldSamples:\n- "));
  EXPECT_EQ(style_bible_section_text(style, "dialogueRules"), "dialogueRules:\n- keep it short");
}

// Type counts use "1 entry" for one and "empty" for none. Entries of the requested types are
// capped at the given count (2 of 3 characters), with descriptions cut to 160 characters. The id
// line shows "name -> id", or the bare id when the name is empty or absent. With 81 entries, the
// id list stops after 80 (e0 to e79) and adds an ellipsis line.
TEST(TurnPlanSections, WorldBibleAudit) {
  const Json world = fixture_scope()["worldBible"];
  const std::string audit = build_world_bible_audit(world, 32000, {"character"}, 2);
  EXPECT_TRUE(audit.starts_with("World Bible audit (preflight — use this evidence before proposing):\n\n## Summary\nlore\n\n"
                                "World Bible entry types (call read_world_entries with type set to a type id):\n"
                                "- character: 3 entries\n- term: 1 entry\n- location: empty\n"));
  EXPECT_NE(audit.find("\n\nWorld Bible entries (character):\n- char-0\t[character]\tMira\t" + std::string(160, 'd') +
                       "\n- char-1\t"),
            std::string::npos);
  EXPECT_EQ(audit.find("char-2\t"), std::string::npos);
  EXPECT_TRUE(audit.ends_with("\n\nKnown entity ids (use exact id as targetEntryId for world_patch):\n"
                              "Mira -> char-0, Mira -> char-1, Mira -> char-2, t1, x"));
  Json many = Json{{"entries", Json::array()}};
  for (int i = 0; i < 81; ++i) many["entries"].push_back({{"id", "e" + std::to_string(i)}});
  EXPECT_TRUE(build_world_bible_audit(many, 32000, {}, 15).ends_with(", e79\n…"));
}

// Text within budget is kept whole. Longer text is cut after the last whole UTF-8 character that
// fits, and a truncation marker is appended. With three-byte characters, a 4-byte budget keeps one
// character and a 2-byte budget keeps none; the Thai pair at 3 bytes keeps only its first
// character.
TEST(TurnPlanSections, ByteCutsLandOnCharacterBoundaries) {
  EXPECT_EQ(cut_to_byte_budget(std::string(1200, 'a'), 1200), std::string(1200, 'a'));
  EXPECT_EQ(cut_to_byte_budget(std::string(5000, 'a'), 1200), std::string(1200, 'a') + "\n…[truncated]");
  const std::string burmese = "\u1000\u1001\u1002";  // three bytes each
  EXPECT_EQ(cut_to_byte_budget(burmese, 4), "\u1000\n…[truncated]");
  EXPECT_EQ(cut_to_byte_budget(burmese, 2), "\n…[truncated]");
  EXPECT_EQ(cut_to_byte_budget("\u0e01\u0e02", 3), "\u0e01\n…[truncated]");
}

}  // namespace turn_plan_test
}  // namespace talmosk::consult_compile
