/*
 * Tests the chapter world-extraction step and the target-fill repair apply against a temporary
 * project on disk. The fixture writes an English-to-Burmese project whose World Bible holds Mira,
 * with chapter c1 (source and draft) and c2 (source only). chapter_request wraps a proposal list
 * in extractLoopState, and step runs step_chapter_world_extraction and expects success. The tests
 * pin how rows are built, blocked, skipped or warned, the defaults for an empty loop state, and
 * the rule that a draft needs target naming. ProposalRepairTest reuses the same project to pin
 * apply_world_proposal_repair's patch merge, evidence rules and error order.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/temp_dir.hpp"
#include "world_pass/chapter_proposals.hpp"
#include "world_pass/extraction_prompt.hpp"
#include "world_pass/pass_requests.hpp"
#include "world_pass/proposal_repair.hpp"

namespace talmosk::world_pass {
namespace chapter_proposals_test {

using core::Json;
using pass_requests::with;

// c1 and c2 share this text. Every quote the tests use ("Lan waited", "Mira waved", "gate of
// Yangon") occurs in it verbatim.
constexpr const char* kSource = "Mira waved from the ferry. Lan waited at the gate of Yangon.";
// Stored as c1's translated.md and passed as translatedText. c2 has no draft.
constexpr const char* kDraft = "မီရာသည် ဖယ်ရီပေါ်မှ လက်ပြသည်။ လန်းသည် ရန်ကုန်တံခါးဝတွင် စောင့်နေသည်။";

// An English to Burmese project whose World Bible holds Mira (with her
// Burmese name) and whose chapter store holds c1 (with a draft) and c2.
class ChapterProposalsTest : public ::testing::Test {
 protected:
  // Chapters are stored as chapters/index.json plus chapters/content/<id>/source.md and
  // translated.md.
  ChapterProposalsTest() {
    testing::write_file(project_ / "project.json", R"({"id":"book","language_from":"English","language_to":"Burmese"})");
    testing::write_file(project_ / "world-bible.json", R"({"entries":[{"id":"mira","canonicalName":"Mira",
      "naming":{"sourceForms":["Mira"],"targetForms":["မီရာ"]},"content":{"target":{"description":"ဖယ်ရီပေါ်က မိန်းကလေး"}}}]})");
    testing::write_file(project_ / "chapters/index.json", R"([{"id":"c1","title":"Dawn"},{"id":"c2","title":"Dusk"}])");
    testing::write_file(project_ / "chapters/content/c1/source.md", kSource);
    testing::write_file(project_ / "chapters/content/c1/translated.md", kDraft);
    testing::write_file(project_ / "chapters/content/c2/source.md", kSource);
  }

  // with merges extra over the base request. The proposals under test go in
  // extractLoopState.lastProposals, and the runId and provider given there are echoed back in the
  // result.
  Json chapter_request(const Json& proposals, const Json& extra = Json::object()) const {
    return with({{"projectId", "book"},
                 {"projectPath", path()},
                 {"chapterId", "c1"},
                 {"sourceText", kSource},
                 {"extractLoopState", {{"runId", "run-1"}, {"provider", "openai"}, {"lastProposals", proposals}}}},
                extra);
  }

  // Records a failure and returns a null Json when the step errors, so the expectations that
  // follow fail instead of reading a missing value.
  Json step(const Json& request) const {
    auto result = step_chapter_world_extraction(request);
    EXPECT_TRUE(result) << result.error();
    return result ? *result : Json();
  }

  std::string path() const { return project_.path().string(); }

  testing::TempDir project_;
};

// Every proposal starts inferred, with a quote and a description. The type defaults to character.
Json proposal(const char* name, const char* quote, const char* type = "character",
              const char* description = "Someone the chapter names.") {
  return {{"canonicalName", name}, {"type", type}, {"sourceQuote", quote}, {"confidence", "inferred"},
          {"description", description}};
}

TEST_F(ChapterProposalsTest, RowsReasonsSelectivityAndExistingEntries) {
  // Without a type, this proposal comes back as a row of type "other".
  Json bare = proposal("Yangon", "gate of Yangon");
  bare.erase("type");
  // Eight proposals give six rows: "MIRA " is dropped as an existing World Bible entry and
  // Observer as a generic term. Valdren stays but is flagged, the blank name stays as a blocked
  // row, and both Lan rows stay.
  const Json proposals = Json::array({proposal("Lan", "Lan waited"), proposal("Lan", "Lan waited"),
                                      proposal(" ", "  ", "character", ""), proposal("MIRA ", "Mira waved"),
                                      proposal("Mira.", "Mira waved"), proposal("Observer", "the ferry", "term"),
                                      proposal("Valdren", "the ferry", "term"), bare});
  Json request = chapter_request(proposals);
  // An exhausted repair meta is copied onto every row, with fillAttempts 0 added. Each row also
  // gets a harness warning that lists the residual codes.
  request["extractLoopState"]["repairMeta"] = {
      {"exhausted", true}, {"extractAttempts", 3},
      {"residualCodes", {"world.extract.missing_quote", "world.extract.quote_not_found"}}};
  const Json result = step(request);

  // ok is false because the blank-named row is blocked. The chapter-level harness has ok false
  // with empty issue and warning lists.
  EXPECT_EQ(result["ok"], false);
  EXPECT_EQ(result["skippedExisting"], 1);
  EXPECT_EQ(result["skippedGeneric"], 1);
  EXPECT_EQ(result["warnedGeneric"], 1);
  EXPECT_EQ(result["extractAttempts"], 3);
  EXPECT_EQ(result["fillAttemptsMax"], 0);
  EXPECT_EQ(result["runId"], "run-1");
  EXPECT_EQ(result["provider"], "openai");
  EXPECT_EQ(result["harness"], Json::parse(R"({"ok":false,"issues":[],"warnings":[]})"));
  EXPECT_EQ(result["worldLocale"], Json::parse(R"({"languageFrom":"English","languageTo":"Burmese","localePairId":"en-mm-literary"})"));
  // The debug part holds only the prompt sizes. The prompt is rebuilt here from the same request
  // and locale so those sizes can be compared exactly.
  const ExtractionPromptTexts prompt =
      build_world_extraction_prompt(request, resolve_world_locale(request), "");
  EXPECT_EQ(result["debug"], (Json{{"systemPromptChars", prompt.system_prompt.size()},
                                   {"userPromptChars", prompt.user_prompt.size()}}));

  const Json& rows = result["proposals"];
  ASSERT_EQ(rows.size(), 6u) << rows.dump(1);
  std::vector<std::string> names;
  for (const Json& row : rows) names.push_back(row["entry"]["canonicalName"]);
  // The blank name comes out as an empty string. "Mira." survives even though "MIRA " was dropped
  // as existing.
  EXPECT_EQ(names, (std::vector<std::string>{"Lan", "Lan", "", "Mira.", "Valdren", "Yangon"}));

  const Json& lan = rows[0];
  EXPECT_EQ(lan["status"], "pending");
  // The entry id comes from the name. The second Lan gets a different entry id and row id, and the
  // row id has 36 characters, the length of a textual UUID.
  EXPECT_EQ(lan["entry"]["id"], "lan");
  EXPECT_EQ(lan["entry"]["sourceRefs"], Json::array({"c1"}));
  EXPECT_EQ(lan["entry"]["firstAppearance"], "c1");
  EXPECT_EQ(lan["entry"]["confidence"], "inferred");
  EXPECT_EQ(lan["evidence"], Json::parse(R"([{"kind":"source_quote","quote":"Lan waited","text":"Lan waited"}])"));
  EXPECT_EQ(lan["projectId"], "book");
  EXPECT_EQ(lan["runId"], "run-1");
  EXPECT_EQ(lan["id"].get<std::string>().size(), 36u);
  EXPECT_EQ(lan["createdAt"], lan["updatedAt"]);
  EXPECT_EQ(lan["repairMeta"], Json::parse(R"({"exhausted":true,"extractAttempts":3,"fillAttempts":0,
    "residualCodes":["world.extract.missing_quote","world.extract.quote_not_found"]})"));
  EXPECT_EQ(lan["harness"]["warnings"],
            Json::array({"Repair exhausted (world.extract.missing_quote, world.extract.quote_not_found) \u2014 review "
                         "before accept."}));
  EXPECT_NE(rows[1]["entry"]["id"], "lan");
  EXPECT_NE(rows[0]["id"], rows[1]["id"]);

  // The blocked row keeps its raw quote "  ". Its reasons start with a missing-quote message and
  // end with the missing-name message.
  const Json& nameless = rows[2];
  EXPECT_EQ(nameless["status"], "blocked");
  EXPECT_EQ(nameless["harness"]["blocked"], true);
  EXPECT_EQ(nameless["harness"]["ok"], false);
  EXPECT_EQ(nameless["evidence"][0]["quote"], "  ");
  const Json& reasons = nameless["harness"]["reasons"];
  ASSERT_GE(reasons.size(), 3u);
  EXPECT_EQ(reasons[0], "Proposal \"\" missing source quote.");
  EXPECT_EQ(reasons[reasons.size() - 2], "\"\" is missing a source quote.");
  EXPECT_EQ(reasons.back(), "Proposal is missing a name (naming.sourceForms[0] or canonicalName).");

  // Its id is "mira-" plus a suffix, not "mira", which the World Bible entry already holds.
  EXPECT_TRUE(rows[3]["entry"]["id"].get<std::string>().starts_with("mira-"));
  EXPECT_EQ(rows[4]["harness"]["issues"].back()["code"], "world.extract.obvious_term");
  EXPECT_EQ(rows[4]["status"], "pending");
  EXPECT_EQ(rows[5]["entry"]["type"], "other");
  EXPECT_EQ(rows[5]["entry"]["naming"]["sourceForms"], Json::array({"Yangon"}));
}

// Refusal depends on whether an object with an extractLoopState key is given. The key holding null
// is accepted and yields the defaults checked below.
TEST_F(ChapterProposalsTest, RefusalAndLoopStateDefaults) {
  const std::string refusal =
      "World extraction requires native-orchestrated extractLoopState; worker repair loops are retired.";
  EXPECT_EQ(step_chapter_world_extraction(Json::object()).error(), refusal);
  EXPECT_EQ(step_chapter_world_extraction(Json::array()).error(), refusal);
  const Json empty = step({{"extractLoopState", nullptr}});
  EXPECT_EQ(empty["ok"], true);
  EXPECT_EQ(empty["proposals"], Json::array());
  EXPECT_EQ(empty["runId"], "");
  EXPECT_EQ(empty["provider"], "none");
  EXPECT_EQ(empty["jsonSalvaged"], false);
  EXPECT_EQ(empty["extractAttempts"], 0);
  EXPECT_EQ(empty["harness"], Json::parse(R"({"ok":false,"issues":[],"warnings":[]})"));
  EXPECT_EQ(empty["repairMeta"], Json::parse(R"({"exhausted":false,"extractAttempts":0,"residualCodes":[]})"));
  EXPECT_EQ(empty["promptVersion"], "world-extraction-prompt-v6");
  EXPECT_EQ(empty["harnessVersion"], "world-extraction-harness-v1");
}

TEST_F(ChapterProposalsTest, DraftRequiresTargetNamingThatTheWorldBibleCanLend) {
  const Json with_draft = {{"translatedText", kDraft}};
  // Mira's Burmese name comes from the World Bible; the row is then skipped
  // as existing, but was not blocked.
  const Json mira = step(chapter_request(Json::array({proposal("Mira", "Mira waved")}), with_draft));
  EXPECT_EQ(mira["ok"], true);
  EXPECT_EQ(mira["skippedExisting"], 1);
  // Lan has no World Bible entry to lend a name, and the draft is present, so the row is blocked
  // for missing target forms.
  const Json lan = step(chapter_request(Json::array({proposal("Lan", "Lan waited")}), with_draft));
  EXPECT_EQ(lan["ok"], false);
  EXPECT_EQ(lan["proposals"][0]["harness"]["reasons"],
            Json::array({"Proposal \"Lan\" is missing Burmese naming.targetForms but appears in the chapter draft."}));
  // A blocked row skipped as existing still makes the chapter not ok.
  Json blocked_mira = proposal("mira", "");
  EXPECT_EQ(step(chapter_request(Json::array({blocked_mira})))["ok"], false);
}

class ProposalRepairTest : public ChapterProposalsTest {
 protected:
  // The path is padded with spaces, which the apply trims. Proposal p1 sits on c1, which has a
  // draft, and its confirmed entry has no target naming yet.
  Json repair_request(const Json& extra = Json::object()) const {
    return with({{"projectPath", "  " + path() + "  "},
                 {"proposal",
                  {{"id", "p1"},
                   {"chapterId", "c1"},
                   {"entry", {{"canonicalName", "Lan"}, {"type", "character"}, {"description", "A girl at the gate."},
                              {"confidence", "confirmed"}}},
                   {"evidence", Json::parse(R"([{"kind":"source_quote","quote":"Lan waited","text":"Lan waited"}])")}}}},
                extra);
  }
  const Json patch_ = Json::parse(R"({"naming":{"targetForms":["လန်း"]},"content":{"target":{"description":"တံခါးဝက မိန်းကလေး"}}})");
};

TEST_F(ProposalRepairTest, PatchMergedAndCheckedAgainstTheChapter) {
  // The patch is merged as given, and the mode is "fill". Confidence stays confirmed. With no
  // repairMeta in the request, a non-exhausted one with no codes is reported, and the harness
  // records fillAttempts 3.
  auto repaired = apply_world_proposal_repair(repair_request({{"patch", patch_}, {"fillAttempts", 3}}));
  ASSERT_TRUE(repaired) << repaired.error();
  EXPECT_EQ((*repaired)["id"], "p1");
  EXPECT_EQ((*repaired)["ok"], true);
  EXPECT_EQ((*repaired)["mode"], "fill");
  EXPECT_EQ((*repaired)["patch"], patch_);
  EXPECT_EQ((*repaired)["entry"]["naming"]["targetForms"], Json::array({"လန်း"}));
  EXPECT_EQ((*repaired)["entry"]["confidence"], "confirmed");
  EXPECT_EQ((*repaired)["repairMeta"], Json::parse(R"({"exhausted":false,"residualCodes":[]})"));
  EXPECT_EQ((*repaired)["harness"], Json::parse(R"({"ok":true,"blocked":false,"reasons":[],"warnings":[],"issues":[],
    "repairMeta":{"extractAttempts":0,"fillAttempts":3,"exhausted":false,"residualCodes":[]}})"));

  // With no patch and c1 still having a draft, the row is blocked for missing target forms. A null
  // repairMeta is echoed back as null. fillAttempts 3.0 comes out as 1 here, while the integer 3
  // above was kept.
  auto unfilled = apply_world_proposal_repair(repair_request({{"repairMeta", nullptr}, {"fillAttempts", 3.0}}));
  ASSERT_TRUE(unfilled) << unfilled.error();
  EXPECT_EQ((*unfilled)["ok"], false);
  EXPECT_EQ((*unfilled)["patch"], Json::object());
  EXPECT_EQ((*unfilled)["repairMeta"], nullptr);
  EXPECT_EQ((*unfilled)["harness"]["blocked"], true);
  EXPECT_EQ((*unfilled)["harness"]["reasons"],
            Json::array({"Proposal \"Lan\" is missing Burmese naming.targetForms but appears in the chapter draft."}));
  EXPECT_EQ((*unfilled)["harness"]["repairMeta"],
            Json::parse(R"({"extractAttempts":0,"fillAttempts":1,"exhausted":false,"residualCodes":[]})"));

  // Without a draft (c2) the target side is not asked for; the repair meta
  // travels as it came, only its two members inside the harness.
  Json request = repair_request({{"repairMeta", {{"exhausted", true}, {"residualCodes", {"a", "b"}}, {"extractAttempts", 2}}},
                                 {"fillAttempts", -1}});
  request["proposal"]["chapterId"] = "c2";
  auto no_draft = apply_world_proposal_repair(request);
  ASSERT_TRUE(no_draft) << no_draft.error();
  EXPECT_EQ((*no_draft)["ok"], true);
  EXPECT_EQ((*no_draft)["repairMeta"]["extractAttempts"], 2);
  EXPECT_EQ((*no_draft)["harness"]["repairMeta"],
            Json::parse(R"({"extractAttempts":0,"fillAttempts":1,"exhausted":true,"residualCodes":["a","b"]})"));
}

TEST_F(ProposalRepairTest, EvidenceQuoteAndEntryDefaults) {
  // A quote or a text alone counts as evidence. A null quote beside a text does not, and neither
  // does an empty array or a bare string.
  const std::pair<Json, bool> rows[] = {
      {Json::parse(R"([{"quote":"Lan waited"}])"), true},
      {Json::parse(R"([{"text":"Lan waited"}])"), true},
      {Json::parse(R"([{"quote":null,"text":"Lan waited"}])"), false},
      {Json::parse(R"([])"), false},
      {Json("Lan waited"), false},
  };
  for (const auto& [evidence, quoted] : rows) {
    Json request = repair_request({{"patch", patch_}});
    request["proposal"]["evidence"] = evidence;
    auto repaired = apply_world_proposal_repair(request);
    ASSERT_TRUE(repaired) << repaired.error();
    EXPECT_EQ((*repaired)["ok"], quoted) << evidence.dump();
  }
  // Unlike the extraction step, the repair leaves a missing type absent and still passes.
  Json untyped = repair_request({{"patch", patch_}});
  untyped["proposal"]["entry"].erase("type");
  auto repaired = apply_world_proposal_repair(untyped);
  ASSERT_TRUE(repaired) << repaired.error();
  EXPECT_FALSE((*repaired)["entry"].contains("type"));
  EXPECT_EQ((*repaired)["ok"], true);
}

TEST_F(ProposalRepairTest, ErrorsInOrder) {
  // Each row gives one request and the error it must produce. A blank or non-string projectPath
  // reads as missing. A proposal that is null, or names an unknown chapter, gets "No chapters
  // matched". A relative path with a known chapter is refused as not absolute.
  const std::pair<Json, std::string> rows[] = {
      {Json::object(), "Target fill apply missing projectPath."},
      {{{"projectPath", "   "}, {"proposal", Json::object()}}, "Target fill apply missing projectPath."},
      {{{"projectPath", 5}}, "Target fill apply missing projectPath."},
      {{{"projectPath", path()}}, "Target fill apply missing proposal."},
      {{{"projectPath", path()}, {"proposal", nullptr}}, "No chapters matched the requested ids."},
      {{{"projectPath", path()}, {"proposal", {{"chapterId", "gone"}}}}, "No chapters matched the requested ids."},
      {{{"projectPath", "relative/book"}, {"proposal", {{"chapterId", "c1"}}}}, "project path is not absolute"},
  };
  for (const auto& [request, error] : rows) {
    auto result = apply_world_proposal_repair(request);
    ASSERT_FALSE(result) << request.dump();
    EXPECT_EQ(result.error(), error) << request.dump();
  }
  // The chapter resolves in this project, so the call gets as far as reading the broken World
  // Bible and fails on its parse.
  testing::TempDir broken;
  testing::write_file(broken / "world-bible.json", "{oops");
  testing::write_file(broken / "chapters/index.json", R"([{"id":"c1","title":"Dawn"}])");
  testing::write_file(broken / "chapters/content/c1/source.md", kSource);
  auto result = apply_world_proposal_repair({{"projectPath", broken.path().string()}, {"proposal", {{"chapterId", "c1"}}}});
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().starts_with("world-bible.json is not valid JSON (")) << result.error();
}

}  // namespace chapter_proposals_test
}  // namespace talmosk::world_pass
