/*
 * Tests the fill steps one at a time against the shared Burmese request: merging a patch into an
 * entry, reading a patch out of a model answer, the apply step's attempt counting and exhaustion,
 * prepare's reset and world-bible reuse, and the exact prompts for first and repair rounds. Each
 * apply call takes the state returned by the call before, so the FillApply test walks one fill
 * from attempt 1 to exhaustion by feeding each answer's state into the next request. The prompt
 * tests pin whole strings, so a wording change in the prompt builder must be mirrored in
 * kBurmeseSystem and the expected user texts.
 */
#include <gtest/gtest.h>

#include "pass_requests.hpp"

#include <string>

#include "world_pass/entry.hpp"
#include "world_pass/fill_apply.hpp"
#include "world_pass/fill_prepare.hpp"
#include "world_pass/fill_prompt.hpp"

namespace talmosk::world_pass {
namespace fill_steps_test {

using core::Json;
using pass_requests::burmese_request;
using pass_requests::with;

// Const, so each with() call derives a new request from it.
const Json kBurmese = burmese_request();


TEST(FillPatchMerge, TargetSideCases) {
  // One Burmese form, target prose and an extra target field; every row below merges a different
  // patch into this same entry.
  const Json entry = Json::parse(
      R"({"canonicalName":"Silver Harbor","type":"location","description":"A port.","naming":{"sourceForms":["Silver Harbor"],"targetForms":["ငွေဆိပ်"],"strict":false},"content":{"target":{"description":"ဆိပ်ကမ်း","summary":"old","extra":1}}})");
  // Each row holds its case name, the patch JSON, the expected naming and, when not null, the
  // expected content.
  struct Row {
    const char* name;
    const char* patch;
    const char* naming;
    const char* content;
  };
  // Rows: a naming object without targetForms clears them (first and last rows); a content-only
  // patch replaces the summary, keeps the description, drops the unknown "extra" field and fills
  // the source side from the legacy description; new forms are trimmed, the English sentence and
  // the entry's old form are dropped and notes is copied; a patch whose trimmed forms only repeat
  // the old ones keeps naming but still changes the description; an empty sourceForms falls back
  // to canonicalName.
  const Row rows[] = {
      {"naming with strict only clears the forms", R"({"naming":{"strict":true}})",
       R"({"sourceForms":["Silver Harbor"],"strict":true,"targetForms":[]})", nullptr},
      {"no naming keeps the forms", R"({"content":{"target":{"summary":"new"}}})",
       R"({"sourceForms":["Silver Harbor"],"strict":false,"targetForms":["ငွေဆိပ်"]})",
       R"({"source":{"description":"A port.","summary":""},"target":{"description":"ဆိပ်ကမ်း","summary":"new"}})"},
      {"new forms cleaned, existing one dropped",
       R"({"naming":{"targetForms":["ငွေဆိပ်","  ငွေရောင်ဆိပ် ","It is a port."],"notes":"n"}})",
       R"({"notes":"n","sourceForms":["Silver Harbor"],"strict":false,"targetForms":["ငွေရောင်ဆိပ်"]})", nullptr},
      {"a patch that only repeats the names keeps them", R"({"naming":{"targetForms":[" ငွေဆိပ် "]},"content":{"target":{"description":"ဆိပ်ကမ်းမြို့"}}})",
       R"({"sourceForms":["Silver Harbor"],"strict":false,"targetForms":["ငွေဆိပ်"]})",
       R"({"source":{"description":"A port.","summary":""},"target":{"description":"ဆိပ်ကမ်းမြို့","summary":""}})"},
      {"empty source forms fall back to the identity", R"({"naming":{"sourceForms":[]}})",
       R"({"sourceForms":["Silver Harbor"],"strict":false,"targetForms":[]})", nullptr},
  };
  for (const Row& row : rows) {
    const Json merged = merge_fill_patch_into_entry(entry, Json::parse(row.patch));
    EXPECT_EQ(merged["naming"], Json::parse(row.naming)) << row.name;
    // Rows without expected content compare against the normalised entry, so the merge must leave
    // content as normalisation gives it.
    if (row.content) {
      EXPECT_EQ(merged["content"], Json::parse(row.content)) << row.name;
    } else {
      EXPECT_EQ(merged["content"], normalize_pass_world_entry(entry)["content"]) << row.name;
    }
  }
  // A non-object entry merges to whatever normalising that value gives; the patch has no effect on
  // it.
  EXPECT_EQ(merge_fill_patch_into_entry(Json::array(), Json::parse(R"({"naming":{}})")),
            normalize_pass_world_entry(Json::array()));
}

TEST(FillAnswer, PatchIsCutFromProseAndReadLeniently) {
  // The object is cut out of the surrounding prose and the value under patch is returned.
  EXPECT_EQ(*parse_translate_response_patch("Here it is: {\"patch\": {\"a\": 1}} Hope it helps."), Json::parse(R"({"a":1})"));
  // Lenient reading accepts bare keys, single-quoted strings, trailing commas, a line comment and
  // a code fence.
  EXPECT_EQ(*parse_translate_response_patch("```json\n{patch: {naming: {targetForms: ['ရန်ကုန်',],},}, // done\n}\n```"),
            Json::parse(R"({"naming":{"targetForms":["ရန်ကုန်"]}})"));
  // A null patch is returned as null rather than treated as missing.
  EXPECT_EQ(*parse_translate_response_patch("{\"patch\": null}"), Json(nullptr));
  // A closing brace before any opening one gives the not-JSON error.
  EXPECT_EQ(parse_translate_response_patch("} nothing {").error(), "World entry translate response is not JSON.");
  EXPECT_EQ(parse_translate_response_patch("{\"answer\": 1}").error(), "World entry translate JSON missing patch.");
  // When lenient parsing still fails, the parser's own message with line and column is returned.
  EXPECT_EQ(parse_translate_response_patch("{\"patch\": {\"a\": }").error(),
            "unexpected character; expected a value at line 1 column 17");
}

// Builds an apply request from the state to advance, the model's text attributed to openai, and
// the entry.
Json apply_request(const Json& state, const std::string& text, const Json& entry) {
  return with(kBurmese, {{"state", state}, {"providerOutput", {{"text", text}, {"provider", "openai"}}}, {"entry", entry}});
}

TEST(FillApply, RoundsCountMergeAndExhaust) {
  // state is checked for presence first and providerOutput second; a state of 1 passes the first
  // check.
  EXPECT_EQ(run_fill_pass_apply_step(Json::object()).error(), "Fill pass apply missing state.");
  EXPECT_EQ(run_fill_pass_apply_step(Json{{"state", 1}}).error(), "Fill pass apply missing providerOutput.");

  const Json entry = Json::parse(R"({"canonicalName":"Mira","type":"character","description":"A girl."})");
  // The state as prepare leaves it, before any round.
  const Json fresh = init_fill_pass_state(with(kBurmese, {{"entry", entry}}))["state"];
  // An unparsable answer still counts: attempt and fillAttempts go to 1, the provider is recorded,
  // lastPatch is empty, the entry is unchanged and the loop asks to continue.
  const Json invalid = *run_fill_pass_apply_step(apply_request(fresh, "no json here", entry));
  EXPECT_EQ(invalid["state"]["attempt"], 1);
  EXPECT_EQ(invalid["state"]["fillAttempts"], 1);
  EXPECT_EQ(invalid["state"]["provider"], "openai");
  EXPECT_EQ(invalid["state"]["lastPatch"], Json::object());
  EXPECT_EQ(invalid["state"]["entry"], fresh["entry"]);
  EXPECT_EQ(invalid["state"]["lastHarness"]["issues"][0]["message"],
            "Target fill returned invalid JSON (World entry translate response is not JSON.).");
  EXPECT_EQ(invalid["shouldContinue"], true);

  // A description without naming fails the check but still lands in the entry.
  const std::string prose_only = R"({"patch":{"content":{"target":{"description":"မိန်းကလေး"}}}})";
  // The previous round's state is fed in, so this is attempt 2.
  const Json missing = *run_fill_pass_apply_step(apply_request(invalid["state"], prose_only, entry));
  EXPECT_EQ(missing["state"]["attempt"], 2);
  EXPECT_EQ(missing["state"]["lastHarness"]["issues"][0]["code"], "world.fill.missing_target_naming");
  EXPECT_EQ(missing["state"]["entry"]["content"]["target"]["description"], "မိန်းကလေး");
  EXPECT_EQ(missing["shouldContinue"], true);

  // Attempt 3 is the last: the remaining blocking codes go into repairMeta, the harness stays
  // failed with a max_attempts warning appended, and the loop stops.
  const Json exhausted = *run_fill_pass_apply_step(apply_request(missing["state"], prose_only, entry));
  EXPECT_EQ(exhausted["state"]["attempt"], 3);
  EXPECT_EQ(exhausted["state"]["repairMeta"],
            Json::parse(R"({"exhausted":true,"residualCodes":["world.fill.missing_target_naming"]})"));
  EXPECT_EQ(exhausted["state"]["lastHarness"]["ok"], false);
  EXPECT_EQ(exhausted["state"]["lastHarness"]["warnings"].back(),
            Json::parse(R"({"code":"world.repair.max_attempts","severity":"warning","message":"Target fill repair exhausted after 3 attempts; best-effort kept."})"));
  EXPECT_EQ(exhausted["shouldContinue"], false);

  const std::string good = R"({"patch":{"naming":{"targetForms":["မီရာ"]},"content":{"target":{"description":"မိန်းကလေး"}}}})";
  // From the same attempt-2 state, an answer with both naming and description passes the check and
  // stops the loop without exhaustion.
  const Json done = *run_fill_pass_apply_step(apply_request(missing["state"], good, entry));
  EXPECT_EQ(done["state"]["repairMeta"]["exhausted"], false);
  EXPECT_EQ(done["state"]["lastHarness"]["ok"], true);
  EXPECT_EQ(done["shouldContinue"], false);

  // A stored attempt of 2.0 is read as no count, so the next attempt is 1 rather than 3.
  Json decimal_attempt = fresh;
  decimal_attempt["attempt"] = 2.0;
  EXPECT_EQ((*run_fill_pass_apply_step(apply_request(decimal_attempt, "x", entry)))["state"]["attempt"], 1);
}

TEST(FillApply, AFailedRoundStopsOnceTheEntryIsComplete) {
  // The forms fall under the check's noise rule but the merge keeps only the
  // usable one, which completes an entry of a type without required prose.
  const Json entry = Json::parse(R"({"canonicalName":"Qi","type":"other"})");
  const Json state = init_fill_pass_state(with(kBurmese, {{"entry", entry}}))["state"];
  const std::string answer = R"({"patch":{"naming":{"targetForms":["ချီအား","ချီ","ချီစွမ်း"]}}})";
  const Json applied = *run_fill_pass_apply_step(apply_request(state, answer, entry));
  EXPECT_EQ(applied["state"]["lastHarness"]["ok"], false);
  EXPECT_EQ(applied["state"]["entry"]["naming"]["targetForms"], Json::parse(R"(["ချီအား"])"));
  // Here the completed entry ends the loop even though this attempt-1 check failed.
  EXPECT_EQ(applied["shouldContinue"], false);
}

TEST(FillPrepare, ResetReuseAndNeedsProvider) {
  // With true as the second argument the result reports reset_for_noisy_targets, and an empty
  // entry gets the fallback name "Untitled".
  const PreparedFillEntry none = reset_entry_target_naming_for_fill(Json::object(), true);
  // The reset's [""] normalises to the entry's fallback name.
  EXPECT_EQ(none.entry["naming"], Json::parse(R"({"sourceForms":["Untitled"],"strict":false,"targetForms":[]})"));
  EXPECT_TRUE(none.reset_for_noisy_targets);
  const Json term = Json::parse(R"({"canonicalName":"Qi","type":"term","description":"Life force.","naming":{"targetForms":["ချီအား"]}})");
  // Only the prose is missing: the clean name stays, the fill asks for the prose.
  const PreparedFillEntry reset = reset_entry_target_naming_for_fill(term, false);
  EXPECT_TRUE(reset.reset_for_missing_prose);
  EXPECT_FALSE(reset.reset_for_noisy_targets);
  EXPECT_EQ(reset.entry, term);
  Json race = term;
  race["type"] = "race";
  // A race entry with the same fields is also returned unchanged.
  EXPECT_EQ(reset_entry_target_naming_for_fill(race, false).entry, race);

  const Json complete = Json::parse(
      R"({"id":"mira","canonicalName":"Mira","type":"character","description":"A girl.","naming":{"targetForms":["မီရာ"]},"content":{"target":{"description":"မိန်းကလေး"}}})");
  // An entry with Burmese forms and target prose needs no provider.
  EXPECT_EQ(init_fill_pass_state(with(kBurmese, {{"entry", complete}}))["needsProvider"], false);
  // ignoreExistingTargetForms clears the forms and sends even a complete entry to the provider.
  const Json ignored = init_fill_pass_state(with(kBurmese, {{"entry", complete}, {"ignoreExistingTargetForms", true}}));
  EXPECT_EQ(ignored["needsProvider"], true);
  EXPECT_EQ(ignored["state"]["entry"]["naming"]["targetForms"], Json::array());
  // With no entry the state carries an empty object.
  EXPECT_EQ(init_fill_pass_state(Json::object())["state"]["entry"], Json::object());

  // " MIRA " matches "mira" and "Mira" after trimming and case folding.
  const Json fresh_entry = Json::parse(R"({"id":"new","canonicalName":" MIRA ","type":"character","description":"A girl."})");
  // The first row shares the entry's own id and the second has no forms, so neither is used; "old"
  // is the first usable match and "later" is never reached.
  const Json candidates = Json::parse(R"([
    {"id":"new","canonicalName":"Mira","naming":{"targetForms":["ကိုယ်တိုင်"]}},
    {"canonicalName":"mira","naming":{"targetForms":[]}},
    {"id":"old","canonicalName":"mira","naming":{"targetForms":["မီရာ"]},"content":{"target":{"description":" မိန်းကလေး "}}},
    {"id":"later","canonicalName":"Mira","naming":{"targetForms":["မီရာ","မိရာ"]}}])");
  // Reuse answers without a provider: provider "world-bible", attempt 0 and a passing harness.
  const Json reused = init_fill_pass_state(with(kBurmese, {{"entry", fresh_entry}, {"worldEntries", candidates}}));
  EXPECT_EQ(reused["needsProvider"], false);
  EXPECT_EQ(reused["state"]["provider"], "world-bible");
  EXPECT_EQ(reused["state"]["attempt"], 0);
  // The reused description keeps its spaces in lastPatch, and the notes line names the target
  // language.
  EXPECT_EQ(reused["state"]["lastPatch"], Json::parse(R"({"content":{"target":{"description":" မိန်းကလေး "}},"naming":{"notes":"Reused Burmese naming from an existing world-bible row with the same source identity.","targetForms":["မီရာ"]}})"));
  EXPECT_EQ(reused["state"]["entry"]["naming"]["targetForms"], Json::parse(R"(["မီရာ"])"));
  EXPECT_EQ(reused["state"]["lastHarness"]["ok"], true);

  const WorldLocale locale = resolve_world_locale(kBurmese);
  const Json blank_target = Json::parse(R"([{"canonicalName":"Mira","naming":{"targetForms":["မီရာ"]},"content":{"target":{"description":"  "}}}])");
  // Direct lookup against a row whose target description is blank yields a patch with content
  // null.
  EXPECT_EQ((*reuse_target_naming_from_matching_entry(Json::parse(R"({"id":1,"canonicalName":"Mira"})"), blank_target, locale))["content"],
            Json(nullptr));
  // Without an id on the entry the same lookup finds nothing.
  EXPECT_FALSE(reuse_target_naming_from_matching_entry(Json::parse(R"({"canonicalName":"Mira"})"), blank_target, locale));
  // The complete Mira entry gets no reuse from the candidate list.
  EXPECT_FALSE(reuse_target_naming_from_matching_entry(complete, candidates, locale));

  // The naming to be replaced is not offered back.
  const Json same_forms = init_fill_pass_state(with(
      kBurmese, {{"entry", complete}, {"ignoreExistingTargetForms", true},
                 {"worldEntries", Json::parse(R"([{"id":"twin","canonicalName":"Mira","naming":{"targetForms":["မီရာ"]}}])")}}));
  // The only candidate repeats the forms being replaced, so nothing is reused and the provider
  // stays "none".
  EXPECT_EQ(same_forms["state"]["provider"], "none");
}

// Burmese system prompt; the "at least one Burmese form" line is the part the Thai prompt below
// lacks.
const char* const kBurmeseSystem =
    "You propose Burmese target fields for a world-bible entity in a translation project.\n"
    "Derive naming from source forms, source description, and confirmed world-bible naming.\n"
    "Chapter drafts are reference context only — never treat draft wording as canonical naming.\n"
    "patch.naming.targetForms must contain at least one Burmese form.\n"
    "Output JSON only. No markdown fences.\n"
    "Do not set naming.strict to true.\n"
    "JSON shape:\n"
    "{\"patch\":{\"naming\":{\"targetForms\":[\"...\"],\"notes\":\"\"},\"content\":{\"target\":{\"description\":\"\",\"summary\":\"\"}}}}";

TEST(FillPrompt, BurmeseFirstAndRepairRoundsByteForByte) {
  const Json entry = Json::parse(
      R"({"id":"mira","canonicalName":"Mira","aliases":["Little Mira"],"type":"character","description":"A ferry girl."})");
  // c1 mentions neither Mira nor her alias, and bare has no forms; both are filtered out of the
  // user prompt.
  const Json request = with(kBurmese, {
      {"state", {{"attempt", 0}, {"entry", entry}}},
      {"worldEntries", Json::parse(R"([
          {"id":"mira","canonicalName":"Mira","naming":{"targetForms":["ကိုယ်"]}},
          {"id":"port","canonicalName":"Silver Harbor","type":"location","confidence":"confirmed","naming":{"targetForms":["ငွေဆိပ်","ငွေရောင်ဆိပ်"]}},
          {"id":"bare","canonicalName":"Nobody"}])")},
      {"chapters", Json::parse(R"([
          {"id":"c1","title":"Dawn","original":"The ferry left.","translated":"ဖယ်ရီ ထွက်ခွာသည်။"},
          {"id":"c2","title":"Pier","original":"little mira waved.","translated":""}])")}});
  // Attempt 0 sets no temperature and uses prompt version world-entry-translate-v1.
  const Json first = *build_fill_pass_prompt(request);
  EXPECT_FALSE(first.contains("temperature"));
  EXPECT_EQ(first["promptVersion"], "world-entry-translate-v1");
  EXPECT_EQ(first["prompt"]["systemPrompt"], kBurmeseSystem);
  // Source forms list canonicalName then aliases; the naming list skips the entry's own id and
  // rows without forms and shows type and confidence; only c2 matches, through "little mira" in
  // another case, and its empty draft adds no Draft block.
  const std::string user =
      "Entity: Mira (character)\n"
      "Source forms: Mira, Little Mira\n"
      "Source description:\nA ferry girl.\n"
      "\nExisting world-bible Burmese naming:\n"
      "- Silver Harbor => ငွေဆိပ် / ငွေရောင်ဆိပ် (location, confirmed)\n"
      "\nNaming.targetForms is empty — include Burmese naming in the patch.\n"
      "\n"
      "Chapter reference excerpts:\n"
      "### Pier (c2)\nSource:\nlittle mira waved.";
  EXPECT_EQ(first["prompt"]["userPrompt"], user);

  Json repair_request = request;
  // Attempt 2 with one blocked missing-naming issue and one warning; lastPatch holds only a
  // description.
  repair_request["state"] = {
      {"attempt", 2},
      {"entry", entry},
      {"lastPatch", {{"content", {{"target", {{"description", "မိန်းကလေး"}}}}}}},
      {"lastHarness",
       {{"issues", Json::parse(R"([{"code":"world.fill.missing_target_naming","severity":"blocked","message":"Need naming."},
                                   {"code":"world.fill.other","severity":"warning","message":"Not shown."}])")}}}};
  const Json repair = *build_fill_pass_prompt(repair_request);
  EXPECT_EQ(repair["temperature"], 0.15);
  // With only missing-naming blocked, the repair asks for naming alone and tells the model to omit
  // content.target.
  EXPECT_EQ(repair["prompt"]["systemPrompt"],
            std::string(kBurmeseSystem) +
                "\nThis repair must include naming.targetForms derived from source identity. Omit content.target.\n"
                "Repair pass 2/2:\n"
                "Return a JSON patch with Burmese naming.targetForms only.\n"
                "Fix ONLY the listed issues. Output JSON only.");
  // Only the blocked issue is listed, and the previous patch is shown wrapped under a patch key.
  EXPECT_EQ(repair["prompt"]["userPrompt"],
            user + "\n\nBlocking issues to fix:\n- [world.fill.missing_target_naming] Need naming."
                   "\n\nPrevious patch (improve — do not return source-language script in target fields):\n"
                   "{\"patch\":{\"content\":{\"target\":{\"description\":\"မိန်းကလေး\"}}}}");

  // Adding a blocked noisy-forms issue drops the naming-only line and asks for both targetForms
  // and the target description.
  repair_request["state"]["lastHarness"]["issues"].push_back(
      {{"code", "world.fill.noisy_target_forms"}, {"severity", "blocked"}, {"message", "Noise."}});
  const std::string full = (*build_fill_pass_prompt(repair_request))["prompt"]["systemPrompt"];
  EXPECT_EQ(full.find("This repair must include"), std::string::npos);
  EXPECT_NE(full.find("\nRepair pass 2/2:\nReturn a JSON patch with Burmese targetForms and content.target.description.\n"),
            std::string::npos);
  EXPECT_EQ(build_fill_pass_prompt(Json::object()).error(), "Fill pass prompt missing state.");
}

TEST(FillPrompt, ThaiKeepFormsExcerptCutAndNoChapters) {
  // languageTo "th" resolves to the name Thai.
  const Json thai = {{"worldLocale", {{"languageFrom", "English"}, {"languageTo", "th"}}}};
  const Json entry = Json::parse(
      R"({"canonicalName":"Silver Harbor","type":"location","naming":{"targetForms":["ท่าเงิน","ท่าเรือเงิน"]},"content":{"source":{"description":"A port."}}})");
  const std::string long_source = "Silver Harbor " + std::string(3000, 'a');
  const std::string long_draft = std::string(2000, 'b');
  // An attempt of 1.5 is not read as a repair attempt, so no temperature is set.
  const Json request = with(thai, {{"state", {{"attempt", 1.5}, {"entry", entry}}},
                                   {"chapters", {{{"id", "c9"}, {"title", "Long"}, {"original", long_source},
                                                  {"translated", long_draft}}}}});
  const Json prompt = *build_fill_pass_prompt(request);
  EXPECT_FALSE(prompt.contains("temperature"));
  EXPECT_EQ(prompt["prompt"]["systemPrompt"],
            "You propose Thai target fields for a world-bible entity in a translation project.\n"
            "Derive naming from source forms, source description, and confirmed world-bible naming.\n"
            "Chapter drafts are reference context only — never treat draft wording as canonical naming.\n"
            "Output JSON only. No markdown fences.\n"
            "Do not set naming.strict to true.\n"
            "JSON shape:\n"
            "{\"patch\":{\"naming\":{\"targetForms\":[\"...\"],\"notes\":\"\"},\"content\":{\"target\":{\"description\":\"\",\"summary\":\"\"}}}}");
  // Existing forms are kept as-is and only the description is asked for; the source description
  // comes from content.source, and the excerpt keeps the first 2400 characters of source and 1800
  // of draft.
  EXPECT_EQ(prompt["prompt"]["userPrompt"],
            "Entity: Silver Harbor (location)\n"
            "Source forms: Silver Harbor\n"
            "Source description:\nA port.\n"
            "\nKeep naming.targetForms as-is (ท่าเงิน / ท่าเรือเงิน). Fill content.target.description in Thai.\n"
            "\n"
            "Chapter reference excerpts:\n"
            "### Long (c9)\nSource:\n" +
                long_source.substr(0, 2400) + "\nDraft (reference only):\n" + long_draft.substr(0, 1800));

  // With no chapters the excerpt section reads "(no chapter text)".
  const Json bare = with(thai, {{"state", {{"attempt", 0}, {"entry", Json::parse(R"({"canonicalName":"Qi"})")}}}});
  const std::string user = (*build_fill_pass_prompt(bare))["prompt"]["userPrompt"];
  EXPECT_EQ(user.substr(user.size() - std::string("\n\nChapter reference excerpts:\n(no chapter text)").size()),
            "\n\nChapter reference excerpts:\n(no chapter text)");
}

TEST(FillPrompt, NamingLinesStopAtSixty) {
  Json entries = Json::array();
  // 100 entries with forms; e0 is the entry itself and is skipped, so the cap of 60 covers Name1
  // to Name60 and stops before Name61.
  for (int i = 0; i < 100; ++i) {
    entries.push_back({{"id", "e" + std::to_string(i)}, {"canonicalName", "Name" + std::to_string(i)},
                       {"naming", {{"targetForms", {"ပုံ" + std::to_string(i)}}}}});
  }
  const Json request = with(kBurmese, {{"state", {{"entry", {{"id", "e0"}, {"canonicalName", "Name0"}}}}},
                                       {"worldEntries", entries}});
  const std::string user = (*build_fill_pass_prompt(request))["prompt"]["userPrompt"];
  EXPECT_EQ(user.find("- Name0 =>"), std::string::npos);
  // Rows without type or confidence show as "other, inferred".
  EXPECT_NE(user.find("- Name60 => ပုံ60 (other, inferred)"), std::string::npos);
  EXPECT_EQ(user.find("- Name61 =>"), std::string::npos);
}

}  // namespace fill_steps_test
}  // namespace talmosk::world_pass
