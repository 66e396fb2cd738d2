#include <gtest/gtest.h>

#include "world_pass/extraction_answer.hpp"

namespace talmosk::world_pass {
namespace extraction_answer_test {

using core::Json;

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
  const auto normalized = normalize_extraction_proposals(proposals);
  ASSERT_TRUE(normalized) << normalized.error();
  ASSERT_EQ(normalized->size(), 3u);
  EXPECT_EQ((*normalized)[0], Json::parse(R"({"aliases":[],"canonicalName":"Lan","character":null,"confidence":"inferred",
    "constraints":[],"content":{"source":{"description":"","summary":""},"target":null},"description":"Top.",
    "naming":{"sourceForms":[" Lan ",""],"strict":false,"targetForms":[]},"relationship":"","relationships":[],
    "sourceQuote":"Lan waited.","type":"Location "})"));
  EXPECT_EQ((*normalized)[1]["canonicalName"], "Proposal 2");
  EXPECT_EQ((*normalized)[1]["type"], "other");
  EXPECT_EQ((*normalized)[1]["naming"]["sourceForms"], Json::parse(R"(["Proposal 2"])"));
  EXPECT_EQ((*normalized)[1]["content"], Json::parse(R"({"source":null,"target":null})"));
  EXPECT_EQ((*normalized)[2]["content"], Json::parse(R"({"source":{"description":"Top prose.","summary":"S"},"target":7})"));
  EXPECT_EQ((*normalized)[2]["aliases"], Json(nullptr));
  EXPECT_TRUE(normalize_extraction_proposals(Json::array())->empty());
}

TEST(ExtractionProposals, FirstMissingQuoteFailsTheAnswer) {
  const Json proposals = Json::parse(R"([
    {"canonicalName":"A","sourceQuote":"a"},{"canonicalName":"B","sourceQuote":"b"},
    {"canonicalName":"Third","sourceQuote":"   "},{"sourceQuote":5}])");
  EXPECT_EQ(normalize_extraction_proposals(proposals).error(), "Proposal \"Third\" missing sourceQuote.");
  EXPECT_EQ(normalize_extraction_proposals(Json::parse(R"([{"sourceQuote":"a"},"text"])")).error(),
            "Proposal \"Proposal 2\" missing sourceQuote.");
}

}  // namespace extraction_answer_test
}  // namespace talmosk::world_pass
