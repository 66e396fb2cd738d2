/*
 * Checks the two inputs for an egress scan: the consult document with its manifest and supervisor
 * trace, and the test of whether the provider settings send text to a cloud. Table cases pin how
 * missing, blank or oddly typed values fall back.
 */
#include "provider/egress/egress_scan_inputs.hpp"

#include <gtest/gtest.h>

namespace talmosk::provider {
namespace egress_scan_inputs_test {

using core::Json;

TEST(ConsultEgressScan, CarriesTheTurnsMessagesIntentAndTrace) {
  // The envelope goes in parsed and comes back in the manifest as a compact string with its keys
  // in sorted order, as toolDeclarationsJson shows.
  const Json envelope = Json::parse(R"({"version":"tal-mosk.tools.v1","definitions":[],"calls":[],"results":[]})");
  // Roles pass through untouched, so " User " stays padded and mixed case in
  // providerBoundMessages.
  const Json document = build_consult_egress_scan("run-7", std::string("parent-1"), std::string("world-proposal"),
                                                  {{"system", "Sei knapp."}, {" User ", "Wer ist Thein?"}}, envelope);
  const Json expected = Json::parse(R"({
    "egressManifest": {"childGraphKind": "consult", "intent": "consult.proposal",
      "providerBoundMessages": [{"content": "Sei knapp.", "role": "system"},
                                {"content": "Wer ist Thein?", "role": " User "}],
      "schema": "tal-mosk.context-egress.v1",
      "toolDeclarationsJson": "{\"calls\":[],\"definitions\":[],\"results\":[],\"version\":\"tal-mosk.tools.v1\"}"},
    "supervisorTrace": {"childGraphKind": "consult", "parentRunId": "parent-1", "runId": "run-7"}})");
  EXPECT_EQ(document, expected);

  struct Case {
    std::optional<std::string> template_id;
    const char* intent;
  };
  const Case cases[] = {
      {std::nullopt, "consult.answer"}, {"Proposal-review", "consult.answer"}, {"proposal", "consult.proposal"}};
  for (const Case& c : cases) {
    // With no parent, no messages and no envelope, the keys stay present as a null parent id, an
    // empty array and null declarations.
    const Json bare = build_consult_egress_scan("", std::nullopt, c.template_id, {}, std::nullopt);
    EXPECT_EQ(bare["egressManifest"]["intent"], c.intent) << c.template_id.value_or("<none>");
    EXPECT_EQ(bare["egressManifest"]["toolDeclarationsJson"], Json(nullptr));
    EXPECT_EQ(bare["egressManifest"]["providerBoundMessages"], Json::array());
    EXPECT_EQ(bare["supervisorTrace"]["parentRunId"], Json(nullptr));
  }
}

TEST(CloudProvider, OnlyTextLeavingTheMachineForACloudCounts) {
  struct Case {
    const char* settings;
    bool expected;
  };
  // Only a boolean true for useFakeProvider, a trimmed exact-case "local" or a plain "hybrid"
  // count as staying on the machine. A hybrid with localServerHost, an empty or non-string
  // provider, or no provider at all counts as cloud.
  const Case cases[] = {
      {R"({"useFakeProvider":true,"aiProvider":"openai"})", false},
      {R"({"useFakeProvider":"true","aiProvider":"openai"})", true},
      {R"({"aiProvider":"  local "})", false},
      {R"({"aiProvider":"Local"})", true},
      {R"({"aiProvider":"hybrid"})", false},
      {R"({"aiProvider":" hybrid ","localServerHost":"192.168.1.9"})", true},
      {R"({"aiProvider":""})", true},
      {R"({"aiProvider":3})", true},
      {R"({})", true},
  };
  for (const Case& c : cases) EXPECT_EQ(uses_cloud_provider(Json::parse(c.settings)), c.expected) << c.settings;
}

}  // namespace egress_scan_inputs_test
}  // namespace talmosk::provider
