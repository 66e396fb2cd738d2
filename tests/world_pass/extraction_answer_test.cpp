/*
 * Checks how a model's extraction answer is read. Near-JSON text is salvaged, proposals are
 * normalised to one fixed shape, and the apply step turns provider output into pass state with
 * attempt counting and exhaustion. It also checks the repair issue line format. apply_answer
 * builds the request the apply step expects, with locale, chapter text, prior state and provider
 * output, and asserts the step succeeded.
 */
#include <gtest/gtest.h>

#include <string>

#include "world_pass/extraction_answer.hpp"
#include "world_pass/extraction_steps.hpp"

namespace talmosk::world_pass {
namespace extraction_answer_test {

using core::Json;

// Salvage drops trailing commas, even when whitespace such as U+3000 sits before the bracket, and
// joins adjacent objects with commas. Already valid text, including Burmese, passes through
// unchanged.
TEST(ExtractionSalvage, TrailingCommasAndAdjacentObjects) {
  const std::pair<const char*, const char*> rows[] = {
      {"[1,2,]", "[1,2]"},
      {"[{},]", "[{}]"},
      {"{} {}", "{},{}"},
      {"[{}\n{}]", "[{},{}]"},
      {"{\"a\": [1 ,\u3000]\n,\n}", "{\"a\": [1 ]\n}"},
      {"{\"proposals\": [{\"canonicalName\": \"ရန်ကုန်\"}]}", "{\"proposals\": [{\"canonicalName\": \"ရန်ကုန်\"}]}"},
  };
  for (const auto& [text, salvaged] : rows) EXPECT_EQ(salvage_extraction_json(text), salvaged) << text;
}

TEST(ExtractionProposals, NormalisedShape) {
  const Json proposals = Json::parse(R"([
    {"canonicalName":" Lan ","type":"Location ","confidence":"confirmed","sourceQuote":" Lan waited. ","id":"x",
     "naming":{"sourceForms":[" Lan ","",5],"strict":"yes"},"content":{"source":{"description":""}},"description":"Top."},
    {"type":3,"sourceQuote":"q","content":{}},
    {"sourceQuote":"q","description":"Top prose.","content":{"source":{"summary":"S"},"target":7},"aliases":null}])");
  // The name and quote are trimmed, but the type and sourceForms entries are not. Non-strings are
  // dropped from sourceForms, a non-boolean strict becomes false, "confirmed" becomes "inferred"
  // and the unknown id is dropped.
  const auto normalized = normalize_extraction_proposals(proposals);
  ASSERT_TRUE(normalized) << normalized.error();
  ASSERT_EQ(normalized->size(), 3u);
  EXPECT_EQ((*normalized)[0], Json::parse(R"({"aliases":[],"canonicalName":"Lan","character":null,"confidence":"inferred",
    "constraints":[],"content":{"source":{"description":"","summary":""},"target":null},"description":"Top.",
    "naming":{"sourceForms":[" Lan ",""],"strict":false,"targetForms":[]},"relationship":"","relationships":[],
    "sourceQuote":"Lan waited.","type":"Location "})"));
  // A missing name becomes "Proposal N" with a 1-based index, and it also seeds sourceForms. A
  // non-string type becomes "other".
  EXPECT_EQ((*normalized)[1]["canonicalName"], "Proposal 2");
  EXPECT_EQ((*normalized)[1]["type"], "other");
  EXPECT_EQ((*normalized)[1]["naming"]["sourceForms"], Json::parse(R"(["Proposal 2"])"));
  EXPECT_EQ((*normalized)[1]["content"], Json::parse(R"({"source":null,"target":null})"));
  // The top-level description fills source.description only when that key is absent. Row 0 keeps
  // its empty one. An explicit null aliases stays null, while an absent one becomes [].
  EXPECT_EQ((*normalized)[2]["content"], Json::parse(R"({"source":{"description":"Top prose.","summary":"S"},"target":7})"));
  EXPECT_EQ((*normalized)[2]["aliases"], Json(nullptr));
  EXPECT_TRUE(normalize_extraction_proposals(Json::array())->empty());
}

TEST(ExtractionProposals, FirstMissingQuoteFailsTheAnswer) {
  const Json proposals = Json::parse(R"([
    {"canonicalName":"A","sourceQuote":"a"},{"canonicalName":"B","sourceQuote":"b"},
    {"canonicalName":"Third","sourceQuote":"   "},{"sourceQuote":5}])");
  // Only the first proposal with a missing or blank quote is reported, and the answer fails as a
  // whole. The fourth bad row is never named.
  EXPECT_EQ(normalize_extraction_proposals(proposals).error(), "Proposal \"Third\" missing sourceQuote.");
  // A non-object item is named by its position, so the string at index 2 is "Proposal 2".
  EXPECT_EQ(normalize_extraction_proposals(Json::parse(R"([{"sourceQuote":"a"},"text"])")).error(),
            "Proposal \"Proposal 2\" missing sourceQuote.");
}

}  // namespace extraction_answer_test
namespace extraction_steps_test {

using core::Json;

// The braces in the chapter and in kOne's strings check that cutting JSON out of prose does not
// stop at braces inside strings.
const std::string kChapter = "Lan waited at the {gate} of Yangon.";

Json apply_answer(const Json& state, const std::string& text) {
  const Json request = {{"worldLocale", {{"languageFrom", "English"}, {"languageTo", "Burmese"}}},
                        {"sourceText", kChapter},
                        {"state", state},
                        {"providerOutput", {{"text", text}, {"provider", "openai"}}}};
  auto result = apply_extraction_pass_output(request);
  EXPECT_TRUE(result) << result.error();
  return result ? *result : Json();
}

// The message of the first harness issue, which is where a failed answer's reason ends up.
std::string first_message(const Json& result) { return result["state"]["lastHarness"]["issues"][0]["message"]; }

const char* const kOne =
    R"({"proposals":[{"canonicalName":"Lan","type":"character","confidence":"inferred","sourceQuote":"Lan waited at the {gate}","description":"A \"quiet\" girl {or not}."}]})";

TEST(ExtractionApply, AnswersCutFromFencesAndProse) {
  const Json initial = init_extraction_pass_state(Json::object())["state"];
  // A new run gets a 36-character runId.
  EXPECT_EQ(initial["runId"].get<std::string>().size(), 36u);
  // The cases are a lowercase fence, an uppercase fence with no closing fence, an answer embedded
  // in prose followed by stray braces, and a trailing comma. Each yields one proposal on attempt 1
  // with no further round, and previousJson keeps the raw text.
  const std::string rows[] = {
      std::string("```json\n") + kOne + "\n```",
      std::string("```JSON\n") + kOne + "\n",
      std::string("Here you go: ") + kOne + " That is all {really}.",
      std::string(R"({"proposals":[{"canonicalName":"ရန်ကုန်","sourceQuote":"Yangon","description":"မြို့ {တော်}"},]})"),
  };
  for (const std::string& text : rows) {
    const Json result = apply_answer(initial, text);
    EXPECT_EQ(result["state"]["lastProposals"].size(), 1u) << text;
    EXPECT_EQ(result["state"]["lastHarness"]["ok"], true) << text << result.dump();
    EXPECT_EQ(result["state"]["jsonSalvaged"], false);
    EXPECT_EQ(result["state"]["previousJson"], text);
    EXPECT_EQ(result["state"]["attempt"], 1);
    EXPECT_EQ(result["shouldContinue"], false);
  }
}

TEST(ExtractionApply, FailedAnswersBecomeFindings) {
  const Json initial = init_extraction_pass_state(Json::object())["state"];
  // A failed read becomes a harness issue wrapped in "Extract pass returned invalid JSON (...)"
  // instead of an error Result.
  EXPECT_EQ(first_message(apply_answer(initial, "Sorry, nothing to extract here.")),
            "Extract pass returned invalid JSON (World extraction response is not JSON.).");
  EXPECT_EQ(first_message(apply_answer(initial, R"({"items": []})")),
            "Extract pass returned invalid JSON (World extraction returned invalid JSON (). Retry one chapter at a time "
            "or run extract again.).");
  const std::string cut = R"({"proposals":[{"canonicalName":"Lan","sourceQuote":"q"},{"canonicalName":"Mi)";
  EXPECT_EQ(first_message(apply_answer(initial, cut)),
            "Extract pass returned invalid JSON (World extraction returned invalid JSON (unexpected end of input; "
            "expected ',' or ']' at line 1 column 56). Retry one chapter at a time or run extract again.).");
  EXPECT_EQ(first_message(apply_answer(initial, R"({"proposals":[{"canonicalName":"Lan"}]})")),
            "Extract pass returned invalid JSON (Proposal \"Lan\" missing sourceQuote.).");
  // Missing state or providerOutput fail the step itself with an error Result.
  EXPECT_EQ(apply_extraction_pass_output(Json::object()).error(), "Extract pass apply missing state.");
  EXPECT_EQ(apply_extraction_pass_output(Json{{"state", 1}}).error(), "Extract pass apply missing providerOutput.");
}

TEST(ExtractionApply, AttemptsBestProposalsAndExhaustion) {
  Json state = init_extraction_pass_state(Json::object())["state"];
  // runId and jsonSalvaged carry over from the incoming state unchanged, even a numeric runId.
  state["runId"] = 7;
  state["jsonSalvaged"] = true;
  const Json first = apply_answer(state, kOne);
  EXPECT_EQ(first["state"]["runId"], 7);
  EXPECT_EQ(first["state"]["jsonSalvaged"], true);
  Json second_state = first["state"];
  // From attempt 2, one more failure reaches attempt 3. Repair is then exhausted and the earlier
  // proposals are kept as best effort, with the residual code and a warning.
  second_state["attempt"] = 2;
  const Json exhausted = apply_answer(second_state, "no json");
  EXPECT_EQ(exhausted["state"]["attempt"], 3);
  EXPECT_EQ(exhausted["state"]["lastProposals"], first["state"]["lastProposals"]);
  EXPECT_EQ(exhausted["state"]["repairMeta"],
            Json::parse(R"({"exhausted":true,"extractAttempts":3,"residualCodes":["world.extract.invalid_json"]})"));
  EXPECT_EQ(exhausted["state"]["lastHarness"]["warnings"].back()["message"],
            "Extract repair exhausted after 3 attempts; best-effort kept.");
  EXPECT_EQ(exhausted["shouldContinue"], false);
  Json odd = second_state;
  // A string attempt is not counted, so the step behaves as if this were the first attempt and
  // asks to continue.
  odd["attempt"] = "2";
  EXPECT_EQ(apply_answer(odd, "no json")["state"]["attempt"], 1);
  EXPECT_EQ(apply_answer(odd, "no json")["shouldContinue"], true);
}

TEST(ExtractionRepairLines, ArrowLinesForObjects) {
  const Json issue = {{"code", "world.extract.empty"}, {"message", "Extraction returned no proposals."}};
  const Json number = 5;
  // Only object issues produce lines, so the number is skipped and one arrow line results.
  EXPECT_EQ(format_extraction_repair_issue_lines({&issue, &number}),
            (std::vector<std::string>{"- [world.extract.empty] Extraction returned no proposals. → Fix the listed issue "
                                      "while keeping valid proposals unchanged."}));
}

}  // namespace extraction_steps_test
}  // namespace talmosk::world_pass
