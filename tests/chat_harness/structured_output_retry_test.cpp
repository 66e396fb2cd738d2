/*
 * Tests build_structured_output_retry, which looks at a finished turn and decides whether a strict
 * consult answer written in prose needs a second structured-output round. When a round is wanted
 * it sets forcedRetry and adds the retry flag and a message list made of the prior messages, the
 * prose answer and a user instruction. When the turn is itself the retry attempt, the answer in
 * providerOutput replaces the text and is captured and judged, and no further round is asked for.
 * structured_output_retry_text chooses the instruction, adding an example block for some
 * templates.
 */
#include "chat_harness/structured_output_retry.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

namespace talmosk::chat_harness {
namespace structured_output_retry_test {

using core::Json;

// Has no fenced JSON, so strict templates treat it as a missing proposal.
const std::string kProse = "Here is what I would change in the Style Bible.";
// Its field "tone" and rationale "r" give the display text "Style Bible — Tone & register: r"
// checked at the end.
const std::string kStyleBlock =
    "```json\n{\"kind\":\"style\",\"field\":\"tone\",\"suggestedText\":\"Dry.\",\"rationale\":\"r\"}\n```";
// The earlier conversation; a retry round copies it in front of the new messages.
const Json kPrior = Json::array({Json{{"role", "system"}, {"content", "s"}}, Json{{"role", "user"}, {"content", "u"}}});

// The provider is always "openai", so rows can check it passes through; a nullopt id leaves
// consultTemplateId out entirely.
Json input_for(std::optional<std::string> template_id, const std::string& answer) {
  Json input{{"assistantText", answer}, {"provider", "openai"}, {"messages", kPrior}, {"userMessage", "Please help."}};
  if (template_id) input["consultTemplateId"] = *template_id;
  return input;
}

// Each test runs with a ScopedEnv for TAL_MOSK_FAKE_PROVIDER given no value, so the fake-provider
// row depends on its settings flag alone.
class StructuredOutputRetry : public ::testing::Test {
 protected:
  talmosk::testing::ScopedEnv fake_{"TAL_MOSK_FAKE_PROVIDER", std::nullopt};
};

// The rows show that only a strict template or a strict turn plan answered in prose forces a
// retry. A strict spec with no kinds, a blocked answer or an answer that already holds the kind
// does not. The fake provider forces it without building a second round.
TEST_F(StructuredOutputRetry, WhenARetryIsWanted) {
  struct Row {
    const char* name;
    Json input;
    bool forced;
    bool needs_round;
  };
  Json blocked = input_for("style.proposal", "I have updated the style bible.");
  Json strict_plan = input_for("source-meaning", kProse);
  strict_plan["consultGraphPrecompile"] = {{"turnPlan", {{"skillOutput", {{"strictProposalJson", true}, {"expectedProposalKinds", {"style"}}}}}}};
  Json no_kinds = input_for(std::nullopt, kProse);
  no_kinds["turnPlanSkillOutput"] = {{"strictProposalJson", true}};
  Json fake = input_for("style.proposal", kProse);
  fake["settings"] = {{"useFakeProvider", true}};
  const std::vector<Row> rows = {
      {"non-strict template", input_for("source-meaning", kProse), false, false},
      {"no template", input_for(std::nullopt, kProse), false, false},
      {"strict spec without kinds", no_kinds, false, false},
      {"blocked answer", blocked, false, false},
      {"answer with the expected kind", input_for("style.proposal", kStyleBlock), false, false},
      {"strict template in prose", input_for("style.proposal", kProse), true, true},
      {"strict by the turn plan", strict_plan, true, true},
      {"fake provider", fake, true, false},
  };
  for (const Row& row : rows) {
    const Json result = build_structured_output_retry(row.input);
    EXPECT_EQ(result.at("forcedRetry"), row.forced) << row.name;
    // The retry flag and the message list are always added or left out together.
    EXPECT_EQ(result.contains("needsStructuredOutputRetry"), row.needs_round) << row.name;
    EXPECT_EQ(result.contains("structuredOutputRetryMessages"), row.needs_round) << row.name;
    EXPECT_EQ(result.at("assistantText"), row.input.at("assistantText")) << row.name;
    EXPECT_EQ(result.at("provider"), "openai") << row.name;
  }
}

TEST_F(StructuredOutputRetry, RetryMessagesAndTexts) {
  // World template in prose: expects the two prior messages, then the prose as the assistant's
  // turn, then the instruction with a world example.
  const Json result = build_structured_output_retry(input_for("world.proposal", kProse));
  const Json& messages = result.at("structuredOutputRetryMessages");
  ASSERT_EQ(messages.size(), 4u);
  EXPECT_EQ(messages[0], kPrior[0]);
  EXPECT_EQ(messages[1], kPrior[1]);
  EXPECT_EQ(messages[2], (Json{{"role", "assistant"}, {"content", kProse}}));
  EXPECT_EQ(messages[3].at("role"), "user");
  EXPECT_EQ(messages[3].at("content"),
            "Your previous answer did not include promotable fenced JSON.\nReturn ONLY promotable JSON blocks now:\n"
            "- Use one fenced ```json block per proposal.\n- No prose before or after blocks.\n\nExample:\n```json\n"
            "{\"kind\":\"world\",\"entry\":{\"id\":\"new-ally\",\"canonicalName\":\"New Ally\",\"type\":\"character\","
            "\"naming\":{\"sourceForms\":[\"New Ally\"],\"targetForms\":[]},\"content\":{\"source\":{\"description\":"
            "\"\u2026\"}},\"confidence\":\"inferred\"},\"rationale\":\"\u2026\",\"sourceQuote\":\"verbatim from chapter\"}\n```");
  // When messages is not an array only the assistant and user entries are built, 2 instead of 4.
  Json odd = input_for("world.proposal", kProse);
  odd["messages"] = "not an array";
  EXPECT_EQ(build_structured_output_retry(odd).at("structuredOutputRetryMessages").size(), 2u);

  // The shared head of every full instruction; the tails differ by template.
  const std::string full_head =
      "Your previous answer did not include promotable fenced JSON.\nReturn ONLY promotable JSON blocks now:\n"
      "- Use one fenced ```json block per proposal.\n- No prose before or after blocks.";
  const std::string patch_tail =
      "\n\nExample (replace targetEntryId with an id from Known entity names):\n```json\n{\"kind\":\"world_patch\","
      "\"targetEntryId\":\"hero-1\",\"entry\":{\"content\":{\"source\":{\"description\":\"\u2026\"}}},\"rationale\":\"\u2026\","
      "\"sourceQuote\":\"verbatim from chapter\"}\n```";
  // Surrounding spaces on "world.patch_entries" still get the patch example, but " world.proposal"
  // gets the head with no example, unlike the unpadded id above.
  const std::vector<std::pair<std::optional<std::string>, std::string>> rows = {
      {std::nullopt, "Your previous answer did not include promotable fenced JSON.\nReturn ONLY fenced ```json proposal "
                     "blocks now \u2014 no prose before or after."},
      {"world.patch_entries", full_head + patch_tail},
      {" world.patch_entries ", full_head + patch_tail},
      {" world.proposal", full_head},
      {"project-setup-proposals", full_head + "\n\nReturn fenced ```json blocks only \u2014 metadata, style, and/or world "
                                              "proposals as separate objects."},
      {"metadata.proposal", full_head + "\n\nExample:\n```json\n{\"kind\":\"metadata\",\"field\":\"genre\","
                                        "\"suggestedText\":\"xianxia \u00b7 political cultivation\",\"rationale\":\"\u2026\","
                                        "\"evidenceQuote\":\"\u2026\"}\n```"},
      {"style.proposal", full_head + "\n\nExample (rewrite / shorten an array section):\n```json\n{\"kind\":\"style\","
                                     "\"field\":\"narrationRules\",\"applyMode\":\"replace\",\"suggestedText\":\"Keep "
                                     "exposition close to the POV.\\nAvoid English calques in scene breaks.\","
                                     "\"rationale\":\"Chapter evidence\u2026\"}\n```\nSet field to the section the user "
                                     "asked for \u2014 omit dialogueRules unless they name dialogue.\nWhen the user asks "
                                     "for other or all Style Bible fields, return multiple ```json blocks \u2014 one per "
                                     "section changed."},
  };
  for (const auto& [template_id, text] : rows) {
    EXPECT_EQ(structured_output_retry_text(template_id), text) << template_id.value_or("<none>");
  }
  EXPECT_EQ(structured_output_retry_text("source-meaning"), structured_output_retry_text(std::nullopt))
      << "a turn made strict only by its plan gets the short form";
}

TEST_F(StructuredOutputRetry, TheRetryAttemptNeverAsksAgain) {
  // The attempt flag marks this turn as the retry itself, so it must never ask for another round.
  Json attempt = input_for("style.proposal", kProse);
  attempt["structuredOutputRetryAttempt"] = true;
  const Json kept = build_structured_output_retry(attempt);
  EXPECT_EQ(kept.at("assistantText"), kProse);
  EXPECT_TRUE(kept.at("forcedRetry").get<bool>());
  EXPECT_FALSE(kept.contains("needsStructuredOutputRetry"));

  // The retry's answer replaces assistantText and provider, and its fenced block is captured.
  attempt["providerOutput"] = {{"text", kStyleBlock}, {"provider", "gemini"}};
  const Json answered = build_structured_output_retry(attempt);
  EXPECT_EQ(answered.at("assistantText"), kStyleBlock);
  EXPECT_EQ(answered.at("provider"), "gemini");
  EXPECT_TRUE(answered.at("forcedRetry").get<bool>());
  EXPECT_EQ(answered.at("proposalCapture").at("style").size(), 1u);
  EXPECT_EQ(answered.at("displayText"), "Style Bible \u2014 Tone & register: r") << "the retry's answer shows strictly";

  // A non-string text is read as empty and the missing provider as "none"; the empty answer then
  // fails the harness but still gets no third round.
  attempt["providerOutput"] = {{"text", 5}};
  const Json empty = build_structured_output_retry(attempt);
  EXPECT_EQ(empty.at("assistantText"), "");
  EXPECT_EQ(empty.at("provider"), "none");
  EXPECT_FALSE(empty.at("responseHarness").at("ok").get<bool>()) << "an empty answer is judged as such";
  EXPECT_FALSE(empty.contains("needsStructuredOutputRetry"));
}

}  // namespace structured_output_retry_test
}  // namespace talmosk::chat_harness
