/*
 * Tests compile_translate_preview, compile_revision_preview and compile_summary_preview. Each
 * turns a JSON request into a preview holding the system and user prompts, prompt debug data,
 * prompt-harness issues and warnings, and, for translation, a run contract. chapter_request
 * supplies a full translation request, which each test edits. The tests pin which request fields
 * reach the prompt and which codes a missing field raises. They also pin how a summary is cut to a
 * probed context window, that non-object requests are refused, and that the chapter heading a
 * translation prompt asks for passes the output harness's heading check.
 */
#include "production_preview/preview_compile.hpp"

#include <gtest/gtest.h>

#include <string>

#include "core/hash.hpp"
#include "core/unicode.hpp"
#include "production_harness/output.hpp"

namespace talmosk::production_preview {
namespace preview_compile_test {

using core::Json;

// Several fields test skips and trims: a blank customStyle, an empty style-bible value, a
// character without a name, a glossary entry given as a plain string, and padded source text.
Json chapter_request() {
  return Json::parse(R"({
    "languageFrom": "English", "languageTo": "Burmese", "style": "literary", "customStyle": "  ",
    "sourceText": "  The harbor woke early.  ", "chapterNumber": 3, "segmentNumber": 1,
    "styleBible": {"tone": "quiet", "rules": ["short sentences"], "empty": ""},
    "worldBible": {"promptMemory": "Set in a port town.",
                   "entries": [{"id": "place-1", "type": "place", "canonicalName": "Harbor", "description": "The old port."}]},
    "characters": [{"name": "Mira", "description": "A ferry pilot."}, {"role": "nameless"}],
    "glossary": [{"source": "harbor", "target": "ဆိပ်ကမ်း"}, "plain term"],
    "summaries": [{"chapterNumber": 2, "summary": "Mira returns."}],
    "recentChapters": [{"title": "Return", "translatedText": "..."}]})");
}

// Compares each item with the code by JSON equality, so it finds codes listed as plain strings.
bool holds(const Json& list, const std::string& code) {
  for (const Json& item : list) {
    if (item == code) return true;
  }
  return false;
}

// The blank custom style, the empty style-bible value and the nameless character are left out,
// while both glossary forms are kept. The source is trimmed, so sourceChars is 22, the length of
// "The harbor woke early.".
TEST(PreviewCompileTest, TranslationPromptCarriesTheProjectContext) {
  const Json preview = compile_translate_preview(chapter_request());
  ASSERT_EQ(preview["ok"], true);
  const std::string system = preview["prompt"]["systemPrompt"];
  const std::string user = preview["prompt"]["userPrompt"];
  for (const char* expected : {"from English into Burmese", "Style: literary", "- tone: quiet",
                               "- rules: [\"short sentences\"]", "World memory:\nSet in a port town.",
                               "- place-1 [place] Harbor: The old port.", "- Mira: A ferry pilot.",
                               "- harbor => ဆိပ်ကမ်း", "- plain term", "- Chapter 2: Mira returns.", "- Return: ..."}) {
    EXPECT_NE(system.find(expected), std::string::npos) << expected << "\n" << system;
  }
  EXPECT_EQ(system.find("Custom style"), std::string::npos);
  EXPECT_EQ(system.find("- empty"), std::string::npos);
  EXPECT_EQ(user, "Chapter 3, segment 1.\n\nSource text:\nThe harbor woke early.");
  EXPECT_EQ(preview["harness"]["issues"], Json::array());
  EXPECT_EQ(preview["harness"]["stats"]["worldBibleEntries"], 1);
  EXPECT_EQ(preview["harness"]["stats"]["sourceChars"], 22);
  EXPECT_EQ(preview["prompt"]["debug"]["sectionsUsed"][0], "translateTaskPrompt");
  EXPECT_EQ(preview["prompt"]["debug"]["glossaryTermsIncluded"], 2);
  EXPECT_EQ(preview["prompt"]["debug"]["charactersIncluded"], 1);

  // The contract names fixed prompt and harness versions, plus a hash of the two prompts.
  const Json& contract = preview["runContract"];
  EXPECT_EQ(contract["promptVersion"], "translation-draft:v1");
  EXPECT_EQ(contract["harnessVersion"], "prompt-harness:v1");
  // promptHash is the SHA-256 hex of the compact JSON of an object holding exactly the two
  // prompts.
  const Json hashed = {{"systemPrompt", system}, {"userPrompt", user}};
  EXPECT_EQ(contract["promptHash"], core::sha256_hex(core::to_compact_json(hashed)));
  // A second compile of the same request must match field for field, so nothing varying enters the
  // preview.
  EXPECT_EQ(compile_translate_preview(chapter_request()), preview) << "deterministic";
}

// For translation, a blank source is the only issue, while a missing style bible or target
// language only warns. The revision preview puts issues and warnings at the top level. There a
// blank source is a warning and a missing draft is the issue, and design anchors become bullet
// lines in the system prompt.
TEST(PreviewCompileTest, ChecksOfEachPrompt) {
  Json blank = chapter_request();
  blank["sourceText"] = " \n ";
  blank.erase("styleBible");
  blank.erase("languageTo");
  const Json translate = compile_translate_preview(blank);
  EXPECT_EQ(translate["harness"]["issues"], Json{"H_PRMT_SOURCE_MISSING"});
  EXPECT_TRUE(holds(translate["harness"]["warnings"], "H_PRMT_STYLE_BIBLE_EMPTY"));
  EXPECT_TRUE(holds(translate["harness"]["warnings"], "H_PRMT_LANGUAGE_MISSING"));

  Json revision_request = blank;
  revision_request["draftText"] = "A draft.";
  revision_request["designCompile"] = {{"anchors", {{{"instruction", "Keep the sea imagery."}}}}};
  const Json revision = compile_revision_preview(revision_request);
  EXPECT_EQ(revision["issues"], Json::array());
  EXPECT_TRUE(holds(revision["warnings"], "H_PRMT_SOURCE_MISSING"));
  EXPECT_TRUE(holds(revision["prompt"]["debug"]["sectionsUsed"], "revisionTaskPrompt"));
  EXPECT_NE(revision["prompt"]["systemPrompt"].get<std::string>().find("- Keep the sea imagery."), std::string::npos);
  revision_request["draftText"] = "";
  EXPECT_EQ(compile_revision_preview(revision_request)["issues"], Json{"H_PRMT_DRAFT_MISSING"});

  Json summary_request = {{"chapterTitle", "Return"}, {"chapterNumber", 2}, {"translatedText", "ပြန်လာ"},
                          {"languageFrom", "English"}, {"languageTo", "Burmese"}};
  const Json summary = compile_summary_preview(summary_request);
  EXPECT_EQ(summary["harness"]["issues"], Json::array());
  // Without sourceText, the summary prompt keeps an empty source section, and only the translated
  // text fills the prompt.
  EXPECT_EQ(summary["prompt"]["userPrompt"],
            "Summarize chapter 2 (Return).\n\nSource text:\n\n\nTranslated text:\nပြန်လာ");
  summary_request.erase("translatedText");
  // With neither text present, the summary raises H_PRMT_SOURCE_MISSING.
  EXPECT_EQ(compile_summary_preview(summary_request)["harness"]["issues"], Json{"H_PRMT_SOURCE_MISSING"});
}

// A chapter longer than a small model's window is summarised from the ends of
// its texts, the translation kept first; without a window nothing is cut.
TEST(PreviewCompileTest, SummaryOfALongChapterFitsASmallWindow) {
  // 150 paragraphs on each side, so that paragraph 75 lies in the middle of both texts.
  std::string source;
  std::string translated;
  for (int i = 0; i < 150; ++i) {
    source += "Paragraph " + std::to_string(i) + " of the source, where Elizabeth walks to Meryton in the rain.\n\n";
    translated += "Absatz " + std::to_string(i) + " der Übersetzung, in dem Elizabeth im Regen nach Meryton geht.\n\n";
  }
  Json request = {{"chapterTitle", "Six"}, {"chapterNumber", 6}, {"sourceText", source}, {"translatedText", translated},
                  {"languageFrom", "English"}, {"languageTo", "German"}};
  // With no settings there is no window, and the whole text is kept.
  const std::string whole = compile_summary_preview(request)["prompt"]["userPrompt"];
  EXPECT_NE(whole.find("Paragraph 75 "), std::string::npos) << "no window: nothing is left out";

  // The probed window of 2048 tokens is read from settings.
  request["settings"] = {{"probedContextWindowTokens", 2048}};
  const Json small = compile_summary_preview(request)["prompt"];
  const std::string user = small["userPrompt"];
  const std::string system = small["systemPrompt"];
  // Both prompts, 768 reserved tokens and a sixteenth of the window (128) must fit within 2048
  // estimated tokens.
  EXPECT_LE(core::estimate_token_count(system) + core::estimate_token_count(user) + 768 + 2048 / 16, 2048u);
  EXPECT_NE(user.find("Absatz 0 "), std::string::npos) << "the translation's beginning";
  EXPECT_NE(user.find("Absatz 149 "), std::string::npos) << "and its end";
  EXPECT_EQ(user.find("Absatz 75 "), std::string::npos) << "its middle is left out";
  // An ellipsis marker stands where the middle was cut.
  EXPECT_NE(user.find("[…]"), std::string::npos);
}

// A string, an array and null are each refused by all three compilers with ok false and the same
// error constant.
TEST(PreviewCompileTest, RequestsThatAreNotObjectsAreRefused) {
  for (const Json& request : {Json("text"), Json::array(), Json()}) {
    for (const Json& answer :
         {compile_translate_preview(request), compile_revision_preview(request), compile_summary_preview(request)}) {
      EXPECT_EQ(answer, (Json{{"ok", false}, {"error", kPreviewRequestNotObject}})) << request.dump();
    }
  }
}

// A translation that opens as the prompt asks draws no heading warning from
// its language's checks; a source without a heading asks for none.
TEST(PreviewCompileTest, TheHeadingThePromptAsksForPassesTheHeadingCheck) {
  // Burmese is given both by name and by its code "my". German expects a plain heading with no
  // dash.
  const struct {
    const char* target;
    const char* heading;  // what the prompt asks for
    std::string body;     // the rest of a translation in that language
  } cases[] = {
      {"Burmese", "\u1021\u1001\u1014\u103A\u1038 (\u1041\u1042) -",
       "\u1019\u103C\u1030\u1001\u102D\u102F\u1038 \u1000\u1030\u1038\u1010\u102D\u102F\u1037\u104B"},
      {"my", "\u1021\u1001\u1014\u103A\u1038 (\u1041\u1042) -", "\u1019\u103C\u1030\u1001\u102D\u102F\u1038\u104B"},
      {"Thai", "\u0E1A\u0E17\u0E17\u0E35\u0E48 12 -", "\u0E40\u0E23\u0E37\u0E2D\u0E2D\u0E2D\u0E01\u0E44\u0E1B"},
      {"German", "Kapitel 12", "Die F\u00E4hre legte ab."},
  };
  // The source opens with an English chapter heading and has two paragraphs.
  const std::string source = "Chapter 12: The Ferry\n\nThe ferry left before the fog had lifted.";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    Json request = chapter_request();
    request["languageTo"] = c.target;
    request["sourceText"] = source;
    const std::string system = compile_translate_preview(request)["prompt"]["systemPrompt"];
    // The prompt must quote the heading exactly as the case lists it.
    const std::string asked = std::string("begin the translation with the heading written as '") + c.heading + "'";
    ASSERT_NE(system.find(asked), std::string::npos) << system;

    // The output opens with the requested heading and repeats the body as a second paragraph, so
    // it matches the source's two paragraphs.
    const std::string output = std::string(c.heading) + " " + c.body + "\n\n" + c.body;
    production_harness::OutputHarnessInput input;
    input.source_text = source;
    input.output_text = output;
    input.language_from = "English";
    input.language_to = c.target;
    const Json report = production_harness::run_output_harness(input);
    for (const Json& warning : report["warnings"]) EXPECT_NE(warning["code"], "H_OUT_CHAPTER_HEADING") << warning.dump();
  }
  // A source without a heading leaves any heading request out of the prompt.
  Json plain = chapter_request();
  plain["sourceText"] = "The ferry left before the fog had lifted.";
  const std::string system = compile_translate_preview(plain)["prompt"]["systemPrompt"];
  EXPECT_EQ(system.find("chapter heading"), std::string::npos) << system;
  // An English target gets no heading request, even for a source that has a heading.
  Json english = chapter_request();
  english["languageTo"] = "English";
  english["sourceText"] = source;
  EXPECT_EQ(compile_translate_preview(english)["prompt"]["systemPrompt"].get<std::string>().find("chapter heading"),
            std::string::npos);
}

}  // namespace preview_compile_test
}  // namespace talmosk::production_preview
