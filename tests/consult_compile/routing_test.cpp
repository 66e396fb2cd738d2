/*
 * Covers the routing that decides, before any model call, how a consult turn is handled. It tests
 * the complexity route with its reason and planned reads, chapter evidence planning, merging of
 * read lists, the intent patterns and their policy document, and Style Bible section and scope
 * detection. It also tests recall of captured style fields, scope preflight classification and the
 * style-audit round limit. Most tests are tables whose expected values are reason codes and the
 * compact JSON of planned reads, so a change in rule order shows up as a changed reason.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "consult_compile/complexity_policy.hpp"
#include "consult_compile/routing.hpp"
#include "consult_compile/scope_preflight.hpp"
#include "consult_compile/style_scope.hpp"

namespace talmosk::consult_compile {
namespace routing_test {

using core::Json;

// One routing expectation. A null hints value means no hints pointer is passed, and reads is
// compared with reads_json output.
struct RouteCase {
  std::string message;
  std::optional<std::string> template_id;
  std::vector<std::string> attached;
  Json hints;  // null: none
  std::string reason;
  std::string reads;  // the planned reads as compact JSON
};

// Serializes the reads as a compact JSON array, so each expectation checks both the order of calls
// and their arguments.
std::string reads_json(const std::vector<PreflightReadTool>& reads) {
  Json list = Json::array();
  for (const auto& read : reads) list.push_back(preflight_read_tool_to_json(read));
  return list.dump();
}

// Rows follow rule priority. A template proposal preflights even with an empty message, while for
// other templates an empty body after stripping wins. Agent-only intents beat fast matches.
// Attachments decide between single and multi chapter reads, and ids equal after trimming count
// once. Hint chapterIds ignore non-strings and blanks. A fast match is lost when extra words
// follow, as with "that are still untranslated".
TEST(RouteConsultComplexity, ReasonsAndReadsInTestOrder) {
  const std::vector<RouteCase> cases = {
      {"", "style.proposal", {}, nullptr, "consult_template_proposal_preflight", "[]"},
      {"hello", "style.proposal", {}, nullptr, "consult_template_proposal_preflight", "[]"},
      {"Consult: x\n\n", "chapter.context_revise", {}, nullptr, "empty_message", "[]"},
      {"Search the corpus for the sword", std::nullopt, {"a", "b"}, nullptr, "agent_only_intent", "[]"},
      {"Review the world bible entries and fix duplicates", std::nullopt, {}, nullptr,
       "agent_only_intent_mutation_preflight", R"([{"args":{},"name":"read_world_summary"}])"},
      {"Improve the dialogue rules in the style bible", std::nullopt, {}, nullptr,
       "agent_only_intent_mutation_preflight", R"([{"args":{"section":"dialogueRules"},"name":"read_style_section"}])"},
      {"Propose an update to the style bible", std::nullopt, {}, nullptr, "agent_only_intent_mutation_preflight",
       R"([{"args":{},"name":"read_style_section"}])"},
      {"Is the ending good?", std::nullopt, {"ch-1", " ch-1 "}, nullptr, "single_chapter_read",
       R"([{"args":{"chapterId":"ch-1","field":"both"},"name":"read_chapter"}])"},
      {"Is the ending good?", std::nullopt, {"ch-1", "ch-2"}, nullptr, "multi_chapter", "[]"},
      {"List the chapters", std::nullopt, {}, nullptr, "list_chapters", R"([{"args":{},"name":"list_chapters"}])"},
      {"List the chapters", "chapter.context_revise", {}, nullptr, "template_fast_list_chapters",
       R"([{"args":{},"name":"list_chapters"}])"},
      {"List the chapters that are still untranslated", std::nullopt, {}, nullptr, "no_fast_match", "[]"},
      {"Show me the glossary", std::nullopt, {}, nullptr, "glossary_slice",
       R"([{"args":{},"name":"read_glossary_slice"}])"},
      {"Does the glossary fit the style bible?", std::nullopt, {}, nullptr, "glossary_slice",
       R"([{"args":{},"name":"read_glossary_slice"}])"},
      {"Does the style bible list the protected terms?", std::nullopt, {}, nullptr, "no_fast_match", "[]"},
      {"What happens in this chapter?", std::nullopt, {"c1"}, nullptr, "single_chapter_read",
       R"([{"args":{"chapterId":"c1","field":"both"},"name":"read_chapter"}])"},
      {"Show the source of chapter 2", std::nullopt, {"c1"}, nullptr, "single_chapter_read",
       R"([{"args":{"chapterId":"c1","field":"source"},"name":"read_chapter"}])"},
      {"Show the source of chapter 2", std::nullopt, {}, nullptr, "no_fast_match", "[]"},
      {"What are the dialogue rules?", std::nullopt, {}, nullptr, "style_section_read",
       R"([{"args":{"section":"dialogueRules"},"name":"read_style_section"}])"},
      {"Which characters are in the world bible?", std::nullopt, {}, nullptr, "world_type_read",
       R"([{"args":{"type":"character"},"name":"read_world_entries"}])"},
      {"What is in the world bible?", std::nullopt, {}, nullptr, "world_summary_read",
       R"([{"args":{},"name":"read_world_summary"}])"},
      {"Context: pending proposals\nthanks", std::nullopt, {}, nullptr, "proposal_inbox",
       R"([{"args":{},"name":"read_proposal_summary"}])"},
      {"List the chapters and the glossary", std::nullopt, {}, nullptr, "list_chapters",
       R"([{"args":{},"name":"list_chapters"}])"},
      {"Which glossary terms matter here?", std::nullopt, {"c1"}, nullptr, "glossary_slice",
       R"([{"args":{},"name":"read_glossary_slice"}])"},
      {"Show the glossary for this chapter?", std::nullopt, {"c1"}, nullptr, "list_chapters",
       R"([{"args":{},"name":"list_chapters"}])"},
      {"Is the ending good?", std::nullopt, {}, Json{{"chapterIds", {"ch-1", 5, "  "}}}, "single_chapter_read",
       R"([{"args":{"chapterId":"ch-1","field":"both"},"name":"read_chapter"}])"},
      {"Is the ending good?", std::nullopt, {"ch-2"}, Json{{"chapterIds", {"ch-1"}}}, "multi_chapter", "[]"},
      {"hello there", "consistency-characters", {}, nullptr, "consult_template", "[]"},
  };
  // Agent routes must have no discovery limit and fast routes a limit of exactly 0. The closing
  // call shows that the scope-preflight flag overrides the list_chapters fast path.
  for (const RouteCase& c : cases) {
    const ComplexityRoute route =
        route_consult_complexity({c.message, c.template_id, c.attached, c.hints.is_null() ? nullptr : &c.hints, false});
    EXPECT_EQ(route.route_reason, c.reason) << c.message;
    EXPECT_EQ(reads_json(route.preflight_read_tools), c.reads) << c.message;
    EXPECT_EQ(route.agent, !route.max_discovery_rounds.has_value()) << c.message;
    if (!route.agent) {
      EXPECT_EQ(route.max_discovery_rounds, 0u) << c.message;
    }
  }
  EXPECT_EQ(route_consult_complexity({"List the chapters", std::nullopt, {}, nullptr, true}).route_reason,
            "scope_preflight");
}

// Attached ids are trimmed and blanks skipped. Without attachments, chapter numbers in the message
// map by position into the catalog: chapter 4 is c4, and chapter 9, beyond the four entries, is
// skipped. "check the chapters" falls back to the first three, while "hello chapters" plans
// nothing.
TEST(PlanChapterEvidenceReads, AttachedThenReferencedThenFirstThree) {
  const std::vector<std::string> catalog = {"c1", "c2", "c3", "c4"};
  EXPECT_EQ(reads_json(plan_chapter_evidence_reads("hello", "style.proposal", {" a ", "", "b"}, catalog)),
            R"([{"args":{"chapterId":"a","field":"both"},"name":"read_chapter"},)"
            R"({"args":{"chapterId":"b","field":"both"},"name":"read_chapter"}])");
  EXPECT_EQ(reads_json(plan_chapter_evidence_reads("review chapter 4 and chapter 9", std::nullopt, {}, catalog)),
            R"([{"args":{"chapterId":"c4","field":"both"},"name":"read_chapter"}])");
  EXPECT_EQ(plan_chapter_evidence_reads("check the chapters", std::nullopt, {}, catalog).size(), 3u);
  EXPECT_TRUE(plan_chapter_evidence_reads("hello chapters", std::nullopt, {}, catalog).empty());
}

// Existing reads keep their order. A new read is appended only when its name-plus-serialized-args
// key is unseen, so of {a, b, list_chapters, a} only list_chapters is added, giving three.
TEST(MergePreflightReadTools, KeepsExistingAndSkipsEqualCalls) {
  const PreflightReadTool a{"read_chapter", Json{{"chapterId", "c1"}, {"field", "both"}}};
  const PreflightReadTool b{"read_style_section", Json::object()};
  const auto merged = merge_preflight_read_tools({b, a}, {a, b, PreflightReadTool{"list_chapters"}, a});
  ASSERT_EQ(merged.size(), 3u);
  EXPECT_EQ(merged[2].name, "list_chapters");
  EXPECT_EQ(preflight_read_tool_key(a), R"(read_chapter:{"chapterId":"c1","field":"both"})");
}

// These rows fix edge behaviour. "searching" fails the corpus pattern, and "across the chapters"
// fails where "across all chapters" matches. "LIST" and "Showcase" match the world-type pattern,
// but "characterization" and a newline between the words do not. "fixed reviews" does not count as
// chapter evidence.
TEST(ComplexityPolicy, IntentExpressions) {
  struct Case {
    IntentExpression which;
    std::string text;
    bool matches;
  };
  const std::vector<Case> cases = {
      {IntentExpression::CorpusSearch, "Search the corpus for the sword", true},
      {IntentExpression::CorpusSearch, "grep for the sword", true},
      {IntentExpression::CorpusSearch, "across all chapters", true},
      {IntentExpression::CorpusSearch, "searching the corpus", false},
      {IntentExpression::CorpusSearch, "across the chapters", false},
      {IntentExpression::ComplexReview, "line-by-line check", true},
      {IntentExpression::ComplexReview, "full audit", true},
      {IntentExpression::ComplexReview, "proofreading", false},
      {IntentExpression::WorldTypeRead, "LIST the factions", true},
      {IntentExpression::WorldTypeRead, "Showcase the items", true},
      {IntentExpression::WorldTypeRead, "show characterization", false},
      {IntentExpression::WorldTypeRead, "which\ncharacters", false},
      {IntentExpression::ChapterEvidence, "Dialogue pass", true},
      {IntentExpression::ChapterEvidence, "fixed reviews by a reader", false},
  };
  for (const Case& c : cases) EXPECT_EQ(intent_expression(c.which).is_match(c.text), c.matches) << c.text;
  // The policy lists five strict-proposal template ids, and proposal_inbox is the first fast-path
  // reason.
  EXPECT_EQ(consult_complexity_policy().strictProposalConsultTemplateIds.size(), 5u);
  EXPECT_EQ(consult_fast_path_reasons().front(), "proposal_inbox");
}

// Undeclared keys such as schemaVersion are ignored, but each of the four intent patterns is
// required.
TEST(ComplexityPolicy, ReaderSkipsUndeclaredKeysAndRequiresFields) {
  const Json document = Json::parse(R"({"schemaVersion":1,"strictProposalConsultTemplateIds":["a"],
      "intentPatterns":{"corpusSearch":"a","complexReview":"b","worldTypeRead":"c","chapterEvidenceIntent":"d"}})");
  EXPECT_TRUE(read_consult_complexity_policy(document));
  Json missing = document;
  missing["intentPatterns"].erase("worldTypeRead");
  EXPECT_EQ(read_consult_complexity_policy(missing).error(), "missing field `worldTypeRead`");
}

// dialogueRules is detected before toneRegister when both appear. Aliases need their qualifier:
// bare "dialogue", "tones", "name rules" and "system rules" fail. "tone-register" matches, but
// camelCase ids and "Dialogue-rules" do not. Text inside a Consult header line is ignored.
TEST(DetectStyleSectionKey, AliasesInDetectionOrder) {
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"Please tighten the dialogue rules and the tone", "dialogueRules"},
      {"the genre and tone", "toneRegister"},
      {"tone-register", "toneRegister"},
      {"tones", std::nullopt},
      {"dialogue", std::nullopt},
      {"honorific rules", "namesTermsHonorificsPronouns"},
      {"name rules", std::nullopt},
      {"system text rules", "actionTechnicalSystemTextRules"},
      {"system rules", std::nullopt},
      {"DO NOT RULES", "doNotRules"},
      {"narrationRules", std::nullopt},
      {"Dialogue-rules", std::nullopt},
      {"Consult: dialogue rules\nhello", std::nullopt},
  };
  for (const auto& [message, key] : cases) EXPECT_EQ(detect_style_section_key(message), key) << message;
}

// "all ... other" gives MultiAll. "rest" or "remaining" with sections or fields gives MultiOther.
// A named section, even after "remaining", gives Single. "all" and "sections" may be at most 40
// spaces apart, and blank lines do not block a style-bible match.
TEST(ClassifyStyleProposalScope, AllThenOtherThenSingle) {
  using S = StyleProposalScope;
  const std::vector<std::pair<std::string, std::optional<S>>> cases = {
      {"Review all the other sections", S::MultiAll},
      {"improve the rest of the fields", S::MultiOther},
      {"propose the remaining sections", S::MultiOther},
      {"Check the style bible", S::MultiAll},
      {"update the dialogue rules", S::Single},
      {"go through the sections one by one", S::MultiAll},
      {"any fields that need work", S::MultiAll},
      {"all" + std::string(40, ' ') + "sections", S::MultiAll},
      {"all" + std::string(41, ' ') + "sections", std::nullopt},
      {"review\n\nthe style bible", S::MultiAll},
      {"another section", std::nullopt},
      {"remaining tone", S::Single},
  };
  for (const auto& [message, scope] : cases) EXPECT_EQ(classify_style_proposal_scope(message), scope) << message;
}

// Only the exact role "assistant" counts. Fields come from harness.proposalCapture.style, trimmed
// and with empties dropped, plus the style/ items of the first trailer only, so style/late is
// ignored. World and metadata items are skipped, and style/dialogue-rules contributes "dialogue".
// The result is sorted, and a non-array history gives an empty list.
TEST(RecallCapturedStyleFields, HarnessAndFirstTrailerOfAssistantMessages) {
  const Json history = Json::parse(R"([
    {"role":"assistant","content":"Done. [Captured proposals this turn: style/doNotRules, world/Old Mill, metadata/genre] [Captured proposals this turn: style/late]",
     "harness":{"proposalCapture":{"style":[{"field":"dialogueRules"},{"field":"  toneRegister "},{"field":""}]}}},
    {"role":"assistant","content":"[Captured proposals this turn: style/dialogue-rules]"},
    {"role":"user","content":"[Captured proposals this turn: style/userField]"},
    {"role":"Assistant","content":"[Captured proposals this turn: style/caseField]"}
  ])");
  EXPECT_EQ(recall_captured_style_fields(history),
            (std::vector<std::string>{"dialogue", "dialogueRules", "doNotRules", "toneRegister"}));
  EXPECT_TRUE(recall_captured_style_fields(Json::object()).empty());
}

// Kinds depend on the template. project-setup-proposals preflights even with an empty message.
// Style scope comes from case-sensitive hints or from message wording, but a single section does
// not preflight. world.patch_entries picks type patches or bulk. world.proposal accepts "Fill all
// missing entries", which world.patch_entries rejects. With no template nothing preflights.
TEST(ClassifyScopePreflight, KindsByTemplate) {
  struct Case {
    std::optional<std::string> template_id;
    Json hints;
    std::string message;
    std::optional<std::string> kind;
    std::vector<std::string> types;
  };
  const std::vector<Case> cases = {
      {"project-setup-proposals", nullptr, "", "project_setup", {}},
      {"style.proposal", Json{{"styleProposalScope", "multi_all"}}, "hello", "style_multi_all", {}},
      {"style.proposal", Json{{"styleProposalScope", "Multi_All"}}, "hello", std::nullopt, {}},
      {"style.proposal", nullptr, "Propose changes for the remaining sections", "style_multi_other", {}},
      {"style.proposal", nullptr, "Improve the dialogue rules", std::nullopt, {}},
      {"world.patch_entries", nullptr, "Fix the items and characters", "world_patch_type", {"character"}},
      {"world.patch_entries", nullptr, "Update the terms list", "world_patch_type", {"term"}},
      {"world.patch_entries", nullptr, "Fix all missing world entries", "world_bulk", {}},
      {"world.patch_entries", nullptr, "Fill all missing entries", std::nullopt, {}},
      {"world.proposal", nullptr, "Fill all missing entries", "world_bulk", {}},
      {"world.proposal", nullptr, "Update every World Bible entry", "world_bulk", {}},
      {"world.proposal", nullptr, "Add the new places", std::nullopt, {}},
      {std::nullopt, nullptr, "Fix all missing world entries", std::nullopt, {}},
  };
  for (const Case& c : cases) {
    const ScopePreflight preflight =
        classify_scope_preflight(c.template_id, c.hints.is_null() ? nullptr : &c.hints, c.message, Json::array());
    EXPECT_EQ(preflight.kind, c.kind) << c.message;
    EXPECT_EQ(preflight.world_patch_types, c.types) << c.message;
    if (c.kind) {
      EXPECT_EQ(preflight.route_reason, *c.kind + "_preflight");
    }
  }
  // Project-setup preflight allows two discovery rounds.
  EXPECT_EQ(classify_scope_preflight("project-setup-proposals", nullptr, "", Json::array()).max_discovery_rounds, 2u);
}

// Under style.proposal, the audit-style question raises tool rounds to 8 when no scope is given.
// MultiOther raises them unless the boolean argument is true. The scope classified from "Audit the
// style bible" leaves the default, and a padded id matches nothing.
TEST(ResolveStyleAuditToolRounds, RaisesOnlyForStyleAudits) {
  const std::string check =
      "Can you check whether my opening scene really follows what the project's style bible says?";
  EXPECT_EQ(resolve_style_audit_tool_rounds("style.proposal", std::nullopt, false, check), 8u);
  EXPECT_EQ(resolve_style_audit_tool_rounds("style.proposal", classify_style_proposal_scope("Audit the style bible"),
                                            false, "Audit the style bible"),
            std::nullopt);
  EXPECT_EQ(resolve_style_audit_tool_rounds("style.proposal", StyleProposalScope::MultiOther, false, "x"), 8u);
  EXPECT_EQ(resolve_style_audit_tool_rounds("style.proposal", StyleProposalScope::MultiOther, true, "x"), std::nullopt);
  EXPECT_EQ(resolve_style_audit_tool_rounds(" style.proposal", std::nullopt, false, check), std::nullopt);
}

}  // namespace routing_test
}  // namespace talmosk::consult_compile
