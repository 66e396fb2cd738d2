/*
 * Unit tests for the world-pass checks: target-form noise limits and form selection, the fill
 * patch check, when an entry needs a target fill, the extraction proposal check, and the harness
 * helpers. Each test builds Json entries or patches and a WorldLocale from locale_of, calls one
 * checker, and compares issue codes, severities and exact messages. Comparisons go through codes()
 * or world_harness_result_to_json. Table-driven rows stream their name into any failure so the
 * failing row can be told apart.
 */
#include <gtest/gtest.h>

#include "pass_requests.hpp"

#include <algorithm>
#include <string>
#include <vector>

#include "world_pass/fill_checks.hpp"
#include "world_pass/harness.hpp"
#include "world_pass/target_forms.hpp"

namespace talmosk::world_pass {
namespace checks_test {

using core::Json;
using pass_requests::locale_of;
using Forms = std::vector<std::string>;


// Keeps the issue order and any duplicates, so tests can pin both the sequence and the count.
std::vector<std::string> codes(const std::vector<WorldHarnessIssue>& issues) {
  std::vector<std::string> out;
  for (const WorldHarnessIssue& issue : issues) out.push_back(issue.code);
  return out;
}

// Limits are counted in characters, not bytes, so a Burmese form of several bytes per character is
// judged by its length as text. The strict types allow up to 3 forms and the lenient ones up to 2.
// Full stops, the Myanmar section mark or four words mark a form as prose. Blank forms are
// ignored. A form equal to a source form (case aside) is exempt, unless it is longer than every
// source form.
TEST(TargetFormNoise, LimitsByTypeInCharacters) {
  struct Row {
    const char* name;
    const char* type;
    Forms sources;
    Forms targets;
    bool noisy;
  };
  const Row rows[] = {
      {"strict one-word name keeps a short form", "character", {"Mira"}, {"မီရာဆို"}, false},
      {"more than 3 forms", "character", {"Mira"}, {"aaaa", "bbbb", "cccc", "dddd"}, true},
      {"more than 2 forms for a lenient type", "term", {"Qi"}, {"aaaa", "bbbb", "cccc"}, true},
      {"lenient: all shorter than the short limit", "term", {"Qinergyab"}, {"ချီအား"}, true},
      {"lenient: one form of 9 to 12 characters", "term", {"Qinergyab"}, {"ချီအားစွမ်း"}, false},
      {"lenient: a form over 12 characters", "term", {"Qinergyab"}, {"abcdefghijklm"}, true},
      {"strict two-word location: 5 characters too short", "location", {"Silver Harbor"}, {"ငွေဆိ"}, true},
      {"strict two-word location: 6 characters", "location", {"Silver Harbor"}, {"ငွေဆိပ်"}, false},
      {"strict two-word location: 14 characters", "location", {"Silver Harbor"}, {"abcdefghijklmn"}, false},
      {"strict two-word race: no minimum", "race", {"Silver Folk"}, {"ab"}, false},
      {"full stop is prose", "character", {"Mira"}, {"Mira."}, true},
      {"ideographic full stop is prose", "character", {"Mira"}, {"ミラ。"}, true},
      {"Myanmar section mark is prose", "character", {"Mira"}, {"မီရာ။"}, true},
      {"four words are prose", "other", {"Mira"}, {"a b c d"}, true},
      {"blank forms only", "character", {"Mira"}, {"  ", ""}, false},
      // A name that stays the same in the target language is never noise by its length or its marks.
      {"a two-word place kept as it is", "location", {"Netherfield Park"}, {"Netherfield Park"}, false},
      {"a person kept as he is", "character", {"Mr. Bennet"}, {"mr. bennet"}, false},
      {"a term kept as it is", "term", {"Qi"}, {"Qi"}, false},
      {"as long as the longest source form", "location", {"Netherfield Park"}, {"Netherfield-Park"}, false},
      {"longer than every source form", "location", {"Netherfield Park"}, {"Netherfield Parkland"}, true},
      {"a kept name still counts among the forms", "term", {"Qi"}, {"Qi", "aaaa", "bbbb"}, true},
  };
  for (const Row& row : rows) {
    const Json entry = {{"type", row.type}};
    EXPECT_EQ(target_forms_look_noisy(entry, row.sources, row.targets), row.noisy) << row.name;
  }
  // "Mira" is 4 characters yet a character may still take 14, while "Netherfield Park" raises the
  // location limit to its own 16. The term "Qinergyab" gives a window of 9 to 12. The word count
  // of 7 is the Burmese word's character count, not its byte count, and it beats "town" at 4.
  EXPECT_EQ(target_form_max_chars("character", {"Mira"}), 14u);
  EXPECT_EQ(target_form_max_chars("location", {"Netherfield Park"}), 16u);
  EXPECT_EQ(target_form_min_chars("term", {"Qinergyab"}), 9u);
  EXPECT_EQ(target_form_max_chars("term", {"Qinergyab"}), 12u);
  EXPECT_EQ(longest_source_word_chars({"Mỹ Tho town", "ရန်ကုန်"}), 7u);
}

TEST(TargetFormNoise, SelectionKeepsTheFirstUsableForms) {
  const Json strict = Json::parse(R"({"type":"character","canonicalName":"Mira","naming":{"targetForms":["မီရာ"]}})");
  // With the last flag false, the form equal to the entry's current target form after trimming is
  // dropped; with true it is kept.
  EXPECT_EQ(select_fill_target_forms(strict, {" မီရာ ", "မိရာ", "မီးရာ", "မီရာလေး"}, {}, false), (Forms{"မိရာ", "မီးရာ"}));
  EXPECT_EQ(select_fill_target_forms(strict, {"မီရာ", "မိရာ"}, {}, true), (Forms{"မီရာ", "မိရာ"}));
  const Json lenient = Json::parse(R"({"type":"term","canonicalName":"Qi"})");
  // For the lenient term only the first form survives. Prose and blank forms leave nothing.
  EXPECT_EQ(select_fill_target_forms(lenient, {"ချီအား", "ချီစွမ်း"}, {}, true), (Forms{"ချီအား"}));
  EXPECT_TRUE(select_fill_target_forms(lenient, {"It is qi.", "  "}, {}, true).empty());
  const Json place = Json::parse(R"({"type":"location","canonicalName":"Netherfield Park"})");
  // Names kept unchanged from the source are returned as given, including a two-word place.
  EXPECT_EQ(select_fill_target_forms(place, {"Netherfield Park"}, {}, true), (Forms{"Netherfield Park"}));
  const Json person = Json::parse(R"({"type":"character","canonicalName":"Mr. Bennet"})");
  EXPECT_EQ(select_fill_target_forms(person, {"Mr. Bennet", "Herr Bennet"}, {}, true), (Forms{"Mr. Bennet", "Herr Bennet"}));
}

TEST(FillPatchCheck, FindingsInOrderWithExactMessages) {
  const WorldLocale locale = locale_of("English", "Burmese");
  const Json entry = Json::parse(R"({"canonicalName":"Silver Harbor","type":"location"})");
  // The patch repeats a form, carries two English-script forms and gives an English description.
  const Json patch = Json::parse(
      R"({"naming":{"targetForms":["Silver Harbor","ငွေဆိပ်ကမ်း","ငွေဆိပ်ကမ်း","Harbor Town"]},"content":{"target":{"description":"A port."}}})");
  // The trimmed stale form matches the patch's Burmese form. The issues come out in this order:
  // stale, one leak per English form in form order, then noise. The English description yields
  // only a warning.
  const WorldHarnessResult result = check_world_fill_patch(patch, entry, locale, {true, {" ငွေဆိပ်ကမ်း ", "x"}});
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(world_harness_result_to_json(result), Json::parse(R"({
    "ok": false,
    "issues": [
      {"code":"world.fill.stale_target_naming","severity":"blocked","message":"Target fill for \"Silver Harbor\" reused stale target naming — derive a fresh Burmese form from source identity."},
      {"code":"world.fill.source_script_leak","severity":"blocked","message":"Target form \"Silver Harbor\" for \"Silver Harbor\" looks like English script, not Burmese."},
      {"code":"world.fill.source_script_leak","severity":"blocked","message":"Target form \"Harbor Town\" for \"Silver Harbor\" looks like English script, not Burmese."},
      {"code":"world.fill.noisy_target_forms","severity":"blocked","message":"Target forms for \"Silver Harbor\" look like unrelated draft fragments — use one entity-appropriate translation, not paragraph noise."}
    ],
    "warnings": [
      {"code":"world.fill.missing_target_prose_script","severity":"warning","message":"Target description for \"Silver Harbor\" is missing Burmese script."}
    ]})"));
}

// A target form in the source script is a leak only between two scripts:
// "Herr Bennet" is a German form, while a Latin form for a Burmese or an
// unknown non-Latin target is not.
TEST(FillPatchCheck, SourceScriptLeakOnlyBetweenTwoScripts) {
  const Json entry = Json::parse(R"({"canonicalName":"Mr. Bennet","type":"character"})");
  const Json latin = Json::parse(R"({"naming":{"targetForms":["Herr Bennet"]},"content":{"target":{"description":"Ein Landherr."}}})");
  struct Row {
    const char* from;
    const char* to;
    bool leak;
  };
  // The same form leaks only when the scripts differ. English to German (either way, by name or
  // code) does not, while Burmese, Thai and Japanese targets do. Language names are compared
  // without regard to case.
  const Row rows[] = {
      {"English", "German", false}, {"en", "de", false},       {"German", "English", false}, {"English", "Burmese", true},
      {"English", "Thai", true},    {"English", "Japanese", true}, {"French", "french", false},
  };
  for (const Row& row : rows) {
    const WorldLocale locale = locale_of(row.from, row.to);
    EXPECT_EQ(locale_scripts_differ(locale), row.leak) << row.from << " -> " << row.to;
    const std::vector<std::string> found = codes(check_world_fill_patch(latin, entry, locale, {true, {}}).issues);
    const bool leaked = std::find(found.begin(), found.end(), "world.fill.source_script_leak") != found.end();
    EXPECT_EQ(leaked, row.leak) << row.from << " -> " << row.to;
  }
  // A German description in the Latin script is a finished target side, not one that still needs a fill.
  const Json filled = Json::parse(
      R"({"type":"character","canonicalName":"Mr. Bennet","naming":{"targetForms":["Herr Bennet"]},"content":{"source":{"description":"A gentleman."},"target":{"description":"Ein Landherr."}}})");
  const WorldLocale en_de = locale_of("English", "German");
  EXPECT_FALSE(world_entry_needs_target_fill(filled, &en_de));
}

TEST(FillPatchCheck, EmptyPatchAndNamingRules) {
  const WorldLocale locale = locale_of("English", "Thai");
  const Json entry = Json::parse(R"({"canonicalName":"Mira"})");
  // Blank forms and a blank description count as an empty patch. That is the one issue reported,
  // and it suppresses the naming and prose findings.
  const WorldHarnessResult empty =
      check_world_fill_patch(Json::parse(R"({"naming":{"targetForms":["  "]},"content":{"target":{"description":" "}}})"),
                             entry, locale, {true, {"x"}});
  ASSERT_EQ(empty.issues.size(), 1u);
  EXPECT_EQ(empty.issues[0].message, "Target fill for \"Mira\" returned an empty patch.");
  EXPECT_TRUE(empty.warnings.empty());
  const Json prose_only = Json::parse(R"({"content":{"target":{"description":"มีรา"}}})");
  // With target naming required, prose alone is flagged as missing naming. The same patch passes
  // when naming is not required.
  const WorldHarnessResult missing = check_world_fill_patch(prose_only, entry, locale, {true, {}});
  EXPECT_EQ(codes(missing.issues), (std::vector<std::string>{"world.fill.missing_target_naming"}));
  EXPECT_EQ(missing.issues[0].message,
            "Target fill for \"Mira\" must include Thai naming.targetForms derived from source identity.");
  EXPECT_TRUE(check_world_fill_patch(prose_only, entry, locale, {false, {}}).ok);
  const Json case_differs = Json::parse(R"({"naming":{"targetForms":["มีรา"]}})");
  // The trailing space on the stale form is trimmed, so it matches and gives exactly one issue.
  EXPECT_TRUE(check_world_fill_patch(case_differs, entry, locale, {true, {"มีรา "}}).issues.size() == 1);

  const Json with_forms = Json::parse(R"({"naming":{"targetForms":["มีรา"]}})");
  const Json without = Json::object();
  // Two equal sides give no stale forms and no naming requirement. Target forms on the second
  // argument alone become stale when the last flag is true.
  EXPECT_TRUE(compare_fill_target_forms(with_forms, with_forms, false).stale_forms.empty());
  EXPECT_FALSE(compare_fill_target_forms(with_forms, with_forms, false).require_target_naming);
  EXPECT_TRUE(compare_fill_target_forms(with_forms, without, false).require_target_naming);
  const FillTargetFormRules ignoring = compare_fill_target_forms(without, without, true);
  EXPECT_TRUE(ignoring.require_target_naming);
  EXPECT_TRUE(ignoring.stale_forms.empty());
  EXPECT_EQ(compare_fill_target_forms(without, with_forms, true).stale_forms, (Forms{"มีรา"}));
}

TEST(NeedsTargetFill, RulesInOrder) {
  const WorldLocale en_mm = locale_of("English", "Burmese");
  struct Row {
    const char* name;
    const char* entry;
    bool without_locale;
    bool with_locale;
  };
  // Each row gives the expected result without and with a locale. Only the case-only difference
  // depends on the locale: it passes without one, but an English-script description is not a
  // Burmese target. A capitalised type is not treated as a described type. A top-level description
  // counts as source prose, and a non-object always needs a fill.
  const Row rows[] = {
      {"no target forms, even of type other", R"({"type":"other","canonicalName":"Mira"})", true, true},
      {"noisy forms with full prose",
       R"({"type":"character","canonicalName":"Mira","naming":{"targetForms":["She walked home."]},"content":{"source":{"description":"A girl."},"target":{"description":"မိန်းကလေး"}}})",
       true, true},
      {"type other without prose",
       R"({"type":"other","canonicalName":"Mira","naming":{"targetForms":["မီရာ"]},"content":{"source":{"description":"A girl."}}})",
       false, false},
      {"capitalised type is not described",
       R"({"type":"Character","canonicalName":"Mira","naming":{"targetForms":["မီရာ"]},"content":{"source":{"description":"A girl."}}})",
       false, false},
      {"described type without source prose",
       R"({"type":"character","canonicalName":"Mira","naming":{"targetForms":["မီရာ"]}})", false, false},
      {"described type missing target prose",
       R"({"type":"character","canonicalName":"Mira","naming":{"targetForms":["မီရာ"]},"description":"A girl."})", true, true},
      {"copied description",
       R"({"type":"character","canonicalName":"Mira","naming":{"targetForms":["မီရာ"]},"content":{"source":{"description":" A girl. "},"target":{"description":"A girl."}}})",
       true, true},
      {"case differs only",
       R"({"type":"character","canonicalName":"Mira","naming":{"targetForms":["မီရာ"]},"content":{"source":{"description":"A girl."},"target":{"description":"a girl."}}})",
       false, true},
      {"translated description",
       R"({"type":"character","canonicalName":"Mira","naming":{"targetForms":["မီရာ"]},"content":{"source":{"description":"A girl."},"target":{"description":"မိန်းကလေး"}}})",
       false, false},
      {"not an object", R"("Mira")", true, true},
  };
  for (const Row& row : rows) {
    const Json entry = Json::parse(row.entry);
    EXPECT_EQ(world_entry_needs_target_fill(entry, nullptr), row.without_locale) << row.name;
    EXPECT_EQ(world_entry_needs_target_fill(entry, &en_mm), row.with_locale) << row.name;
  }
}

// This helper sets no type, unlike the one in the chapter proposal tests.
Json proposal(const char* name, const char* quote, const char* description = "Prose.") {
  return {{"canonicalName", name}, {"confidence", "inferred"}, {"sourceQuote", quote}, {"description", description}};
}

TEST(ExtractionCheck, SourceEvidenceFindings) {
  const WorldLocale locale = locale_of("English", "Burmese");
  // The chapter's case and whitespace differ from the quotes, so a match has to come after
  // normalisation.
  const std::string chapter = "The ferry left SILVER\nHarbor   at dawn. Mira waved from the pier.";
  EXPECT_EQ(world_harness_result_to_json(check_world_extraction_proposals(chapter, {}, locale, false, std::nullopt)),
            Json::parse(R"({"ok":false,"issues":[{"code":"world.extract.empty","severity":"blocked","message":"Extraction returned no proposals."}],"warnings":[]})"));
  Json confirmed = proposal("Mira", "Mira waved");
  // Only lowercase "inferred" passes; "Inferred" is flagged as confirmed.
  confirmed["confidence"] = "Inferred";
  const std::vector<Json> proposals{
      proposal("Silver Harbor", "silver harbor at dawn"),
      confirmed,
      proposal("Pier", "   "),
      proposal("Ferry", "The ferry left SILVER Harbor at dawn. Mira waved, then it sank without a trace."),
      proposal("Ghost", "a quote nowhere"),
      proposal("", "Mira waved", ""),
      proposal("Twin", "Mira", ""),
      proposal("Twin", "Mira", ""),
  };
  const WorldHarnessResult result = check_world_extraction_proposals(chapter, proposals, locale, false, std::nullopt);
  EXPECT_EQ(codes(result.issues), (std::vector<std::string>{"world.extract.confirmed_not_allowed",
                                                            "world.extract.missing_quote",
                                                            "world.extract.missing_source_name",
                                                            "world.extract.missing_source_prose",
                                                            "world.extract.missing_source_prose"}));
  EXPECT_EQ(result.issues[0].message, "Proposal \"Mira\" must stay inferred until human accept.");
  EXPECT_EQ(result.issues[2].message,
            "Proposal \"(unnamed)\" is missing a English name (naming.sourceForms[0] or canonicalName).");
  EXPECT_EQ(result.issues[3].message, "Proposal \"\" is missing English prose in content.source.description.");
  EXPECT_EQ(codes(result.warnings), (std::vector<std::string>{"world.extract.quote_not_found"}));
  EXPECT_EQ(result.warnings[0].message, "Source quote for \"Ghost\" not found verbatim in chapter text.");
}

TEST(ExtractionCheck, QuoteCutAtFortyBytesStaysOnACharacterBoundary) {
  const WorldLocale locale = locale_of("Burmese", "English");
  // 13 Myanmar characters of 3 bytes: byte 40 falls inside the fourteenth.
  const std::string chapter = "ကခဂဃငစဆဇဈညဋဌဍ";
  // The cut moves back to the character boundary at 39 bytes, which is the whole chapter, so the
  // quote is found and no warning is raised.
  const std::string quote = chapter + "ဎဏ and more that the chapter does not hold";
  const WorldHarnessResult result =
      check_world_extraction_proposals(chapter, {proposal("ကခ", quote.c_str())}, locale, false, std::nullopt);
  EXPECT_TRUE(result.ok);
  EXPECT_TRUE(result.warnings.empty());
}

TEST(ExtractionCheck, TargetSideFollowsTheAlignedDraftParagraph) {
  const WorldLocale locale = locale_of("English", "Burmese");
  // Mira appears in the chapter's third paragraph. Each draft below has two paragraphs, and its
  // second paragraph decides whether target naming is required.
  const std::string chapter = "First part.\n\nSecond part.\n\nMira arrives.";
  Json mira = proposal("Mira", "Mira arrives");
  const auto check = [&](const std::string& draft, const Json& item, bool flag = true) {
    return check_world_extraction_proposals(chapter, {item}, locale, flag, draft);
  };
  const WorldHarnessResult long_draft = check(" ပထမ\n\nဒုတိယ ", mira);
  EXPECT_EQ(codes(long_draft.issues), (std::vector<std::string>{"world.extract.missing_target_forms"}));
  EXPECT_EQ(long_draft.issues[0].message,
            "Proposal \"Mira\" is missing Burmese naming.targetForms but appears in the chapter draft.");
  EXPECT_EQ(long_draft.warnings[0].message,
            "Proposal \"Mira\" is missing Burmese prose in content.target.description (optional at pending).");
  // That paragraph needs more than 7 bytes before target forms are required. Turning the flag off,
  // or giving a blank draft, removes the findings.
  EXPECT_TRUE(check("one\n\n1234567", mira).ok);  // exactly 7 bytes
  EXPECT_FALSE(check("one\n\n12345678", mira).ok);
  EXPECT_TRUE(check("one\n\n12345678", mira, false).ok);
  EXPECT_TRUE(check("   ", mira).warnings.empty());
  // A form that is non-blank after trimming satisfies naming. Only the optional prose warning is
  // left, while a blank form blocks again.
  mira["naming"] = {{"targetForms", {" မီ "}}};
  const WorldHarnessResult named = check("one\n\n12345678", mira);
  EXPECT_TRUE(named.ok);
  EXPECT_EQ(codes(named.warnings), (std::vector<std::string>{"world.extract.missing_target_prose"}));
  mira["naming"] = {{"targetForms", {"  "}}};
  EXPECT_FALSE(check("one\n\n12345678", mira).ok);
}

TEST(HarnessShapes, DedupeBlockedSelectionAndCodes) {
  const std::vector<WorldHarnessIssue> issues{
      {"a", "blocked", "m"}, {"a", "blocked", "m"}, {"a", "blocked", "other"}, {"a", "warning", "m"}};
  // Deduplication keys on code, severity and message together, so four issues become three.
  EXPECT_EQ(dedupe_world_harness_issues(issues).size(), 3u);
  const Json list = Json::parse(
      R"([{"code":"x","severity":"blocked"},{"code":"y","severity":"Blocked"},"blocked",{"code":"z","severity":"blocked"}])");
  // Only object items whose severity is exactly "blocked" are selected. The result holds pointers
  // into the list itself, and a null list gives nothing.
  const std::vector<const Json*> blocked = select_blocked_harness_issues(&list);
  ASSERT_EQ(blocked.size(), 2u);
  EXPECT_EQ(blocked[0], &list[0]);
  EXPECT_EQ(blocked[1], &list[3]);
  EXPECT_TRUE(select_blocked_harness_issues(nullptr).empty());
  WorldHarnessResult result{{{"c1", "blocked", "1"}, {"c1", "blocked", "2"}, {"c2", "blocked", "3"}},
                            {{"w", "warning", "4"}}, false};
  // Codes of blocked issues are listed once each, in first-seen order, and warnings are excluded.
  EXPECT_EQ(collect_blocked_issue_codes(result), (std::vector<std::string>{"c1", "c2"}));
  // Normalising trims the text, collapses any whitespace run to one space and lowercases letters,
  // including non-ASCII ones.
  EXPECT_EQ(normalize_quote_text("  Ünï\n Code\tTEXT "), "ünï code text");
  EXPECT_EQ(world_harness_result_to_json(WorldHarnessResult{}),
            Json::parse(R"({"ok":true,"issues":[],"warnings":[]})"));
}

}  // namespace checks_test
}  // namespace talmosk::world_pass
