/*
 * Checks how a request resolves to a WorldLocale, how entry accessors and normalisation read loose
 * JSON, how slug ids are made, and how answer text is parsed as JSON or JSON5. The table tests run
 * every row through one call and stream the row's name or input into each expectation, so a
 * failure names its case. Temporary directories stand in for projects: resolve_world_locale reads
 * their project.json from disk, and locale_of from pass_requests builds its locales through that
 * same resolver from a `worldLocale` request.
 */
#include <gtest/gtest.h>

#include "pass_requests.hpp"

#include <set>
#include <string>

#include "support/temp_dir.hpp"
#include "world_pass/answer_json.hpp"
#include "world_pass/entry.hpp"
#include "world_pass/locale.hpp"

namespace talmosk::world_pass {
namespace locale_entry_test {

using core::Json;
using pass_requests::locale_of;

// One expected resolution. `from` is checked against both language_from and source_language_label.
// A `pair_id` of nullopt expects no pair id at all, while "" expects an empty one.
struct LocaleRow {
  const char* name;
  Json request;
  const char* from;
  const char* to;
  std::optional<std::string> pair_id;
  const char* target_label;
};

// The first row shows project.json values are trimmed (" Thai " becomes "Thai") and an empty
// language_to falls back to "Burmese", giving the pair id "th-mm-literary". The other rows show
// the English to Burmese default with "en-mm-literary". A given projectPath makes worldLocale and
// settings names count for nothing, while a settings localePairId still applies.
TEST(WorldLocale, NamesComeFromOnePlaceAndThePairIdFromAnother) {
  testing::TempDir project;
  // The projectPath in the first row is padded with spaces, so the resolver must trim it before
  // joining "project.json".
  testing::write_file(project / "project.json", R"({"language_from": " Thai ", "language_to": ""})");
  testing::TempDir empty_project;
  // An unparsable file acts like a missing one. Its row expects the defaults even though settings
  // name Thai as the target.
  testing::TempDir broken;
  testing::write_file(broken / "project.json", "{broken");
  const LocaleRow rows[] = {
      {"project file, padded path", {{"projectPath", "  " + project.path().string() + " "}}, "Thai", "Burmese",
       "th-mm-literary", "Burmese"},
      {"missing project file ignores worldLocale names",
       {{"projectPath", empty_project.path().string()}, {"worldLocale", {{"languageFrom", "German"}, {"languageTo", "English"}}}},
       "English", "Burmese", "en-mm-literary", "Burmese"},
      {"missing project file keeps the settings pair id",
       {{"projectPath", empty_project.path().string()}, {"settings", {{"localePairId", "custom-pair"}}}},
       "English", "Burmese", "custom-pair", "Burmese"},
      {"unparsable project file", {{"projectPath", broken.path().string()}, {"settings", {{"languageTo", "Thai"}}}},
       "English", "Burmese", "en-mm-literary", "Burmese"},
      {"relative project path reads as missing",
       {{"projectPath", "relative/book"}, {"settings", {{"languageFrom", "Thai"}, {"languageTo", "English"}}}},
       "English", "Burmese", "en-mm-literary", "Burmese"},
      {"null worldLocale hides settings names",
       {{"worldLocale", nullptr}, {"settings", {{"languageFrom", "Thai"}, {"languageTo", "English"}, {"localePairId", "x"}}}},
       "English", "Burmese", "x", "Burmese"},
      {"German to Thai has no profile", {{"worldLocale", {{"languageFrom", "de"}, {"languageTo", "th"}}}}, "de", "th",
       std::nullopt, "Thai"},
      {"empty pair id stays empty",
       {{"worldLocale", {{"languageFrom", "English"}, {"languageTo", "mm"}, {"localePairId", ""}}}}, "English", "mm", "",
       "Burmese"},
      {"settings names", {{"settings", {{"languageFrom", "English"}, {"languageTo", "Myanmar (Burmese)"}}}}, "English",
       "Myanmar (Burmese)", "en-mm-literary", "Burmese"},
      {"Thai test decides the label first", {{"settings", {{"languageTo", "Thai/English"}}}}, "English", "Thai/English",
       "en-th-literary", "Thai"},
      {"unknown target is its own label", {{"settings", {{"languageTo", "Japanese"}}}}, "English", "Japanese",
       std::nullopt, "Japanese"},
      {"not an object", Json::array({1}), "English", "Burmese", "en-mm-literary", "Burmese"},
  };
  // from, to and label are compared with EXPECT_EQ against C strings, so an unexpected empty
  // string fails rather than passing silently.
  for (const LocaleRow& row : rows) {
    const WorldLocale locale = resolve_world_locale(row.request);
    EXPECT_EQ(locale.language_from, row.from) << row.name;
    EXPECT_EQ(locale.language_to, row.to) << row.name;
    EXPECT_EQ(locale.source_language_label, row.from) << row.name;
    // Known targets map to a fixed label: "mm" and "Myanmar (Burmese)" give "Burmese", and
    // "de"→"th" gives "Thai". For "Thai/English" the Thai check wins over any other match. Only
    // "Japanese", an unknown target, is its own label.
    EXPECT_EQ(locale.target_language_label, row.target_label) << row.name;
    EXPECT_EQ(locale.locale_pair_id, row.pair_id) << row.name;
  }
}

// The resolver keeps no cache. Rewriting project.json between two calls with the same request
// changes language_to from "Thai" to "German".
TEST(WorldLocale, ProjectFileIsReadAgainOnEveryCall) {
  testing::TempDir project;
  const Json request = {{"projectPath", project.path().string()}};
  testing::write_file(project / "project.json", R"({"language_to": "Thai"})");
  EXPECT_EQ(resolve_world_locale(request).language_to, "Thai");
  testing::write_file(project / "project.json", R"({"language_to": "German"})");
  EXPECT_EQ(resolve_world_locale(request).language_to, "German");
}


// Languages equal after trimming and case folding never need a target at pending. For
// English→Burmese, blank text gives false and Burmese-script text gives true. An explicit false
// third argument overrides that, and a missing text gives false even when the argument is true.
TEST(WorldLocale, TargetAtPendingAndScriptTests) {
  const WorldLocale same = locale_of(" English ", "english");
  EXPECT_FALSE(locale_requires_target_at_pending(same, "A draft.", std::nullopt));
  const WorldLocale en_mm = locale_of("English", "Burmese");
  EXPECT_FALSE(locale_requires_target_at_pending(en_mm, "   ", std::nullopt));
  EXPECT_TRUE(locale_requires_target_at_pending(en_mm, "ဘာသာ", std::nullopt));
  EXPECT_FALSE(locale_requires_target_at_pending(en_mm, "ဘာသာ", false));
  EXPECT_FALSE(locale_requires_target_at_pending(en_mm, std::nullopt, true));

  // True when any letter of the target's script appears, so the mixed "Yangon (ရန်ကုန်)" counts.
  // The target's script is known from its name: "Japanese" does not match kanji here, but the
  // native name "日本語" does.
  EXPECT_TRUE(text_has_target_script_letter("Yangon (ရန်ကုန်)", en_mm));
  EXPECT_FALSE(text_has_target_script_letter("Yangon", en_mm));
  EXPECT_FALSE(text_has_target_script_letter("   ", en_mm));
  EXPECT_FALSE(text_has_target_script_letter("東京", locale_of("English", "Japanese")));
  EXPECT_TRUE(text_has_target_script_letter("東京", locale_of("English", "日本語")));
  EXPECT_TRUE(text_has_target_script_letter("กรุงเทพ", locale_of("English", "Thai")));

  // Needs letters, and every one of them in the source script. A stray Burmese word fails it, and
  // so does "1234", which has no letters at all.
  EXPECT_TRUE(text_matches_source_script("Old Town", en_mm));
  EXPECT_FALSE(text_matches_source_script("Old Town ရန်ကုန်", en_mm));
  EXPECT_FALSE(text_matches_source_script("1234", en_mm));
  const WorldLocale mm_en = locale_of("Burmese", "English");
  EXPECT_TRUE(text_matches_source_script("ရန်ကုန်", mm_en));
  EXPECT_FALSE(text_matches_source_script("ရန်ကုန် (Yangon)", mm_en));
  // With a source named "日本語", kanji text still does not count as matching the source script.
  EXPECT_FALSE(text_matches_source_script("東京", locale_of("日本語", "English")));

  // Both full names ("German") and codes ("fr") are accepted. Names written in another script,
  // such as "ไทย", are not Latin.
  EXPECT_TRUE(language_uses_latin_script("German"));
  EXPECT_TRUE(language_uses_latin_script("fr"));
  EXPECT_FALSE(language_uses_latin_script("Myanmar"));
  EXPECT_FALSE(language_uses_latin_script("ไทย"));
}

// The source description prefers a non-blank content.source.description and falls back to the
// trimmed top-level description. The target reader has no such fallback. Form collectors trim,
// drop non-strings and empties, and skip repeats ignoring case. Source forms are gathered from
// sourceForms, then canonicalName, then aliases: "lan mei", the canonical name and "MEI" all
// repeat earlier forms, which leaves {"Lan Mei","Mei"}.
TEST(WorldEntry, AccessorsReadLooselyAndDropRepeats) {
  EXPECT_EQ(read_entry_source_description(Json::parse(R"({"content":{"source":{"description":"   "}},"description":" Old prose "})")),
            "Old prose");
  EXPECT_EQ(read_entry_source_description(Json::parse(R"({"content":{"source":{"description":" New "}},"description":"Old"})")),
            "New");
  EXPECT_EQ(read_entry_target_description(Json::parse(R"({"description":"Only top"})")), "");
  const Json entry = Json::parse(
      R"({"naming":{"sourceForms":[" Lan Mei ",7,"lan mei"],"targetForms":[" လန်မေ ","","လန်မေ",3]},"canonicalName":"Lan Mei","aliases":["Mei","MEI",""]})");
  EXPECT_EQ(collect_entry_source_forms(entry), (std::vector<std::string>{"Lan Mei", "Mei"}));
  EXPECT_EQ(collect_entry_target_forms(entry), (std::vector<std::string>{"လန်မေ"}));
  EXPECT_TRUE(collect_entry_source_forms(Json("text")).empty());
}

// Blank source forms are dropped, and the canonical name is not added when other source forms
// remain. An empty object or a non-object becomes an "Untitled" entry. A non-object `naming`
// leaves the entry untouched. A blank canonicalName trims to "", which then becomes the only
// source form, while `strict` and a non-array targetForms are kept. A top-level description is
// copied into content.source only when `content` is absent.
TEST(WorldEntry, NormalisationShapes) {
  const std::pair<Json, Json> rows[] = {
      {Json::parse(R"({"naming":{"sourceForms":["  ","Lan Mei"]},"canonicalName":"Mei"})"),
       Json::parse(R"({"canonicalName":"Mei","naming":{"sourceForms":["Lan Mei"],"strict":false,"targetForms":[]}})")},
      {Json::object(),
       Json::parse(R"({"canonicalName":"Untitled","naming":{"sourceForms":["Untitled"],"strict":false,"targetForms":[]}})")},
      {Json("a string"),
       Json::parse(R"({"canonicalName":"Untitled","naming":{"sourceForms":["Untitled"],"strict":false,"targetForms":[]}})")},
      {Json::parse(R"({"canonicalName":"X","naming":"odd"})"), Json::parse(R"({"canonicalName":"X","naming":"odd"})")},
      {Json::parse(R"({"canonicalName":"  ","naming":{"targetForms":"t","strict":true}})"),
       Json::parse(R"({"canonicalName":"","naming":{"sourceForms":[""],"strict":true,"targetForms":"t"}})")},
      {Json::parse(R"({"canonicalName":"Port","description":"A river port.","type":"location"})"),
       Json::parse(R"({"canonicalName":"Port","content":{"source":{"description":"A river port."}},"description":"A river port.","naming":{"sourceForms":["Port"],"strict":false,"targetForms":[]},"type":"location"})")},
      {Json::parse(R"({"canonicalName":"Port","description":"Prose","content":{"source":{"description":""}}})"),
       Json::parse(R"({"canonicalName":"Port","content":{"source":{"description":""}},"description":"Prose","naming":{"sourceForms":["Port"],"strict":false,"targetForms":[]}})")},
  };
  // entry.dump() in the message shows which input failed, since the rows have no names.
  for (const auto& [entry, normalised] : rows) EXPECT_EQ(normalize_pass_world_entry(entry), normalised) << entry.dump();
}

// Checks the shape of a random (version 4) UUID only partly: length 36, hyphens at offsets 8 and
// 13, '4' at offset 14, and nothing but lowercase hex digits and hyphens.
bool is_uuid(const std::string& text) {
  return text.size() == 36 && text[8] == '-' && text[13] == '-' && text[14] == '4' &&
         text.find_first_not_of("0123456789abcdef-") == std::string::npos;
}

// Slugs are lowercase ASCII. Each run of other characters becomes one hyphen, and leading and
// trailing hyphens are dropped. Accented letters vanish ("Café Noir" gives "caf-noir"). A name
// with no ASCII letters or digits falls back to a UUID.
TEST(WorldEntry, SlugIds) {
  const std::set<std::string, std::less<>> none;
  const std::pair<const char*, const char*> rows[] = {
      {"Azure Dragon Sect", "azure-dragon-sect"},
      {"  --Old  Town!!", "old-town"},
      {"Café Noir", "caf-noir"},
      {"ÉCOLE 42", "cole-42"},
  };
  for (const auto& [name, slug] : rows) EXPECT_EQ(make_world_entry_slug_id(name, none), slug) << name;
  EXPECT_TRUE(is_uuid(make_world_entry_slug_id("ရန်ကုန်", none)));
  EXPECT_TRUE(is_uuid(make_world_entry_slug_id("กรุงเทพ", none)));
  // When the slug is taken, the id gets a hyphen and 8 lowercase hex digits.
  const std::set<std::string, std::less<>> taken{"azure-dragon-sect"};
  const std::string suffixed = make_world_entry_slug_id("Azure Dragon Sect", taken);
  // 18 is the length of "azure-dragon-sect-", so the suffix is exactly the 8 characters after it.
  ASSERT_EQ(suffixed.size(), std::string("azure-dragon-sect-").size() + 8);
  EXPECT_EQ(suffixed.substr(0, 18), "azure-dragon-sect-");
  EXPECT_EQ(suffixed.find_first_not_of("0123456789abcdef", 18), std::string::npos);
}

// Whitespace around strict JSON is allowed, and JSON5 accepts unquoted keys and trailing commas.
// The whole text must be one value. In `{"a": 1} and more` the value ends at column 8, a space
// follows, and the stray "a" sits at column 10 (counting from 1), which the error reports.
TEST(WorldAnswerJson, StrictThenJson5AndTheWholeText) {
  EXPECT_EQ(*parse_json_or_json5(" {\"a\": 1} "), Json::parse(R"({"a":1})"));
  EXPECT_EQ(*parse_json_or_json5("{a: [1,],}"), Json::parse(R"({"a":[1]})"));
  auto failed = parse_json_or_json5("{\"a\": 1} and more");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "unexpected character after the value at line 1 column 10");
}

}  // namespace locale_entry_test
}  // namespace talmosk::world_pass
