#include "production_preview/preview_compile.hpp"

#include <gtest/gtest.h>

#include <string>

#include "core/hash.hpp"
#include "core/unicode.hpp"

namespace talmosk::production_preview {
namespace preview_compile_test {

using core::Json;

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

bool holds(const Json& list, const std::string& code) {
  for (const Json& item : list) {
    if (item == code) return true;
  }
  return false;
}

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

  const Json& contract = preview["runContract"];
  EXPECT_EQ(contract["promptVersion"], "translation-draft:v1");
  EXPECT_EQ(contract["harnessVersion"], "prompt-harness:v1");
  const Json hashed = {{"systemPrompt", system}, {"userPrompt", user}};
  EXPECT_EQ(contract["promptHash"], core::sha256_hex(core::to_compact_json(hashed)));
  EXPECT_EQ(compile_translate_preview(chapter_request()), preview) << "deterministic";
}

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
  EXPECT_EQ(summary["prompt"]["userPrompt"],
            "Summarize chapter 2 (Return).\n\nSource text:\n\n\nTranslated text:\nပြန်လာ");
  summary_request.erase("translatedText");
  EXPECT_EQ(compile_summary_preview(summary_request)["harness"]["issues"], Json{"H_PRMT_SOURCE_MISSING"});
}

// A chapter longer than a small model's window is summarised from the ends of
// its texts, the translation kept first; without a window nothing is cut.
TEST(PreviewCompileTest, SummaryOfALongChapterFitsASmallWindow) {
  std::string source;
  std::string translated;
  for (int i = 0; i < 150; ++i) {
    source += "Paragraph " + std::to_string(i) + " of the source, where Elizabeth walks to Meryton in the rain.\n\n";
    translated += "Absatz " + std::to_string(i) + " der Übersetzung, in dem Elizabeth im Regen nach Meryton geht.\n\n";
  }
  Json request = {{"chapterTitle", "Six"}, {"chapterNumber", 6}, {"sourceText", source}, {"translatedText", translated},
                  {"languageFrom", "English"}, {"languageTo", "German"}};
  const std::string whole = compile_summary_preview(request)["prompt"]["userPrompt"];
  EXPECT_NE(whole.find("Paragraph 75 "), std::string::npos) << "no window: nothing is left out";

  request["settings"] = {{"probedContextWindowTokens", 2048}};
  const Json small = compile_summary_preview(request)["prompt"];
  const std::string user = small["userPrompt"];
  const std::string system = small["systemPrompt"];
  EXPECT_LE(core::estimate_token_count(system) + core::estimate_token_count(user) + 768 + 2048 / 16, 2048u);
  EXPECT_NE(user.find("Absatz 0 "), std::string::npos) << "the translation's beginning";
  EXPECT_NE(user.find("Absatz 149 "), std::string::npos) << "and its end";
  EXPECT_EQ(user.find("Absatz 75 "), std::string::npos) << "its middle is left out";
  EXPECT_NE(user.find("[…]"), std::string::npos);
}

TEST(PreviewCompileTest, RequestsThatAreNotObjectsAreRefused) {
  for (const Json& request : {Json("text"), Json::array(), Json()}) {
    for (const Json& answer :
         {compile_translate_preview(request), compile_revision_preview(request), compile_summary_preview(request)}) {
      EXPECT_EQ(answer, (Json{{"ok", false}, {"error", kPreviewRequestNotObject}})) << request.dump();
    }
  }
}

}  // namespace preview_compile_test
}  // namespace talmosk::production_preview
