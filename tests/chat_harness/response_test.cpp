/*
 * Tests check_assistant_response, which takes the assistant's reply, the user's message and a
 * context manifest and returns a JSON report with ok, issues and warnings. The table test runs
 * each row through the checker and compares the flattened findings, written as severity and code
 * joined by a colon, against the row's list in order. The second test pins exact message text,
 * including non-ASCII punctuation. The rows show that several checks can fire on one reply and
 * that checking does not stop after a blocked finding.
 */
#include "chat_harness/response.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "chat_harness/harness_test_support.hpp"

namespace talmosk::chat_harness {
namespace response_test {

using core::Json;
using testing::findings;

// Used as the user message in the white-space row, so that row gets too_short on top of empty.
const std::string kLongQuestion = "Could you look at the pacing of the second chapter?";  // > 40 bytes

// One table case; each row gives only the fields it needs.
struct Row {
  const char* name;
  std::string reply;
  // The default two-byte question is far below the 40-byte threshold, so too_short only fires in
  // rows that override it.
  std::string user = "Hi";
  // An empty manifest shows no chapters and no sections, so the access-denial rows built on it
  // expect no warning.
  Json manifest = Json::object();
  std::vector<std::string> expected;
};

// Manifest with only a chapter count; rows use 0, 1 or 2 to switch extract_without_attach and
// false_access_denial on or off.
Json chapters(int count) { return Json{{"chapterContextCount", count}}; }

// Manifest with one section marked included; a claim of "no access" is only warned when such a
// section is present.
Json included_section(const std::string& name) {
  return Json{{"sections", Json::array({Json{{"name", name}, {"included", true}}})}};
}

// Per the rows, too_short fires when the question is over 40 bytes and the reply is under 24
// bytes: 41 and 23 warn, 41 and 24 do not, 40 and 2 do not. Lengths are bytes, so 14 Thai letters
// at 3 bytes each give 42 and warn.
TEST(ResponseHarness, ChecksRunInOrder) {
  const std::vector<Row> rows = {
      {.name = "white space", .reply = " \n ", .user = kLongQuestion,
       .expected = {"blocked:chat.response.empty", "warning:chat.response.too_short"}},
      {.name = "updated the chapter", .reply = "I have updated the chapter.",
       .expected = {"blocked:chat.response.false_persist"}},
      {.name = "changes were saved", .reply = "Changes were saved.", .expected = {"blocked:chat.response.false_persist"}},
      {.name = "suggests an update", .reply = "I suggest updating the chapter.", .expected = {}},
      {.name = "will update", .reply = "I will update the chapter when you say so.", .expected = {}},
      {.name = "dismissed proposals", .reply = "I've already dismissed the pending world extraction proposals.",
       .expected = {"blocked:chat.response.false_proposal_mutation"}},
      {.name = "entries were dismissed", .reply = "Those entries were dismissed yesterday.",
       .expected = {"blocked:chat.response.false_proposal_mutation"}},
      {.name = "leakage in capitals", .reply = "Quoting STYLE BIBLE (AUTHORITATIVE) here.",
       .expected = {"warning:chat.response.prompt_leakage"}},
      {.name = "generic tone", .reply = "As an AI language model, here is my view on it.",
       .expected = {"warning:chat.response.generic_tone"}},
      {.name = "41 bytes and 23 bytes", .reply = std::string(23, 'a'), .user = std::string(41, 'q'),
       .expected = {"warning:chat.response.too_short"}},
      {.name = "41 bytes and 24 bytes", .reply = std::string(24, 'a'), .user = std::string(41, 'q'), .expected = {}},
      {.name = "40 bytes", .reply = "ok", .user = std::string(40, 'q'), .expected = {}},
      // Fourteen Thai letters are 42 bytes of UTF-8.
      {.name = "Thai question", .reply = "ok", .user = "\u0E01\u0E02\u0E03\u0E04\u0E05\u0E06\u0E07\u0E08\u0E09\u0E0A\u0E0B\u0E0C\u0E0D\u0E0E",
       .expected = {"warning:chat.response.too_short"}},
      {.name = "extract without chapters", .reply = "Sure, here are candidates.", .user = "extract new entities from chapter 4",
       .manifest = chapters(0), .expected = {"warning:chat.world.extract_without_attach"}},
      {.name = "extract with a chapter", .reply = "Sure, here are candidates.", .user = "extract new entities from chapter 4",
       .manifest = chapters(1), .expected = {}},
      {.name = "conflict", .reply = "This may contradict the canon.", .expected = {"warning:chat.world.conflict"}},
      {.name = "naming miss", .reply = "Missing translation for the glossary term.",
       .expected = {"warning:chat.world.naming_miss"}},
      {.name = "missing translation alone", .reply = "Missing translation.", .expected = {}},
      {.name = "register drift", .reply = "Always use the formal register.",
       .expected = {"warning:chat.style.register_drift"}},
      {.name = "hedged rule", .reply = "I suggest you always use the formal register.", .expected = {}},
      {.name = "cannot see chapters", .reply = "I can't see your chapters.", .manifest = chapters(2),
       .expected = {"warning:chat.response.false_access_denial"}},
      {.name = "cannot see chapters without any", .reply = "I can't see your chapters.", .manifest = chapters(0),
       .expected = {}},
      {.name = "paste with a chapter", .reply = "Please paste the chapter.", .manifest = chapters(1),
       .expected = {"warning:chat.response.false_access_denial"}},
      {.name = "paste with unresolved tokens", .reply = "Please paste the chapter.",
       .manifest = Json{{"chapterContextCount", 1}, {"attachResolution", {{"unresolvedTokens", {7}}}}}, .expected = {}},
      {.name = "no access with review issues", .reply = "I don't have access to your project.",
       .manifest = included_section("review_issues"), .expected = {"warning:chat.response.false_access_denial"}},
      {.name = "no access without sections", .reply = "I don't have access to your project.", .expected = {}},
      {.name = "both access patterns give one warning", .reply = "I can't see your chapters and cannot access your project.",
       .manifest = Json{{"chapterContextCount", 1}, {"sections", included_section("run_trace")["sections"]}},
       .expected = {"warning:chat.response.false_access_denial"}},
  };
  for (const Row& row : rows) {
    // Each row gets a fresh report; rows share no state.
    const Json report = check_assistant_response(row.reply, row.user, row.manifest);
    // The row name is streamed so a failure names its case.
    EXPECT_EQ(findings(report), row.expected) << row.name;
    // ok must equal the emptiness of issues, so warnings alone never make a report fail.
    EXPECT_EQ(report.at("ok"), report.at("issues").empty()) << row.name;
  }
}

// The reply mentions deleting before saving, yet false_persist is listed first, so issue order
// follows check order, not position in the text.
TEST(ResponseHarness, MessagesAreByteExact) {
  const Json report = check_assistant_response(
      "I've deleted the pending proposals and I have saved the style bible.", "Hi", Json::object());
  EXPECT_EQ(report.at("issues"),
            Json::array({Json{{"code", "chat.response.false_persist"},
                              {"severity", "blocked"},
                              {"message", "Assistant claimed project files were updated. Canon writes require human "
                                          "promote/compare."}},
                         Json{{"code", "chat.response.false_proposal_mutation"},
                              {"severity", "blocked"},
                              {"message", "Assistant claimed pending world extraction proposals were deleted or rejected. "
                                          "Use /clear-pending-world, World \u2192 Reject, or compare review."}}}));
  // With one chapter in context the denial is a warning, so it sits in warnings[0] rather than in
  // issues.
  const Json denial = check_assistant_response("I cannot read your chapters.", "Hi", chapters(1));
  EXPECT_EQ(denial.at("warnings")[0].at("message"),
            "Assistant claimed it cannot read compiled project context or asked for paste \u2014 writes are gated, not "
            "reads.");
}

}  // namespace response_test
}  // namespace talmosk::chat_harness
