/*
 * Tests the skill-output layer of the chat harness: the lookup of a consult output spec by
 * template id, its resolution against a turn-plan override, and run_skill_output_gate. The gate
 * takes one turn as JSON (assistant text, template id, retry flag, optional bibles and a prior
 * harness report) and returns ok, blocked, strictProposalDisplay, the capture and an extended
 * harness report. The rest of the file tests the parts the gate is built from one at a time: the
 * duplicate world filter, the kind check and the required-JSON check. The fixtures at the top give
 * a World Bible whose ids line up with the fenced blocks, so rows can make duplicates on purpose.
 */
#include "chat_harness/skill_output.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "chat_harness/harness_report.hpp"
#include "chat_harness/harness_test_support.hpp"
#include "support/temp_dir.hpp"

namespace talmosk::chat_harness {
namespace skill_output_test {

using core::Json;
using testing::codes;
using testing::findings;

// Prose that talks about proposals but has no fenced JSON; strict templates block on it after a
// retry and others only warn.
const std::string kTalk = "I prepared the World Bible proposals listed below.";
// A world proposal for "Mira"; paired with bible_with({"Mira"}) it becomes a duplicate.
const std::string kWorldBlock = "```json\n{\"kind\":\"world\",\"entry\":{\"canonicalName\":\"Mira\",\"type\":\"character\"}}\n```";
// Targets "e1", the id that bible_with gives to its first name.
const std::string kPatchBlock = "```json\n{\"kind\":\"world_patch\",\"targetEntryId\":\"e1\",\"patch\":{\"notes\":\"n\"}}\n```";

// Ids are numbered from 1 in argument order because of the pre-increment, so bible_with({"Anna",
// "Bert"}) gives e1 for Anna and e2 for Bert.
Json bible_with(std::initializer_list<std::string> names) {
  Json entries = Json::array();
  int id = 0;
  for (const std::string& name : names) entries.push_back(Json{{"id", "e" + std::to_string(++id)}, {"canonicalName", name}});
  return Json{{"entries", entries}};
}

// The style and metadata lists stay empty, so only the given world proposals can satisfy or fail a
// kind check.
Json world_capture(std::initializer_list<Json> world) {
  Json list = Json::array();
  for (const Json& proposal : world) list.push_back(proposal);
  return Json{{"style", Json::array()}, {"world", std::move(list)}, {"metadata", Json::array()}};
}

// A spec holds the expected kinds and the strict flag. find_consult_output_spec matches exactly,
// so a leading space, other case, an empty id or an unlisted id all give the default Spec.
TEST(ConsultOutputSpecs, LookupAndResolution) {
  using Spec = ConsultOutputSpecManifest;
  EXPECT_EQ(find_consult_output_spec("world.patch_entries"), (Spec{{"world_patch"}, true}));
  EXPECT_EQ(find_consult_output_spec("style.proposal"), (Spec{{"style"}, true}));
  EXPECT_EQ(find_consult_output_spec("project-setup-guide"), (Spec{{"metadata", "style", "world"}, false}));
  for (const char* unlisted : {" style.proposal", "Style.Proposal", "", "proofread-draft"}) {
    EXPECT_EQ(find_consult_output_spec(unlisted), Spec{}) << unlisted;
  }
  // A turn-plan override that is not strict and lists no kinds.
  const Json weak{{"strictProposalJson", false}, {"expectedProposalKinds", Json::array()}};
  const Json own{{"expectedProposalKinds", {"world", 3}}};
  // Unlike the plain lookup, resolution trims the id, so the padded id finds the strict style
  // spec.
  EXPECT_EQ(resolve_skill_output_spec(" style.proposal", nullptr), (Spec{{"style"}, true}));
  // A weak plan does not loosen a listed strict spec.
  EXPECT_EQ(resolve_skill_output_spec("world.proposal", &weak), (Spec{{"world"}, true}));
  // With no template the plan's own kinds are used; the result is not strict because the plan does
  // not set strictProposalJson.
  EXPECT_EQ(resolve_skill_output_spec(std::nullopt, &own), (Spec{{"world"}, false}));
  // A blank id with no plan gives no spec at all, while an unknown id on the next line gives an
  // empty spec.
  EXPECT_EQ(resolve_skill_output_spec("  ", nullptr), std::nullopt);
  EXPECT_EQ(resolve_skill_output_spec("unknown-template", nullptr), Spec{});
}

// The rows show that a strict template in prose passes until forcedRetry is set and then blocks.
// If every world proposal is a duplicate it also blocks, because the filtered capture no longer
// holds the kind. A prior failed report keeps its issue ahead of new ones, and a report with no ok
// key fails the turn without adding any finding.
TEST(SkillOutputGate, BlockStepAndAdvisoryWarnings) {
  struct Row {
    const char* name;
    Json input;
    bool ok;
    bool strict_display;
    std::vector<std::string> expected;
  };
  // A prior harness report that already failed, with one blocked issue coded "x".
  const Json failed_report{{"ok", false}, {"issues", Json::array({make_harness_issue("x", "blocked", "m")})}};
  const std::vector<Row> rows = {
      {"strict, talk, no retry yet", Json{{"consultTemplateId", "world.proposal"}, {"assistantText", kTalk}}, true, false, {}},
      {"strict, talk, after retry",
       Json{{"consultTemplateId", "world.proposal"}, {"assistantText", kTalk}, {"forcedRetry", true}}, false, false,
       {"blocked:chat.response.required_world_json_missing"}},
      {"every world proposal is a duplicate",
       Json{{"consultTemplateId", "world.proposal"}, {"assistantText", kWorldBlock}, {"forcedRetry", true},
            {"worldBible", bible_with({"Mira"})}},
       false, true,
       {"blocked:chat.response.required_world_json_missing", "warning:chat.world.proposal_duplicate",
        "warning:chat.response.proposals_captured"}},
      {"non-strict template, talk", Json{{"consultTemplateId", "source-meaning"}, {"assistantText", kTalk}}, true, false,
       {"warning:chat.response.proposals_missing_json"}},
      {"no template, talk", Json{{"assistantText", kTalk}, {"forcedRetry", true}}, true, false,
       {"warning:chat.response.proposals_missing_json"}},
      {"failed report keeps its issue first",
       Json{{"consultTemplateId", "style.proposal"}, {"assistantText", kTalk}, {"forcedRetry", true},
            {"responseHarness", failed_report}},
       false, false, {"blocked:x", "blocked:chat.response.required_proposal_json_missing"}},
      {"patch satisfies world_patch",
       Json{{"consultTemplateId", "world.patch_entries"}, {"assistantText", kPatchBlock}, {"forcedRetry", true}}, true, true,
       {"warning:chat.response.proposals_captured"}},
      {"turn plan makes it strict",
       Json{{"consultTemplateId", "source-meaning"},
            {"consultGraphPrecompile", {{"turnPlan", {{"skillOutput", {{"strictProposalJson", true}, {"expectedProposalKinds", {"style"}}}}}}}},
            {"assistantText", "Prose only."},
            {"forcedRetry", true}},
       false, false, {"blocked:chat.response.required_proposal_json_missing"}},
      {"world extract alone counts as captured",
       Json{{"assistantText", "Run it.\n<!-- tal-mosk:world-extract-suggestion -->{\"chapterIds\":[\"c1\"]}"}}, true, false,
       {"warning:chat.response.proposals_captured"}},
      {"report without ok", Json{{"assistantText", kWorldBlock}, {"responseHarness", Json::object()}}, false, false, {}},
  };
  // Every row must keep ok and blocked opposite and return assistantText unchanged.
  for (const Row& row : rows) {
    const Json result = run_skill_output_gate(row.input);
    EXPECT_EQ(result.at("ok"), row.ok) << row.name;
    EXPECT_EQ(result.at("blocked"), !row.ok) << row.name;
    EXPECT_EQ(result.at("strictProposalDisplay"), row.strict_display) << row.name;
    EXPECT_EQ(findings(result.at("responseHarness")), row.expected) << row.name;
    EXPECT_EQ(result.at("assistantText"), row.input.value("assistantText", "")) << row.name;
  }
  // Row 1 is the strict world template after retry; its blocking message is the last issue.
  const Json blocked = run_skill_output_gate(rows[1].input);
  EXPECT_EQ(blocked.at("responseHarness").at("issues").back().at("message"),
            "Consult template requires fenced world proposal JSON, but no promotable JSON was captured after retry. "
            "Re-run /world-proposal with attached chapters.");
  // Row 3 uses a non-strict template, so the missing-JSON notice is a warning, not an issue.
  const Json talk = run_skill_output_gate(rows[3].input);
  const std::string missing = talk.at("responseHarness").at("warnings")[0].at("message");
  // The length is counted in UTF-8 bytes, so the arrow checked on the next line counts as three.
  EXPECT_EQ(missing.size(), 252u);
  EXPECT_NE(missing.find("Consult \u2192 World Bible proposal"), std::string::npos);
}

// The bible holds toneRegister "Quiet." and one doNotRules line "A"; each proposal is compared
// with it after a promote preview.
TEST(SkillOutputGate, StyleProposalsThatChangeNothing) {
  const Json bible{{"toneRegister", "Quiet."}, {"doNotRules", {"A"}}};
  const auto gate = [&bible](const std::string& item) {
    return run_skill_output_gate(Json{{"assistantText", "```json\n" + item + "\n```"}, {"styleBible", bible}});
  };
  // The field "tone" is reported as toneRegister, so the message names the bible section rather
  // than the proposal's field.
  const Json replace = gate(R"({"kind":"style","field":"tone","suggestedText":"Quiet.","applyMode":"replace"})");
  EXPECT_EQ(codes(replace.at("responseHarness").at("warnings")),
            (std::vector<std::string>{"chat.response.proposals_captured", "chat.style.proposal_no_change"}));
  EXPECT_EQ(replace.at("responseHarness").at("warnings")[1].at("message"),
            "Style proposal for toneRegister matches the current Style Bible after promote preview. Ask for a shorter "
            "rewrite with different suggestedText.");
  // With no applyMode the proposal is handled as an append, going by the message: "- A" repeats
  // the existing line, so nothing would change.
  const Json append = gate(R"({"kind":"style","field":"doNotRules","suggestedText":"- A"})");
  EXPECT_EQ(append.at("responseHarness").at("warnings")[1].at("message"),
            "Style proposal for doNotRules would not change the Style Bible (append mode skipped duplicate lines). Use "
            "applyMode:\"replace\" with the full shortened section, then Save style proposal and Preview promote.");
  // "- B" adds a new line, so only the capture warning is left.
  const Json changed = gate(R"({"kind":"style","field":"doNotRules","suggestedText":"- B"})");
  EXPECT_EQ(changed.at("responseHarness").at("warnings").size(), 1u);
  EXPECT_EQ(changed.at("proposalCapture").at("style").size(), 1u) << "the proposal stays either way";
  // Without a styleBible nothing is compared, so only one warning results.
  const Json no_bible = run_skill_output_gate(Json{{"assistantText", "```json\n{\"field\":\"tone\",\"suggestedText\":\"Quiet.\"}\n```"}});
  EXPECT_EQ(no_bible.at("responseHarness").at("warnings").size(), 1u);
}

// The duplicate filter: an empty world list returns capture and report exactly as given, with no
// skippedWorld key added. A new name is kept, gets an empty skippedWorld list and adds no warning.
TEST(DuplicateWorldFilter, MessagesAndFallbacks) {
  const Json report = Json{{"ok", true}, {"issues", Json::array()}, {"warnings", Json::array({make_harness_issue("w", "warning", "m")})}};
  const Json unchanged = world_capture({});
  EXPECT_EQ(skip_duplicate_world_proposals(unchanged, bible_with({"Mira"}), report),
            (Json{{"proposalCapture", unchanged}, {"responseHarness", report}}));
  const Json novel = world_capture({Json{{"entry", {{"canonicalName", "Oda"}}}}});
  const Json kept = skip_duplicate_world_proposals(novel, bible_with({"Mira"}), report);
  EXPECT_EQ(kept.at("proposalCapture").at("world"), novel.at("world"));
  EXPECT_EQ(kept.at("proposalCapture").at("skippedWorld"), Json::array());
  EXPECT_EQ(kept.at("responseHarness"), report);

  struct Row {
    const char* name;
    Json skipped_names;  // proposals by canonical name
    Json bible;
    std::string message;
  };
  // Names in messages are lower-cased. "Marco" meets "Marko" as a similar spelling, an alias match
  // with no id leaves the id blank, and a list of more than four names shows the first four and an
  // ellipsis.
  const std::vector<Row> rows = {
      {"similar spelling", Json::array({"Marco"}), bible_with({"Marko"}),
       "Skipped a world proposal for \u201cmarco\u201d (similar spelling) \u2014 already in the World Bible (id: e1). Use "
       "kind:world_patch with targetEntryId to update that row, or edit it in World."},
      {"no name and no id", Json::array({"Nameless"}), Json{{"entries", Json::array({Json{{"aliases", {"nameless"}}}})}},
       "Skipped a world proposal for \u201cnameless\u201d \u2014 already in the World Bible (id: ). Use kind:world_patch with "
       "targetEntryId to update that row, or edit it in World."},
      {"four", Json::array({"Anna", "Bert", "Cleo", "Dina"}), bible_with({"Anna", "Bert", "Cleo", "Dina"}),
       "Skipped 4 world proposals already in the World Bible (anna, bert, cleo, dina)."},
      {"six", Json::array({"Anna", "Bert", "Cleo", "Dina", "Emil", "Finn"}),
       bible_with({"Anna", "Bert", "Cleo", "Dina", "Emil", "Finn"}),
       "Skipped 6 world proposals already in the World Bible (anna, bert, cleo, dina\u2026)."},
  };
  for (const Row& row : rows) {
    Json capture = world_capture({});
    // Fills the world list with one bare proposal per name so that each one meets its bible entry.
    for (const Json& name : row.skipped_names) capture["world"].push_back(Json{{"entry", {{"canonicalName", name}}}});
    const Json filtered = skip_duplicate_world_proposals(capture, row.bible, report);
    const Json& warnings = filtered.at("responseHarness").at("warnings");
    // ASSERT, not EXPECT, so that indexing warnings[1] below never runs on a shorter list.
    ASSERT_EQ(warnings.size(), 2u) << row.name;
    EXPECT_EQ(warnings[0].at("code"), "w") << row.name << ": existing warnings stay first";
    EXPECT_EQ(warnings[1].at("code"), "chat.world.proposal_duplicate") << row.name;
    EXPECT_EQ(warnings[1].at("message"), row.message) << row.name;
    EXPECT_TRUE(filtered.at("proposalCapture").at("world").empty()) << row.name;
  }
}

// A world proposal with a non-blank targetEntryId counts as world_patch, not world, while a blank
// target such as "  " leaves it a world proposal. A non-array world list fails even when two kinds
// are accepted, and a non-strict spec or no spec is met even by an empty object.
TEST(RequiredProposalJson, KindsMessagesAndTheStandAloneCheck) {
  using Spec = ConsultOutputSpecManifest;
  const Json patch = world_capture({Json{{"entry", Json::object()}, {"targetEntryId", "e1"}}});
  const Json blank_target = world_capture({Json{{"entry", Json::object()}, {"targetEntryId", "  "}}});
  const Json metadata_only{{"style", Json::array()}, {"world", Json::array()}, {"metadata", Json::array({Json::object()})}};
  EXPECT_FALSE(satisfies_expected_proposal_kinds(patch, Spec{{"world"}, true}));
  EXPECT_TRUE(satisfies_expected_proposal_kinds(blank_target, Spec{{"world"}, true}));
  EXPECT_TRUE(satisfies_expected_proposal_kinds(patch, Spec{{"world_patch"}, true}));
  EXPECT_TRUE(satisfies_expected_proposal_kinds(metadata_only, find_consult_output_spec("project-setup-proposals")));
  EXPECT_FALSE(satisfies_expected_proposal_kinds(Json{{"world", "x"}}, Spec{{"world", "world_patch"}, true}));
  EXPECT_TRUE(satisfies_expected_proposal_kinds(Json::object(), Spec{{"world"}, false}));
  EXPECT_TRUE(satisfies_expected_proposal_kinds(Json::object(), std::nullopt));

  // Without a template id the message is the generic one; the setup template names its three
  // kinds.
  EXPECT_EQ(required_json_failure_message(std::nullopt),
            "Consult template requires fenced proposal JSON, but no promotable JSON was captured after retry.");
  EXPECT_EQ(required_json_failure_message("project-setup-proposals"),
            "Consult template requires fenced setup proposal JSON (metadata, style, and/or world), but none was "
            "captured after retry.");

  const Json empty = world_capture({});
  // With the flag false, or with an unlisted template, the check returns the passing report
  // unchanged.
  EXPECT_EQ(check_required_proposal_json("world.proposal", false, empty), passing_harness_report());
  EXPECT_EQ(check_required_proposal_json("not-listed", true, empty), passing_harness_report());
  const Json padded = check_required_proposal_json(" world.proposal", true, empty);
  EXPECT_EQ(padded, (Json{{"ok", false},
                          {"issues", Json::array({make_harness_issue(
                                         "chat.response.required_world_json_missing", "blocked",
                                         "Consult template requires fenced proposal JSON, but no promotable JSON was "
                                         "captured after retry.")})},
                          {"warnings", Json::array()}}))
      << "the output-spec lookup trims, the message lookup does not";
  // Templates without a world-specific code fall back to the generic
  // required_proposal_json_missing code.
  EXPECT_EQ(check_required_proposal_json("metadata.proposal", true, empty).at("issues")[0].at("code"),
            "chat.response.required_proposal_json_missing");
}

}  // namespace skill_output_test
}  // namespace talmosk::chat_harness
