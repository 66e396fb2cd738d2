/*
 * Tests preview_chapter_proposal_harness, which returns either an error string or a preview for a
 * request. The request holds a chapter id, source text, current translation, target language,
 * paths and the loaded proposal. The function refuses a missing proposal or chapter id, a chapter
 * mismatch, or a dismissed or promoted status. Otherwise it compares the proposal's sourceHash
 * with compute_sha256_digest of the source and checks the suggested text with the harness. The
 * candidate is blocked when either check fails. request_with and matching_proposal build a request
 * whose digest matches.
 */
#include "production_harness/proposal_preview.hpp"

#include <gtest/gtest.h>

namespace talmosk::production_harness {
namespace proposal_preview_test {

using core::Json;

constexpr std::string_view kSource = "The river rose.";
// Blocking reason returned when the source digest does not match.
constexpr std::string_view kChanged =
    "The original chapter changed since this translation was saved. Re-translate or dismiss this proposal.";

Json request_with(Json proposal) {
  return Json{{"chapterId", "chapter-0001"},
              {"sourceText", kSource},
              {"currentTranslated", "current"},
              {"languageTo", "French"},
              {"relativePath", "proposals/p1.json"},
              {"loadedProposal", std::move(proposal)}};
}

Json matching_proposal() {
  return Json{{"id", "p1"},
              {"chapterId", "chapter-0001"},
              {"suggestedText", "La rivi\u00e8re monta."},
              {"sourceHash", compute_sha256_digest(kSource)}};
}

// The first row has neither a proposal nor a chapter id, and it reports the proposal as missing,
// so the proposal is checked first. The status comparison is case-sensitive, so 'Promoted' passes
// the refusals.
TEST(ProposalPreview, Refusals) {
  const struct {
    Json request;
    const char* error;
  } cases[] = {
      {Json::object(), "loadedProposal is required."},
      {Json{{"loadedProposal", Json::object()}, {"chapterId", 5}}, "chapterId is required."},
      {Json{{"loadedProposal", Json{{"chapterId", "b"}}}, {"chapterId", "a"}},
       "Chapter proposal does not match the selected chapter."},
      {Json{{"loadedProposal", Json{{"chapterId", "a"}, {"status", "dismissed"}}}, {"chapterId", "a"}},
       "Proposal was already dismissed."},
      {Json{{"loadedProposal", Json{{"chapterId", "a"}, {"status", "promoted"}}}, {"chapterId", "a"}},
       "Proposal was already promoted."},
  };
  for (const auto& c : cases) EXPECT_EQ(preview_chapter_proposal_harness(c.request).error(), c.error) << c.request;
  EXPECT_TRUE(preview_chapter_proposal_harness(
      Json{{"loadedProposal", Json{{"chapterId", "a"}, {"status", "Promoted"}}}, {"chapterId", "a"}}));
}

// A null proposal with an empty chapter id passes every refusal but has no matching hash, so it is
// blocked as changed with empty text. The path falls back to the pending_proposals form with
// 'unknown', and the summary holds an empty id.
TEST(ProposalPreview, ANullProposalForAnEmptyChapterIsBlockedAsChanged) {
  const auto reply = preview_chapter_proposal_harness(Json{{"loadedProposal", nullptr}, {"chapterId", ""}});
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ((*reply)["ok"], false);
  EXPECT_EQ((*reply)["preview"]["after"], "");
  EXPECT_EQ((*reply)["candidate"]["text"], "");
  EXPECT_EQ((*reply)["candidate"]["blockingReason"], kChanged);
  EXPECT_EQ((*reply)["preview"]["relativePath"], "sqlite:pending_proposals:unknown");
  EXPECT_EQ((*reply)["preview"]["summary"], "Chapter  translation candidate");
}

// 'before' is compareDraft, trimmed. An explicit null field stays null in the preview, while the
// candidate uses 'translated'. The summary keeps eight bytes of 'chapter-0001'. productionTask and
// reviseOrigin are copied into the candidate.
TEST(ProposalPreview, AMatchingDigestPreviewsTheCandidate) {
  Json proposal = matching_proposal();
  proposal["compareDraft"] = "  old text  ";
  proposal["field"] = nullptr;
  proposal["reviseOrigin"] = Json{{"from", "chat"}};
  proposal["productionTask"] = "revise";
  const auto reply = preview_chapter_proposal_harness(request_with(proposal));
  ASSERT_TRUE(reply) << reply.error();
  const Json& preview = (*reply)["preview"];
  EXPECT_EQ((*reply)["ok"], true);
  EXPECT_EQ(preview["sourceHashMatches"], true);
  EXPECT_EQ(preview["blockingReason"], nullptr);
  EXPECT_EQ(preview["before"], "old text");
  EXPECT_EQ(preview["field"], nullptr);
  EXPECT_EQ(preview["relativePath"], "proposals/p1.json");
  EXPECT_EQ(preview["summary"], "Chapter chapter- translation candidate");
  EXPECT_EQ(preview["kind"], "chapter");
  EXPECT_EQ(preview["alreadyPromoted"], false);
  EXPECT_EQ(preview["harness"]["severity"], (Json{{"errors", 0}, {"warnings", 0}}));
  EXPECT_EQ((*reply)["candidate"],
            (Json{{"chapterId", "chapter-0001"}, {"field", "translated"}, {"text", "La rivi\u00e8re monta."},
                  {"blockingReason", nullptr}, {"productionTask", "revise"}, {"reviseOrigin", Json{{"from", "chat"}}}}));

  // A hash that differs blocks as changed. A blank compareDraft falls back to currentTranslated,
  // and an absent field shows as 'translated'. With no reviseOrigin, the candidate leaves that key
  // out.
  Json upper = matching_proposal();
  upper["sourceHash"] = "ABCDEF";
  upper["compareDraft"] = "   ";
  const auto mismatch = preview_chapter_proposal_harness(request_with(upper));
  EXPECT_EQ((*mismatch)["preview"]["blockingReason"], kChanged);
  EXPECT_EQ((*mismatch)["preview"]["before"], "current");
  EXPECT_EQ((*mismatch)["preview"]["field"], "translated");
  EXPECT_FALSE((*mismatch)["candidate"].contains("reviseOrigin"));
}

// With a matching digest, the first issue with severity 'error' decides. It has no message, so the
// generic text is used and 'later' never shows. An empty severity blocks with its empty message.
// 'info' does not block. A mismatched digest gives kChanged even with no issues.
TEST(ProposalPreview, BlockingReasonAndDisplayPath) {
  const std::vector<Json> issues = {Json{{"severity", "warning"}, {"message", "w"}}, Json{{"severity", 3}},
                                    Json{{"severity", "error"}}, Json{{"severity", "blocked"}, {"message", "later"}}};
  EXPECT_EQ(resolve_preview_blocking_reason(true, issues), "Blocking harness failure.");
  EXPECT_EQ(resolve_preview_blocking_reason(true, {Json{{"severity", ""}, {"message", ""}}}), "");
  EXPECT_EQ(resolve_preview_blocking_reason(true, {Json{{"severity", "info"}}}), std::nullopt);
  EXPECT_EQ(resolve_preview_blocking_reason(false, {}), std::string(kChanged));

  // A harness issue of the run blocks with its message.
  Json empty_output = matching_proposal();
  empty_output["suggestedText"] = "";
  EXPECT_EQ((*preview_chapter_proposal_harness(request_with(empty_output)))["candidate"]["blockingReason"],
            "Translation output is empty.");

  // A blank disk path leaves relativePath shown. 'exports/a.json' is replaced by the
  // pending_proposals form with the proposal id. A chat-output disk path is shown as it is, and a
  // non-string disk path falls back to relativePath.
  const struct {
    Json disk;
    const char* relative;
    const char* shown;
  } paths[] = {
      {Json("  "), "proposals/a.json", "proposals/a.json"},
      {Json("exports/a.json"), "proposals/a.json", "sqlite:pending_proposals:p1"},
      {Json("chat-output/"), "", "chat-output/"},
      {Json(5), "chat-output/x", "chat-output/x"},
  };
  for (const auto& p : paths) {
    Json request = request_with(matching_proposal());
    request["diskRelativePath"] = p.disk;
    request["relativePath"] = p.relative;
    EXPECT_EQ((*preview_chapter_proposal_harness(request))["preview"]["relativePath"], p.shown) << p.disk;
  }
}

// The summary keeps at most eight bytes of the id and steps back to a whole UTF-8 character. Four
// three-byte letters keep two, which is six bytes. 'abcdefgé' keeps seven, since the two-byte é
// would cross byte eight.
TEST(ProposalPreview, TheSummaryCutNeverSplitsACharacter) {
  const struct {
    const char* chapter_id;
    const char* summary;
  } cases[] = {
      {"abcde", "Chapter abcde translation candidate"},
      // U+1000 is three bytes: eight bytes end inside the third one.
      {"\u1000\u1001\u1002\u1003", "Chapter \u1000\u1001 translation candidate"},
      {"abcdefg\u00e9", "Chapter abcdefg translation candidate"},
  };
  for (const auto& c : cases) {
    Json request{{"chapterId", c.chapter_id}, {"loadedProposal", Json{{"chapterId", c.chapter_id}}}};
    EXPECT_EQ((*preview_chapter_proposal_harness(request))["preview"]["summary"], c.summary);
  }
  // The digest is written as 64 lower-case hex characters.
  EXPECT_EQ(compute_sha256_digest("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

}  // namespace proposal_preview_test
}  // namespace talmosk::production_harness
