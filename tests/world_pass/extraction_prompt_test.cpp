/*
 * Pins down, byte for byte, the texts the world extraction pass sends to a model: the primary
 * system and user prompts built from a request, the style guidance drawn from a project's style
 * bible, and the repair prompt wrapped around the primary one. expected_system rebuilds the
 * English-to-Burmese system prompt from its constant lines, so each test only supplies the
 * existing-name lines and the guidance block. The repair tests compare against a freshly built
 * primary prompt, so a change to the primary texts carries into them without edits here.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/text_join.hpp"
#include "support/temp_dir.hpp"
#include "world_pass/extraction_prompt.hpp"
#include "world_pass/extraction_steps.hpp"
#include "world_pass/pass_requests.hpp"

namespace talmosk::world_pass {
namespace extraction_prompt_test {

using core::Json;
using pass_requests::burmese_request;
using pass_requests::locale_of;
using pass_requests::with;

// The system prompt for English to Burmese, line by line; `names` and
// `guidance` are spliced in where the prompt puts them.
std::string expected_system(const std::vector<std::string>& names, const std::vector<std::string>& guidance) {
  // Seven header lines come first; the last one introduces the existing names that follow it.
  std::vector<std::string> lines{
      "You extract structured world-bible PROPOSALS from fiction chapter text.",
      "Output JSON only. No markdown fences. No trailing commas.",
      "Every proposal must include a verbatim sourceQuote from the chapter text.",
      "Escape double quotes inside sourceQuote with a backslash (\\\"). Keep each sourceQuote under 200 characters.",
      "Return up to 12 proposals per chapter when the text supports them.",
      "confidence must always be \"inferred\" \u2014 never \"confirmed\".",
      "Skip exact duplicates of these existing bible names (propose new entities instead):"};
  // Names go straight after the "Skip exact duplicates" line, one element per name.
  lines.insert(lines.end(), names.begin(), names.end());
  for (const char* line :
       {"", "Identity and prose (matches the World Bible editor):",
        "- Put the English entity name in naming.sourceForms[0] and the same string in canonicalName.",
        "- Put English lore/prose in content.source.description (not a separate legacy description field).",
        "- Optional naming.targetForms for Burmese forms already known from the chapter draft."}) {
    lines.emplace_back(line);
  }
  // Guidance sits between the identity block and the relationship rule; an empty vector leaves
  // those two blocks adjacent, which the Thai check in the first test relies on.
  lines.insert(lines.end(), guidance.begin(), guidance.end());
  for (const char* line : {
           "- For locations, factions, organizations, and other lore types (not characters or glossary terms), include "
           "relationship: short prose of how this entity links to others (e.g. \"Capital of the kingdom; seat of the "
           "Azure Dragon Sect\").",
           "- Optional relationships[] with targetId + relation when an existing bible id is obvious; otherwise use "
           "relationship prose only.",
           "",
           "Typing rules:",
           "- Use type \"character\" for named persons (not locations, factions, or abstract concepts).",
           "- For every character proposal, include character.gender as male, female, or other when pronouns, "
           "honorifics, or narration make it clear; use other only when truly unknown.",
           "- Optional character.role: main | side | minor.",
           "- Prefer type character, location, or faction over type term when the text names a person, place, or "
           "organized group.",
           "",
           "Coverage (how many proposals):",
           "- Propose every distinct named entity in this chapter that readers may need consistent translation for "
           "\u2014 not only the single most important name.",
           "- When the chapter introduces or mentions multiple named characters, places, factions, artifacts, or "
           "in-world systems, return a separate proposal for each with its own sourceQuote.",
           "- Typical fiction chapters often yield 3\u20138 proposals; dense worldbuilding or ensemble scenes may yield "
           "more (up to 12).",
           "- An empty or near-empty proposals array is wrong when the chapter clearly names people, places, or "
           "factions.",
           "",
           "Selectivity (what belongs in the World Bible):",
           "- Include named persons, places, factions, organizations, artifacts, power systems, and project-specific "
           "terms.",
           "- Skip only literal modern dictionary words with one obvious translation (phone, email, server, Wi-Fi) when "
           "the story uses them in the everyday sense.",
           "- Use type term for cultivation ranks, techniques, sect jargon, titles, or naming that is contested in-world "
           "\u2014 not every common noun.",
           "- Do not return the same entity twice in one response.",
           "",
           "JSON shape:",
           R"({"proposals":[{"canonicalName":"","type":"location|character|term|faction|power_system|artifact|race|other","aliases":[],"constraints":[],"relationship":"","sourceQuote":"","confidence":"inferred","character":{"gender":"male|female|other","role":"main|side|minor"},"naming":{"sourceForms":[""],"targetForms":[],"strict":false},"content":{"source":{"description":"","summary":""}}}]})"}) {
    lines.emplace_back(line);
  }
  // Lines are joined with single newlines and no trailing one, so the line count in the first test
  // is the number of newlines plus one.
  return core::join_texts(lines, "\n");
}

TEST(ExtractionPrompt, LinesByteForByteWithAndWithoutGuidance) {
  // Guidance made only of spaces counts as none, and a request with no entries lists the
  // placeholder name "(none yet)".
  const ExtractionPromptTexts plain = build_world_extraction_prompt(Json::object(), locale_of("English", "Burmese"), "  ");
  EXPECT_EQ(plain.system_prompt, expected_system({"(none yet)"}, {}));
  std::size_t lines = 1;
  for (const char c : plain.system_prompt) lines += c == '\n' ? 1 : 0;
  // 7 header lines + 1 placeholder name + 5 identity lines + 23 closing lines = 36; adding or
  // removing any prompt line shifts this count.
  EXPECT_EQ(lines, 36u);
  // Missing fields still render: the project falls back to "fixture", and the chapter line is
  // "Chapter: " + title + " (" + id + ")" with both parts empty.
  EXPECT_EQ(plain.user_prompt, "Project: fixture\nChapter:  ()\n\nChapter text:\n");

  // The whitespace-only name is skipped, and the entry without canonicalName is listed by its
  // first naming.sourceForms value.
  const Json request = Json::parse(R"({
    "worldBible": {"entries": [{"canonicalName": "Mira"}, {"canonicalName": "  "}, {"naming": {"sourceForms": ["Yangon"]}}]},
    "projectId": "book", "chapterTitle": " Dawn ", "chapterId": "c1",
    "sourceText": "  Mira {waved}.  ", "translatedText": " မီရာ လက်ပြသည်။ "})");
  // The guidance is trimmed as a whole and lands as one element that keeps its inner newline.
  const ExtractionPromptTexts full =
      build_world_extraction_prompt(request, locale_of("English", "Burmese"), "\n Honorifics: keep U and Daw.\nNo slang. ");
  EXPECT_EQ(full.system_prompt,
            expected_system({"- Mira", "- Yangon"},
                            {"", "Weak project naming/register guidance:",
                             "- Use this only for timeline-sensitive terms, faction/title register, honorifics, and naming "
                             "policy.",
                             "- Do not infer new lore, mood, relationships, or entity types from style guidance alone.",
                             "Honorifics: keep U and Daw.\nNo slang."}));
  // The title keeps its own spaces, two on each side here, while the source and draft texts are
  // trimmed; the braces in the source pass through untouched.
  EXPECT_EQ(full.user_prompt,
            "Project: book\nChapter:  Dawn  (c1)\n\nChapter text:\nMira {waved}.\n---\nTranslated draft "
            "(reference):\nမီရာ လက်ပြသည်။");

  // A draft of only whitespace drops the whole "---" reference section from the user prompt.
  const ExtractionPromptTexts blank_draft =
      build_world_extraction_prompt(with(request, {{"translatedText", " \n "}}), locale_of("English", "Thai"), "");
  EXPECT_EQ(blank_draft.user_prompt, "Project: book\nChapter:  Dawn  (c1)\n\nChapter text:\nMira {waved}.");
  // The locale's target language name is spliced into the targetForms line, and with no guidance
  // that line runs straight into the relationship rule.
  EXPECT_NE(blank_draft.system_prompt.find(
                "\n- Optional naming.targetForms for Thai forms already known from the chapter draft.\n- For locations"),
            std::string::npos);
}

TEST(ExtractionPrompt, FortyExistingNamesSkippingNamelessEntries) {
  Json entries = Json::array();
  // Entry 3 has an empty name and is skipped, so the 40 listed names are E1, E2 and E4 to E41; the
  // cap counts named entries only, and E42 to E50 are left out.
  for (int i = 1; i <= 50; ++i) entries.push_back({{"canonicalName", i == 3 ? "" : "E" + std::to_string(i)}});
  const std::string system =
      build_world_extraction_prompt({{"worldBible", {{"entries", entries}}}}, locale_of("English", "Burmese"), "")
          .system_prompt;
  std::vector<std::string> names{"- E1", "- E2"};
  for (int i = 4; i <= 41; ++i) names.push_back("- E" + std::to_string(i));
  EXPECT_EQ(system, expected_system(names, {}));
}

TEST(ExtractionStyleGuidance, SectionsCleaningAndSources) {
  testing::TempDir project;
  // Of these fields, the template project line, the "<fill in>" item, the non-string 7 and both
  // "Describe how" texts are dropped, which leaves only the tone and names sections.
  testing::write_file(project / "style-bible.json", R"({
    "project": "[Edit] A river saga",
    "toneRegister": "  Quiet, formal.  ",
    "namesTermsHonorificsPronouns": ["Keep U and Daw", "<fill in>", 7, "Mira stays Mira"],
    "actionTechnicalSystemTextRules": ["Describe how system text reads"],
    "freeformNotes": "Describe how the narrator speaks"})");
  // The path is passed below with spaces around it, which are trimmed; each kept section is a
  // heading line and its items one per line, and sections are separated by a blank line.
  const std::string path = project.path().string();
  // The project line is still template text ("[Edit]"), so no section carries it.
  EXPECT_EQ(build_extraction_style_guidance({{"projectPath", " " + path + " "}}),
            "Tone / Register:\nQuiet, formal.\n\nNames / Terms / Honorifics / Pronouns:\nKeep U and Daw\nMira stays Mira");
  // An explicit styleGuidance string takes precedence over the project file and is only trimmed.
  EXPECT_EQ(build_extraction_style_guidance({{"projectPath", path}, {"styleGuidance", "  Given.  "}}), "Given.");
  // An inline styleBible object is read as well; the number under toneRegister is ignored rather
  // than turned into text.
  EXPECT_EQ(build_extraction_style_guidance({{"styleBible", {{"freeformNotes", " Short names. "}, {"toneRegister", 5}}}}),
            "Notes:\nShort names.");
  // A styleBible that is not an object, or no style input at all, gives empty guidance.
  EXPECT_EQ(build_extraction_style_guidance({{"styleBible", "not an object"}}), "");
  EXPECT_EQ(build_extraction_style_guidance(Json::object()), "");

  testing::TempDir broken;
  testing::write_file(broken / "style-bible.json", "{not json");
  // A style file that fails to parse yields empty guidance, and the inline styleBible passed
  // beside it does not show up either.
  EXPECT_EQ(build_extraction_style_guidance({{"projectPath", broken.path().string()}, {"styleBible", {{"project", "ignored"}}}}),
            "");

  EXPECT_EQ(clean_style_guidance_text("  keep this  "), "keep this");
  // Any one of these template markers blanks the whole text.
  for (const char* hinted : {"[Edit] me", "a <b>", "Describe how it sounds", "State whether"}) {
    EXPECT_EQ(clean_style_guidance_text(hinted), "") << hinted;
  }
  // The marker check is case-sensitive: lower-case "describe how" is kept.
  EXPECT_EQ(clean_style_guidance_text("describe how (lower case)"), "describe how (lower case)");
}

// Runs the repair builder on the standard Burmese request with the given state; on failure it
// records the error and returns a null Json so the caller's later checks still run and fail.
Json repair_prompt(const Json& state) {
  auto result = build_extraction_repair_prompt(with(burmese_request(), {{"state", state}}));
  EXPECT_TRUE(result) << result.error();
  return result ? *result : Json();
}

TEST(ExtractionRepairPrompt, PrimaryAndRepairTexts) {
  const ExtractionPromptTexts base = build_world_extraction_prompt(burmese_request(), locale_of("English", "Burmese"), "");
  // Attempt 0 is the primary pass: the texts equal the plain extraction prompt, the string runId
  // is echoed, and no temperature is set.
  const Json primary = repair_prompt({{"attempt", 0}, {"runId", "run-1"}});
  EXPECT_EQ(primary, (Json{{"ok", true},
                           {"runId", "run-1"},
                           {"prompt",
                            {{"systemPrompt", base.system_prompt},
                             {"userPrompt", base.user_prompt},
                             {"promptVersion", "world-extraction-prompt-v6"}}}}));
  // A string attempt and a negative attempt both fall back to a primary-style answer without
  // temperature, and a numeric runId is not echoed.
  for (const Json& odd : {Json("2"), Json(-1)}) {
    const Json result = repair_prompt({{"attempt", odd}, {"runId", 7}});
    EXPECT_FALSE(result.contains("temperature"));
    EXPECT_FALSE(result.contains("runId"));
  }

  // Only the blocked issue goes into the repair list; the warning is left out of the user prompt.
  const Json state = Json::parse(R"({"attempt": 1, "previousJson": "Sorry, no JSON.", "lastHarness": {"issues": [
    {"code": "world.extract.invalid_json", "severity": "blocked", "message": "Extract pass returned invalid JSON (x)."},
    {"code": "world.extract.quote_not_found", "severity": "warning", "message": "not this one"}]}})");
  const Json repair = repair_prompt(state);
  // Repair rounds set temperature to 0.15.
  EXPECT_EQ(repair["temperature"], 0.15);
  EXPECT_EQ(repair["prompt"]["systemPrompt"],
            base.system_prompt +
                "\n\nRepair pass 1/2:\nFix ONLY the blocking issues listed below. Keep valid proposals unchanged.\nOutput "
                "JSON only \u2014 same schema as the primary extraction prompt. No markdown fences.");
  // Each blocked issue is rendered as "- [code] message" followed by an arrow and a fixed
  // instruction, then the previous answer is appended under its own label.
  EXPECT_EQ(repair["prompt"]["userPrompt"],
            base.user_prompt +
                "\n\nBlocking issues to fix:\n- [world.extract.invalid_json] Extract pass returned invalid JSON (x). "
                "\u2192 Fix the listed issue while keeping valid proposals unchanged.\n\nPrevious JSON (fix listed issues "
                "only):\nSorry, no JSON.");

  // With no blocked issues the list falls back to a generic re-run line, and with no previousJson
  // the answer section ends empty; attempt 2 is labelled pass 2/2.
  const Json warnings_only = repair_prompt(
      {{"attempt", 2}, {"lastHarness", {{"issues", Json::array({{{"severity", "warning"}}})}}}});
  EXPECT_NE(warnings_only["prompt"]["systemPrompt"].get<std::string>().find("Repair pass 2/2:"), std::string::npos);
  EXPECT_TRUE(warnings_only["prompt"]["userPrompt"].get<std::string>().ends_with(
      "Blocking issues to fix:\n- Re-run extraction with complete proposals.\n\nPrevious JSON (fix listed issues only):\n"));
  // The state key is required; an empty request is an error rather than a primary prompt.
  EXPECT_EQ(build_extraction_repair_prompt(Json::object()).error(), "Extract pass prompt missing state.");
}

TEST(ExtractionRepairPrompt, PreviousAnswerCutAtSixThousandBytes) {
  // Returns whatever follows the previous-answer label in the repair user prompt.
  const auto previous_shown = [](const std::string& answer) {
    const std::string user = repair_prompt({{"attempt", 1}, {"previousJson", answer}})["prompt"]["userPrompt"];
    const std::string label = "Previous JSON (fix listed issues only):\n";
    return user.substr(user.find(label) + label.size());
  };
  // Past 6000 bytes the first 6000 are kept and a truncation marker is added on a new line;
  // exactly 6000 bytes are shown whole with no marker.
  EXPECT_EQ(previous_shown(std::string(10000, 'a')), std::string(6000, 'a') + "\n\u2026 (truncated)");
  EXPECT_EQ(previous_shown(std::string(6000, 'a')), std::string(6000, 'a'));
  // "{" then three-byte Myanmar letters: byte 6000 falls inside the 2000th
  // letter, which is left out whole.
  std::string burmese = "{";
  for (int i = 0; i < 2500; ++i) burmese += "\u1000";
  const std::string shown = previous_shown(burmese);
  // 1 + 1999 * 3 = 5998 bytes are kept, ending just before the letter that byte 6000 would split.
  EXPECT_EQ(shown, burmese.substr(0, 1 + 1999 * 3) + "\n\u2026 (truncated)");
  // Building a Json string from the cut text and dumping it exercises serialising the shortened
  // answer.
  EXPECT_TRUE(Json(shown).dump().size() > 0);
}

}  // namespace extraction_prompt_test
}  // namespace talmosk::world_pass
