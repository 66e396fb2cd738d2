// The sentence a writer reads when a check stops a consult turn.
#include "chat/turn_failure_text.hpp"

#include <gtest/gtest.h>

namespace talmosk::chat {
namespace turn_failure_text_test {

using core::Json;

// Builds one harness issue whose severity defaults to "blocked".
Json issue(const std::string& code, const std::string& message, const std::string& severity = "blocked") {
  return Json{{"code", code}, {"message", message}, {"severity", severity}};
}

// A stopped session as the graph reports it with NodeFailure::in_result.
Json session(const std::string& error, Json payload, const std::optional<std::string>& template_id = std::nullopt) {
  // The input carries a template id only when one is given; that id decides the World Bible
  // wording in the cases below.
  Json input{{"project_id", "p"}, {"project_path", "/p"}, {"thread_id", "t"}, {"user_message", "x"}};
  if (template_id) input["consult_template_id"] = *template_id;
  // The stopped session has ok false, the node's error text, and a state holding the input and the
  // worker payload the sentence is read from.
  return Json{{"ok", false}, {"error", error}, {"state", {{"session_input", input}, {"worker_payload", std::move(payload)}}}};
}

// Payload of a turn stopped before the model ran: the prompt harness report sits under the
// precompile entry.
Json prompt_blocked(Json issues) {
  return Json{{"promptHarnessBlocked", true},
              {"consultGraphPrecompile", {{"promptHarness", {{"ok", false}, {"issues", std::move(issues)}}}}}};
}

// Payload of a turn stopped on the model's answer: the response harness report sits beside the
// blocked flag.
Json response_blocked(Json issues) {
  return Json{{"responseHarnessBlocked", true}, {"consultGraphResponseHarness", {{"ok", false}, {"issues", std::move(issues)}}}};
}

TEST(TurnFailureText, EveryStopReadsAsASentence) {
  const Json no_chapters = Json::array({issue("chat.attach.no_chapters", "This consult needs attached chapters.")});
  Json withdrawn = response_blocked(Json::array({issue("chat.response.empty", "Assistant response is empty.")}));
  // A round in which the tools were withdrawn, combined with the empty-response issue, produces
  // the "kept asking to read" sentence.
  withdrawn["consultToolsWithdrawnRound"] = 6;
  Json withdrawn_attached = session("consult response harness blocked", withdrawn);
  // With a chapter attached the advice changes; an empty chapter list reads the same as no list.
  withdrawn_attached["state"]["session_input"]["context_chapter_ids"] = Json::array({"c1"});
  Json withdrawn_none_listed = session("consult response harness blocked", withdrawn);
  withdrawn_none_listed["state"]["session_input"]["context_chapter_ids"] = Json::array();
  struct Case {
    const char* name;
    Json session;
    std::string text;
  };
  // The id " world.proposal " has spaces around it and still maps to the proposal wording. An
  // issue with no severity counts as blocking, and warnings alone return the node's error text
  // unchanged.
  const Case cases[] = {
      {"a World Bible proposal without a chapter",
       session("consult prompt harness blocked", prompt_blocked(no_chapters), " world.proposal "),
       "Attach a chapter with @ for a World Bible proposal."},
      {"a World Bible patch without a chapter",
       session("consult prompt harness blocked", prompt_blocked(no_chapters), "world.patch_entries"),
       "Attach a chapter with @ for a World Bible patch."},
      {"another skill without a chapter", session("consult prompt harness blocked", prompt_blocked(no_chapters)),
       "Attach a chapter with @ for this skill."},
      {"the model kept asking to read", session("consult response harness blocked", withdrawn),
       "The Assistant kept asking to read more of the project and gave no answer. Ask about one chapter at a time, or "
       "attach the chapter you mean with @."},
      {"an empty list of chapters is none", withdrawn_none_listed,
       "The Assistant kept asking to read more of the project and gave no answer. Ask about one chapter at a time, or "
       "attach the chapter you mean with @."},
      {"the model kept asking to read with a chapter attached", withdrawn_attached,
       "The Assistant kept asking to read more of the project and gave no answer. Ask about one passage of the "
       "attached chapter at a time, or word the question more narrowly."},
      {"an empty answer",
       session("consult response harness blocked",
               response_blocked(Json::array({issue("chat.response.empty", "Assistant response is empty.")}))),
       "The model sent back an empty answer. Send the question again, or word it another way."},
      {"a check whose message is a sentence keeps it",
       session("consult response harness blocked",
               response_blocked(Json::array({issue("chat.response.false_persist", "Assistant claimed project files were updated.")}))),
       "Assistant claimed project files were updated."},
      {"an issue without a severity blocks",
       session("consult prompt harness blocked",
               prompt_blocked(Json::array({Json{{"code", "chat.prompt.empty_user"}, {"message", "User message is empty."}}}))),
       "Type a question, or pick a skill with /, before sending."},
      {"warnings alone leave the node's text",
       session("consult prompt harness blocked",
               prompt_blocked(Json::array({issue("chat.attach.not_found", "Could not resolve 9.", "warning")}))),
       "consult prompt harness blocked"},
  };
  // Each failing case is reported with its own name.
  for (const Case& c : cases) EXPECT_EQ(blocked_turn_text(c.session), c.text) << c.name;
}

TEST(TurnFailureText, TheReportsTravelForTheirCodes) {
  const Json issues = Json::array({issue("chat.response.empty", "Assistant response is empty.")});
  // A response-side stop reports only the response harness; the prompt slot is null and the issues
  // pass through as given.
  const Json reports = blocked_turn_reports(session("consult response harness blocked", response_blocked(issues)));
  EXPECT_EQ(reports["promptHarness"], nullptr);
  EXPECT_EQ(reports["responseHarness"]["issues"], issues);
}

}  // namespace turn_failure_text_test
}  // namespace talmosk::chat
