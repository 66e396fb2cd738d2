// The rules the promotions share (status rule, reason, promoted document,
// payload checks), the metadata patch rules and the style interview.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>

#include "proposals/chat_proposal_loader.hpp"
#include "proposals/commands.hpp"
#include "proposals/metadata_proposal_patch.hpp"

namespace talmosk::proposals {
namespace promotion_rules_test {

using core::Json;

// Status matching is exact. Absent and pending_human_promote may promote, and promoted reports
// already promoted. Dismissed is refused, and so is any other spelling, even with a leading space
// or a capital, with the status quoted in the message.
TEST(PromotionRules, StatusRuleReasonAndDocument) {
  const std::pair<std::optional<std::string>, std::string> statuses[] = {
      {std::nullopt, "may"},
      {"pending_human_promote", "may"},
      {"promoted", "already"},
      {"dismissed", "Proposal was dismissed."},
      {" promoted", "Proposal status \" promoted\" cannot be promoted."},
      {"Promoted", "Proposal status \"Promoted\" cannot be promoted."},
  };
  for (const auto& [status, expected] : statuses) {
    const auto read = read_promotion_status(status);
    // Folds the two outcomes and the error into one string, so a single table checks them all.
    const std::string got = !read ? read.error() : *read == PromotionStatus::MayPromote ? "may" : "already";
    EXPECT_EQ(got, expected) << status.value_or("(absent)");
  }
  // The reason is the trimmed explicit text, else the trimmed fallback, else Promoted chat <kind>
  // proposal <id>. With a non-string fallback and an empty id, that last form ends in a space.
  EXPECT_EQ(promotion_reason("  keep it  ", "because", "style", "id1"), "keep it");
  EXPECT_EQ(promotion_reason(" \t", " because ", "world", "id1"), "because");
  EXPECT_EQ(promotion_reason(std::nullopt, Json(3), "style", ""), "Promoted chat style proposal ");
  // Promotion sets the status and adds promotedAt and promoteReason while keeping the other keys.
  // Non-object documents and previews come back unchanged, and a numeric id gives an empty payload
  // id.
  EXPECT_EQ(promoted_proposal_document(Json{{"id", "a"}, {"status", "pending_human_promote"}}, "9", "r"),
            (Json{{"id", "a"}, {"status", "promoted"}, {"promotedAt", "9"}, {"promoteReason", "r"}}));
  EXPECT_EQ(promoted_proposal_document(Json::array(), "9", "r"), Json::array());
  EXPECT_EQ(mark_preview_already_promoted(Json("x")), Json("x"));
  EXPECT_EQ(payload_proposal_id(Json{{"id", 5}}), "");
}

TEST(PromotionRules, PayloadChecks) {
  // A style payload needs kind style and a non-blank patch field. A blank field, no patch or
  // another kind all give the same message.
  EXPECT_TRUE(check_style_proposal_payload(Json{{"kind", "style"}, {"patch", {{"field", "toneRegister"}}}}));
  for (const Json& payload : {Json{{"kind", "style"}, {"patch", {{"field", " "}}}}, Json{{"kind", "style"}},
                              Json{{"kind", "metadata"}, {"patch", {{"field", "genre"}}}}}) {
    EXPECT_EQ(check_style_proposal_payload(payload).error(), "Invalid style proposal file.") << payload.dump();
  }
  EXPECT_TRUE(check_world_proposal_payload(Json{{"kind", "world_patch"}, {"entry", Json::object()}}));
  // A world patch needs an entry object; a target id alone is refused.
  EXPECT_EQ(check_world_proposal_payload(Json{{"kind", "world_patch"}, {"targetEntryId", "e1"}}).error(),
            "Invalid world proposal file.");
  // Spaces around the metadata field are accepted; a null payload is refused.
  EXPECT_TRUE(check_metadata_proposal_payload(Json{{"kind", "metadata"}, {"patch", {{"field", " genre "}}}}));
  EXPECT_EQ(check_metadata_proposal_payload(Json(nullptr)).error(), "Invalid metadata proposal file.");
}

TEST(MetadataPatch, AppliesTheTrimmedTextAndStamp) {
  const Json patch{{"field", "genre"}, {"suggestedText", "  Noir "}};
  // Applying sets the field to the trimmed suggestion, replacing a non-string value, and stamps
  // updated_at. A non-object document is returned as it is.
  EXPECT_EQ(*apply_metadata_proposal_patch(Json{{"genre", 3}}, patch, "42"),
            (Json{{"genre", "Noir"}, {"updated_at", "42"}}));
  EXPECT_EQ(*apply_metadata_proposal_patch(Json::array({1}), patch, "42"), Json::array({1}));
  // Change detection compares against the trimmed suggestion, so " Noir" counts as no change while
  // the number 7 counts as one. A patch on name reports no change even from x to y.
  EXPECT_FALSE(metadata_patch_changes_value(Json(" Noir"), patch));
  EXPECT_TRUE(metadata_patch_changes_value(Json(7), patch));
  EXPECT_FALSE(metadata_patch_changes_value(Json("x"), Json{{"field", "name"}, {"suggestedText", "y"}}));
}

TEST(StyleInterview, ThreeQuestionsThenProposals) {
  // Questions come in a fixed order, tone_register, then dialogue_rules, then do_not_rules, and
  // each answer must name the active one. The session id is 36 characters.
  auto started = style_interview_start_command();
  ASSERT_TRUE(started);
  const std::string id = (*started)["sessionId"];
  EXPECT_EQ(id.size(), 36u);
  EXPECT_EQ((*started)["question"]["id"], "tone_register");
  EXPECT_EQ((*started)["question"]["kind"], "text");
  EXPECT_EQ(style_interview_answer_command(id, "dialogue_rules", "x").error(),
            "Style interview answer does not match the active question.");
  EXPECT_EQ((*style_interview_answer_command(id, "tone_register", "  Warm past tense "))["complete"], false);
  // The dialogue answer is normalised to LF line endings, with blank lines dropped and lines
  // trimmed; the first line keeps its leading dash.
  EXPECT_EQ((*style_interview_answer_command(id, "dialogue_rules", "- Use em dashes\r\n\n  Few tags  "))["question"]["id"],
            "do_not_rules");
  // A blank last answer adds no proposal, so completion yields two. The session is then gone, and
  // further answers are refused as expired.
  const auto done = style_interview_answer_command(id, "do_not_rules", " \n ");
  ASSERT_TRUE(done);
  EXPECT_EQ((*done)["complete"], true);
  const Json expected = Json::array(
      {{{"field", "toneRegister"}, {"suggestedText", "Warm past tense"},
        {"rationale", "Style interview - What tone and register should translations use?"}},
       {{"field", "dialogueRules"}, {"suggestedText", "- Use em dashes\nFew tags"},
        {"rationale", "Style interview - How should dialogue be handled?"}}});
  EXPECT_EQ((*done)["proposals"], expected);
  EXPECT_EQ(style_interview_answer_command(id, "tone_register", "x").error(),
            "Style interview session expired or unknown.");

  // Applying to a null bible builds an object and splits dialogue rules into lines without the
  // dash. An empty list keeps the bible as it was. A non-array is refused, and an unknown field
  // fails with a message starting Style proposal field.
  const auto applied = style_interview_apply_command(nullptr, expected);
  ASSERT_TRUE(applied);
  EXPECT_EQ((*applied)["styleBible"]["toneRegister"], "Warm past tense");
  EXPECT_EQ((*applied)["styleBible"]["dialogueRules"], Json::array({"Use em dashes", "Few tags"}));
  EXPECT_EQ(style_interview_apply_command(Json{{"a", 1}}, Json::array())->at("styleBible"), (Json{{"a", 1}}));
  EXPECT_EQ(style_interview_apply_command(Json::object(), Json::object()).error(),
            "Style interview proposals must be an array.");
  const Json bad = Json::array({expected[0], Json{{"field", "nope"}, {"suggestedText", "x"}}});
  EXPECT_EQ(style_interview_apply_command(Json::object(), bad).error().rfind("Style proposal field ", 0), 0u);
}

}  // namespace promotion_rules_test
}  // namespace talmosk::proposals
