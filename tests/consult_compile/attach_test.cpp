/*
 * Exercises attach_consult_context, which turns "attach" commands, quoted titles and manually
 * supplied chapter ids in a user message into context chapter ids plus an attachResolution record,
 * and which also builds the consult turn hints block. Each test builds a catalogue with
 * catalog_scope, converts it to a read scope inside attach, and checks fields of the returned
 * Json. Together the cases pin chapter numbering, curly-quoted title matching, de-duplication, the
 * cap of eight chapters and the hint text for templates and style fields.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "consult_compile/attach.hpp"

namespace talmosk::consult_compile {
namespace attach_test {

using core::Json;

// Ids run c1, c2, … in title order after a leading chapter whose id is a number; the tests show
// number lookups skip that chapter, so "attach 2" lands on c2 rather than on the second array
// entry.
Json catalog_scope(const std::vector<std::string>& titles) {
  Json chapters = Json::array();
  chapters.push_back(Json{{"id", 5}, {"title", "no text id"}});  // takes no position
  for (std::size_t i = 0; i < titles.size(); ++i) {
    chapters.push_back(Json{{"id", "c" + std::to_string(i + 1)}, {"title", titles[i]}});
  }
  return Json{{"chapters", chapters}};
}

Json attach(const Json& scope, std::string message, std::optional<std::vector<std::string>> ids = std::nullopt,
            std::optional<std::string> template_id = std::nullopt, std::optional<Json> hints = std::nullopt) {
  // input keeps only the address of read_scope, which lives until attach returns, so the input
  // must not outlive this call.
  const project_read_tools::ProjectReadScope read_scope = project_read_tools::project_read_scope_from_json(scope);
  ConsultAttachInput input;
  input.user_message = std::move(message);
  input.read_scope = &read_scope;
  input.context_chapter_ids = std::move(ids);
  input.consult_template_id = std::move(template_id);
  input.consult_turn_hints = std::move(hints);
  return attach_consult_context(input);
}

TEST(AttachConsultContext, NumbersAndQuotedTitles) {
  const Json scope = catalog_scope({"The Storm", "After the Storm", "Storm"});
  // Only three text-id chapters exist, so 2 resolves to "After the Storm" while 5 is reported as
  // an unresolved token instead of being silently dropped.
  const Json numbered = attach(scope, "attach 2 and chapter 5");
  EXPECT_EQ(numbered["contextChapterIds"], Json::array({"c2"}));
  EXPECT_EQ(numbered["attachResolution"]["unresolvedTokens"], Json::array({"5"}));
  EXPECT_EQ(numbered["attachResolution"]["resolvedTitles"], Json::array({"After the Storm"}));

  // The curly-quoted storm matches all three titles regardless of case, so none is attached and
  // all three are listed as ambiguous.
  const Json ambiguous = attach(scope, "review \u201cstorm\u201d and proofread \u201cx\u201d");
  EXPECT_EQ(ambiguous["attachResolution"]["ambiguousTitles"], Json::array({"The Storm", "After the Storm", "Storm"}));
  EXPECT_EQ(ambiguous["attachResolution"]["unresolvedTokens"], Json::array({"x"}));
  EXPECT_EQ(ambiguous["contextChapterIds"], Json::array());

  // The number and the quoted prefix AFTER both name c2, and the duplicate counts as one command.
  const Json once = attach(scope, "attach 2 and attach \u201cAFTER\u201d");
  EXPECT_EQ(once["contextChapterIds"], Json::array({"c2"}));
  EXPECT_EQ(once["attachResolution"]["commandCount"], 1);
  // A range far beyond the catalogue yields a bounded list of 1001 unresolved tokens rather than
  // one per number.
  EXPECT_EQ(attach(scope, "attach 1-1000000000")["attachResolution"]["unresolvedTokens"].size(), 1001u);
}

TEST(AttachConsultContext, CapOfEightAndAttachedIds) {
  std::vector<std::string> titles;
  for (int i = 1; i <= 9; ++i) titles.push_back("T" + std::to_string(i));
  const Json scope = catalog_scope(titles);
  // Nine resolved chapters exceed the cap of eight, so the list stops at eight and truncated is
  // set.
  const Json nine = attach(scope, "/attach 1-9");
  EXPECT_EQ(nine["contextChapterIds"].size(), 8u);
  EXPECT_EQ(nine["attachResolution"]["commandCount"], 8);
  EXPECT_EQ(nine["attachResolution"]["truncated"], true);

  // Command-resolved ids come first and the manual ids fill the rest until the cap cuts off "g".
  const Json mixed = attach(scope, "attach 1 and attach 2", std::vector<std::string>{"a", "b", "c", "d", "e", "f", "g"});
  EXPECT_EQ(mixed["contextChapterIds"], Json::array({"c1", "c2", "a", "b", "c", "d", "e", "f"}));
  EXPECT_EQ(mixed["attachResolution"]["truncated"], true);

  // manualCount counts the three raw entries while the duplicate and the blank id are left out of
  // the list.
  const Json manual = attach(scope, "hello", std::vector<std::string>{"a", "a", " "});
  EXPECT_EQ(manual["attachResolution"]["manualCount"], 3);
  EXPECT_EQ(manual["contextChapterIds"], Json::array({"a"}));
  EXPECT_EQ(manual["attachResolution"]["truncated"], false);
  EXPECT_EQ(manual["attachResolution"]["filesSource"], "ipc");
}

TEST(AttachConsultContext, TurnHintsBlock) {
  const Json scope = catalog_scope({});
  EXPECT_EQ(attach(scope, "hello")["consultTurnHintsBlock"],
            "Style proposal: do not default to dialogueRules — pick the field that matches the user message after "
            "read_style_section.");
  // The numeric 7 among the chapterIds hints is skipped, leaving c1 and c2.
  const Json hinted = attach(scope, "hello", std::nullopt, "proofread-draft", Json{{"chapterIds", {"c1", 7, "c2"}}});
  EXPECT_TRUE(hinted["consultTurnHintsBlock"].get<std::string>().starts_with(
      "Consult template: Proofread draft\nSuggested chapter ids (hints only): c1, c2\n"));
  EXPECT_EQ(hinted["consultTemplate"], Json({{"label", "Proofread draft"}, {"requiresChapterAttach", true}}));
  const Json unhinted = attach(scope, "hello", std::nullopt, "proofread-draft");
  EXPECT_NE(unhinted["consultTurnHintsBlock"].get<std::string>().find("This consult needs chapter evidence"),
            std::string::npos);
  const Json field = attach(scope, "hello", std::nullopt, std::nullopt,
                            Json{{"styleProposalField", "toneRegister"}, {"styleApplyMode", "replace"}});
  EXPECT_EQ(field["consultTurnHintsBlock"],
            "Style proposal applyMode hint: replace (full section rewrite).\nStyle proposal target field: toneRegister "
            "only — read that section and do not emit other Style Bible fields this turn.");
}

}  // namespace attach_test
}  // namespace talmosk::consult_compile
