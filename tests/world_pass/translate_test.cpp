/*
 * Checks the target-fill side of world entries: chapter evidence gathering, the diagnostics
 * warnings built from retry reasons, the driver's routing between refusal, skip and finalize, and
 * the finalize's patch, source and verdict. Requests start from the shared English to Burmese
 * request, and `with` sets extra members on a copy. The driver either refuses, skips or hands a
 * fill state to finalize_world_entry_target_fill, so the Routes test and the finalize tests expect
 * the same result members (ok, provider, patch, source, fillAttempts, diagnostics).
 */
#include <gtest/gtest.h>

#include "pass_requests.hpp"

#include <string>

#include "world_pass/translate.hpp"

namespace talmosk::world_pass {
namespace translate_test {

using core::Json;
using pass_requests::burmese_request;
using pass_requests::with;

const Json kBurmese = burmese_request();
// Expected warning texts, compared word for word, so any change to their wording must be made here
// too.
constexpr const char* kNoMatch = "No chapter source text matches this entry — using all project chapters as evidence.";
constexpr const char* kNoDraft =
    "Matching chapters have no saved draft yet — target fill will rely on source identity and world-bible naming.";
constexpr const char* kHostRefusal =
    "World target fill requires native host provider output; retry from the desktop World module.";


// kMira lacks target naming and target prose. kComplete has both, so it serves as an already
// filled entry.
const Json kMira = Json::parse(R"({"canonicalName":"Mira","type":"character","description":"A ferry girl."})");
const Json kComplete = Json::parse(
    R"({"canonicalName":"Mira","type":"character","description":"A ferry girl.","naming":{"targetForms":["မီရာ"]},"content":{"target":{"description":"ဖယ်ရီ မိန်းကလေး"}}})");

// With no chapters, the "no match" warning appears. retriedBecauseMissingProse is true because
// kMira has no target prose. In the chapter list, c1 does not name Mira, and the numeric-id
// chapter holds "MIRA" only inside "SMIRAGE", so neither is matched. c3 matches, but its
// whitespace-only translation is no draft. The non-object element is skipped.
TEST(EntryEvidence, MatchedChaptersDraftsAndWarnings) {
  EXPECT_EQ(collect_entry_chapter_evidence(with(kBurmese, {{"entry", kMira}})),
            Json::parse(std::string(R"({"chaptersWithDraftIds":[],"matchedChapterIds":[],"retriedBecauseMissingProse":true,"retriedBecauseNoisyTargets":false,"warnings":[")") + kNoMatch + "\"]}"));
  const Json chapters = Json::parse(R"([
      {"id":"c1","original":"The ferry left."},
      {"id":7,"original":"SMIRAGE at noon","translated":"ဘာသာ"},
      {"id":"c3","original":"Mira waved.","translated":"   "},
      "not a chapter"])");
  const Json evidence = collect_entry_chapter_evidence(with(kBurmese, {{"entry", kMira}, {"chapters", chapters}}));
  EXPECT_EQ(evidence["matchedChapterIds"], Json::parse(R"(["c3"])"));
  EXPECT_EQ(evidence["chaptersWithDraftIds"], Json::array());
  EXPECT_EQ(evidence["warnings"], Json::array({kNoDraft}));
  // When no chapter matches, every chapter becomes evidence, and "b" counts as having a draft
  // because its translation contains Burmese script.
  const Json none = collect_entry_chapter_evidence(
      with(kBurmese, {{"entry", {{"canonicalName", "Zed"}}}, {"chapters", Json::parse(R"([{"id":"a","original":"x"},{"id":"b","original":"y","translated":"ဘ"}])")}}));
  EXPECT_EQ(none["matchedChapterIds"], Json::parse(R"(["a","b"])"));
  EXPECT_EQ(none["chaptersWithDraftIds"], Json::parse(R"(["b"])"));
  EXPECT_EQ(none["warnings"], Json::array({kNoMatch}));
}

// The two flags are noisy targets and missing prose. The warnings run: no-match, then noisy-target
// text, then missing-prose text, then the trimmed note. A blank note adds nothing. The wording of
// each retry warning depends on whether the other flag is also set.
TEST(EntryEvidence, RetryReasonsAndNote) {
  const Json both = build_translation_diagnostics(kBurmese, true, true, "  a note  ");
  EXPECT_EQ(both["warnings"], Json::parse(std::string("[\"") + kNoMatch +
                                          R"(","Cleared unrelated target forms and reran fill from source evidence.","Target naming existed without target prose — cleared naming and refilled both from source evidence.","a note"])"));
  EXPECT_EQ(both["retriedBecauseNoisyTargets"], true);
  const Json noisy = build_translation_diagnostics(kBurmese, true, false, "   ");
  EXPECT_EQ(noisy["warnings"].back(), "Cleared existing target forms and refilled naming from source evidence.");
  const Json prose = build_translation_diagnostics(kBurmese, false, true, "");
  EXPECT_EQ(prose["warnings"].back(),
            "Target naming existed without target prose — kept the naming and filled the prose from source evidence.");
  // Given a JSON array rather than a diagnostics object, the push does nothing.
  Json odd = Json::array();
  push_evidence_warning(odd, "dropped");
  EXPECT_EQ(odd, Json::array());
}

// The common shape of a refused result. The runId check covers only its length of 36.
void expect_refusal(const Json& result, const char* provider, const std::string& error) {
  EXPECT_EQ(result["ok"], false);
  EXPECT_EQ(result["provider"], provider);
  EXPECT_EQ(result["patch"], Json::object());
  EXPECT_EQ(result["source"], "skipped");
  EXPECT_EQ(result["fillAttempts"], 0);
  EXPECT_EQ(result["promptVersion"], "world-entry-translate-v1");
  EXPECT_EQ(result["error"], error);
  EXPECT_EQ(result["runId"].get<std::string>().size(), 36u);
}

// With neither fillResult nor providerOutput the driver refuses on behalf of the native host and
// adds the refusal text to the diagnostics warnings.
TEST(EntryTranslateDriver, Routes) {
  const Json host = *finish_world_entry_translate(with(kBurmese, {{"entry", kMira}}));
  expect_refusal(host, "native-host", kHostRefusal);
  EXPECT_FALSE(host.contains("skipped"));
  EXPECT_EQ(host["diagnostics"]["warnings"].back(), kHostRefusal);

  // A fillResult without state is refused under "world-bible". The error is kept as given, but it
  // is trimmed in the warnings. A non-string error becomes "Target fill missing state.". With no
  // entry in that request, only the no-match warning remains.
  const Json no_state = *finish_world_entry_translate(with(kBurmese, {{"entry", kMira}, {"fillResult", {{"error", " boom "}}}}));
  expect_refusal(no_state, "world-bible", " boom ");
  EXPECT_EQ(no_state["diagnostics"]["warnings"].back(), "boom");
  const Json numeric_error = *finish_world_entry_translate(with(kBurmese, {{"fillResult", {{"error", 5}}}}));
  expect_refusal(numeric_error, "world-bible", "Target fill missing state.");
  EXPECT_EQ(numeric_error["diagnostics"]["warnings"], Json::array({kNoMatch}));

  // providerOutput with an already complete entry is skipped successfully without any provider.
  const Json deterministic_skip = *finish_world_entry_translate(with(kBurmese, {{"entry", kComplete}, {"providerOutput", {}}}));
  EXPECT_EQ(deterministic_skip["skipped"], true);
  EXPECT_EQ(deterministic_skip["ok"], true);
  EXPECT_EQ(deterministic_skip["provider"], "world-bible");

  // A same-named candidate ("mira", case ignored) supplies target forms, yet kMira stays
  // incomplete, so the result is the native-host refusal marked skipped with two extra warnings.
  const Json candidates = Json::parse(R"([{"id":"twin","canonicalName":"mira","naming":{"targetForms":["မီရာ"]}}])");
  const Json deterministic_refusal = *finish_world_entry_translate(
      with(kBurmese, {{"entry", kMira}, {"providerOutput", {}}, {"worldEntries", candidates}}));
  expect_refusal(deterministic_refusal, "native-host", kHostRefusal);
  EXPECT_EQ(deterministic_refusal["skipped"], true);
  const Json& warnings = deterministic_refusal["diagnostics"]["warnings"];
  EXPECT_EQ(warnings[warnings.size() - 2],
            "World target fill requires native-orchestrated fillResult; worker repair loops are retired.");
  EXPECT_EQ(warnings.back(), "Deterministic target fill was available but did not complete the entry.");

  // A fill result with a state goes to the finalize, which names the source.
  const Json reused_state = {{"provider", "world-bible"},
                             {"fillAttempts", 0},
                             {"entry", kComplete},
                             {"lastPatch", {{"naming", {{"targetForms", {"မီရာ"}}}}}}};
  // Source is "deterministic" because the state names the "world-bible" provider with zero fill
  // attempts.
  const Json via_reuse = *finish_world_entry_translate(
      with(kBurmese, {{"entry", kMira}, {"fillResult", {{"ok", true}, {"skipped", true}, {"state", reused_state}}}}));
  EXPECT_EQ(via_reuse["source"], "deterministic");
  EXPECT_EQ(via_reuse["ok"], true);
  EXPECT_EQ(via_reuse["patch"]["naming"]["targetForms"], Json::parse(R"(["မီရာ"])"));
  // A null state yields a failed result with an empty patch. A request that is not an object falls
  // back to the native-host refusal.
  const Json null_state = *finish_world_entry_translate(with(kBurmese, {{"entry", kMira}, {"fillResult", {{"state", nullptr}}}}));
  EXPECT_EQ(null_state["ok"], false);
  EXPECT_EQ(null_state["patch"], Json::object());
  EXPECT_EQ(finish_world_entry_translate(Json::array()).value()["provider"], "native-host");
}

// `extra` is layered onto the Burmese request before `fill_state` is set as its fillState.
struct FinalizeRow {
  const char* name;
  Json extra;
  Json fill_state;
  const char* source;
  bool ok;
};

TEST(EntryTranslateFinalize, ShapesSourcesAndVerdicts) {
  // With no fillState the finalize returns an error instead of a result.
  EXPECT_EQ(finalize_world_entry_target_fill(kBurmese).error(), "Target fill finalize missing fillState.");

  // The request's entry is already complete, so the result is skipped with source "skipped", and
  // it carries neither fillHarness nor error.
  const Json skip = *finalize_world_entry_target_fill(with(kBurmese, {{"entry", kComplete}, {"fillState", {{"entry", kMira}}}}));
  EXPECT_EQ(skip["skipped"], true);
  EXPECT_EQ(skip["source"], "skipped");
  EXPECT_FALSE(skip.contains("fillHarness"));
  EXPECT_FALSE(skip.contains("error"));

  const Json ai_state = {{"provider", "openai"}, {"fillAttempts", 2}, {"entry", kComplete}};
  const Json reuse_state = {{"provider", "world-bible"}, {"fillAttempts", 0}, {"entry", kComplete}};
  // Source rules in these rows: any fill attempt means "ai"; zero attempts with provider
  // "world-bible", or with no provider, means "deterministic". A skipped fill that still changed
  // the entry is "deterministic"; one with no change is "skipped" and not ok. A given fillSource
  // is kept. An unchanged entry or fillOk false gives ok false.
  const FinalizeRow rows[] = {
      {"model fill", {{"entry", kMira}}, ai_state, "ai", true},
      {"reused naming", {{"entry", kMira}}, reuse_state, "deterministic", true},
      {"no provider member counts as none", {{"entry", kMira}}, {{"fillAttempts", 0}, {"entry", kComplete}}, "deterministic", true},
      {"one attempt is a model fill", {{"entry", kMira}}, {{"provider", "world-bible"}, {"fillAttempts", 1}, {"entry", kComplete}}, "ai", true},
      {"skipped fill with a change", {{"entry", kMira}, {"fillSkipped", true}}, ai_state, "deterministic", true},
      {"skipped fill without a change", {{"entry", kMira}, {"fillSkipped", true}}, {{"entry", kMira}}, "skipped", false},
      {"given source stands", {{"entry", kComplete}, {"fillSource", "ai"}}, ai_state, "ai", false},
      {"fill not ok", {{"entry", kMira}, {"fillOk", false}}, ai_state, "ai", false},
  };
  for (const FinalizeRow& row : rows) {
    const Json result = *finalize_world_entry_target_fill(with(with(kBurmese, row.extra), {{"fillState", row.fill_state}}));
    EXPECT_EQ(result["source"], row.source) << row.name;
    EXPECT_EQ(result["ok"], row.ok) << row.name;
    // Non-skipped results never carry `skipped` and always carry a fillHarness object.
    EXPECT_FALSE(result.contains("skipped")) << row.name;
    EXPECT_TRUE(result["fillHarness"].is_object()) << row.name;
  }
  // With fillSource "AI" in capitals and no change, the result is skipped, unlike the lowercase
  // "ai" row above.
  const Json known_but_unchanged = *finalize_world_entry_target_fill(
      with(kBurmese, {{"entry", kComplete}, {"fillSource", "AI"}, {"fillState", ai_state}}));
  EXPECT_EQ(known_but_unchanged["skipped"], true);

  // No change plus a fillError gives ok false and an empty patch. The fillError goes into the
  // warnings, not an `error` member.
  const Json unchanged = *finalize_world_entry_target_fill(with(kBurmese, {
      {"entry", kMira},
      {"fillError", "provider said no"},
      {"fillState", {{"entry", kMira}, {"lastHarness", {{"ok", false}, {"issues", Json::array()}, {"warnings", Json::array()}}}}}}));
  EXPECT_EQ(unchanged["ok"], false);
  EXPECT_EQ(unchanged["patch"], Json::object());
  EXPECT_FALSE(unchanged.contains("error"));
  EXPECT_EQ(unchanged["diagnostics"]["warnings"].back(), "provider said no");
  // A pass that stopped (fillOk false) answers its reason as the error.
  const Json stopped = *finalize_world_entry_target_fill(with(kBurmese, {
      {"entry", kMira},
      {"fillOk", false},
      {"fillError", " Local AI error: 400 bad request "},
      {"fillState", {{"entry", kMira}}}}));
  EXPECT_EQ(stopped["ok"], false);
  // The stopped pass's reason is trimmed before becoming the error.
  EXPECT_EQ(stopped["error"], "Local AI error: 400 bad request");

  // The patch holds only the naming fields. New targetForms replace the old ones, and blank notes
  // become null.
  Json forms_only = kComplete;
  forms_only["naming"]["targetForms"] = {"မီရာလေး"};
  forms_only["naming"]["notes"] = "  ";
  const Json renamed = *finalize_world_entry_target_fill(with(kBurmese, {{"entry", kComplete}, {"fillSource", "ai"}, {"fillState", {{"entry", forms_only}}}}));
  EXPECT_EQ(renamed["patch"], Json::parse(R"({"naming":{"notes":null,"targetForms":["မီရာလေး"]}})"));

  // The cleared prose is left out of the patch. The naming-only patch is still reported with the
  // empty-patch error.
  Json cleared = kComplete;
  cleared["naming"]["targetForms"] = Json::array();
  cleared["content"]["target"]["description"] = "";
  const Json emptied = *finalize_world_entry_target_fill(with(kBurmese, {{"entry", kComplete}, {"fillSource", "ai"}, {"fillState", {{"entry", cleared}}}}));
  EXPECT_EQ(emptied["patch"], Json::parse(R"({"naming":{"notes":null,"targetForms":[]}})"));
  EXPECT_EQ(emptied["ok"], false);
  EXPECT_EQ(emptied["error"], "Target fill for \"Mira\" returned an empty patch.");

  // A prose-only fill in English is trimmed into the patch with an empty summary. It fails because
  // Burmese targetForms are required. provider and fillAttempts are copied from the state.
  Json prose_only = kMira;
  prose_only["content"] = {{"target", {{"description", " Mira in English "}}}};
  const Json prose = *finalize_world_entry_target_fill(with(kBurmese, {{"entry", kMira}, {"fillState", {{"entry", prose_only}, {"provider", "openai"}, {"fillAttempts", 1}}}}));
  EXPECT_EQ(prose["patch"], Json::parse(R"({"content":{"target":{"description":"Mira in English","summary":""}}})"));
  EXPECT_EQ(prose["error"], "Target fill for \"Mira\" must include Burmese naming.targetForms derived from source identity.");
  EXPECT_EQ(prose["fillAttempts"], 1);
  EXPECT_EQ(prose["provider"], "openai");
}

}  // namespace translate_test
}  // namespace talmosk::world_pass
