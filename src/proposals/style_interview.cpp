/*
 * Runs the three-question style interview held in process memory. Start stores an empty session
 * under a fresh UUID and returns the first question. Each answer must name the session's active
 * question, and it advances that question. The last answer turns the collected answers into style
 * proposals and deletes the session. The apply command folds proposals one by one into a Style
 * Bible through apply_style_patch_to_bible. All sessions share one store guarded by one mutex.
 */
#include "proposals/style_interview.hpp"

#include <algorithm>
#include <cstddef>
#include <mutex>
#include <optional>
#include <utility>

#include "core/result.hpp"
#include "core/unicode.hpp"
#include "core/uuid.hpp"
#include "proposals/commands.hpp"
#include "proposals/style_proposal_patch.hpp"

namespace talmosk::proposals {
namespace {

using core::Json;

// One interview in progress: the answers keyed by question id, plus the index into
// style_interview_questions() of the next question to answer.
struct StyleInterviewSession {
  std::map<std::string, std::string, std::less<>> answers;
  std::size_t active = 0;  // the row of the question awaiting its answer
};

// Every session of the process; the mutex is held from a look-up until the
// session is written back or removed.
struct StyleInterviewSessionStore {
  std::mutex mutex;
  std::map<std::string, StyleInterviewSession, std::less<>> sessions;
};

StyleInterviewSessionStore& session_store() {
  // A function-local static, built on first use and shared by every call in the process.
  static StyleInterviewSessionStore store;
  return store;
}

// Trims each LF-separated line and joins the non-blank ones with single LFs; for example " a \n\n
// b" gives "a\nb". Unlike split_style_rule_lines, it keeps leading dashes and bullets.
std::string joined_lines(std::string_view text) {
  std::string joined;
  std::size_t start = 0;
  // After a trailing LF, start equals the size. The empty last line is then read and dropped, and
  // the end == size test stops the loop. Empty text gives "".
  while (start <= text.size()) {
    const std::size_t end = std::min(text.find('\n', start), text.size());
    const std::string_view line = core::trim_white_space(text.substr(start, end - start));
    if (!line.empty()) {
      if (!joined.empty()) joined += '\n';
      joined += line;
    }
    if (end == text.size()) break;
    start = end + 1;
  }
  return joined;
}

}  // namespace

const std::vector<StyleInterviewQuestion>& style_interview_questions() {
  static const std::vector<StyleInterviewQuestion> questions{
      {"tone_register", "What tone and register should translations use?", "toneRegister", "text",
       "e.g. warm literary past tense, close third person"},
      {"dialogue_rules", "How should dialogue be handled?", "dialogueRules", "lines",
       "One habit per line - em dashes, tag frequency, dialect policy"},
      {"do_not_rules", "Any hard constraints the model must never break?", "doNotRules", "lines",
       "One rule per line - honorifics, term spellings, taboo shifts"},
  };
  return questions;
}

Json build_style_interview_question(const StyleInterviewQuestion& question) {
  return Json{{"id", question.id},
              {"prompt", question.prompt},
              {"field", question.field},
              {"kind", question.kind},
              {"hint", question.hint}};
}

Json build_style_interview_proposals(const std::map<std::string, std::string, std::less<>>& answers) {
  Json proposals = Json::array();
  for (const StyleInterviewQuestion& question : style_interview_questions()) {
    const auto answer = answers.find(question.id);
    // Walking the questions rather than the map keeps the proposals in question order and leaves
    // out unanswered questions.
    if (answer == answers.end()) continue;
    const std::string_view trimmed = core::trim_white_space(answer->second);
    const std::string text = question.kind == "lines" ? joined_lines(trimmed) : std::string(trimmed);
    if (text.empty()) continue;
    // No applyMode is set, so normalising treats these proposals as "append" and list sections
    // gain lines instead of being replaced.
    proposals.push_back(Json{{"field", question.field},
                             {"suggestedText", text},
                             {"rationale", "Style interview - " + std::string(question.prompt)}});
  }
  return proposals;
}

core::Result<Json> style_interview_start_command() {
  auto id = core::try_new_uuid_v4();
  // A UUID failure returns before any session is created.
  if (!id) return core::fail(id.error());
  StyleInterviewSessionStore& store = session_store();
  {
    std::lock_guard hold(store.mutex);
    store.sessions[*id] = StyleInterviewSession{};
  }
  return Json{{"success", true},
              {"sessionId", *id},
              {"question", build_style_interview_question(style_interview_questions().front())}};
}

core::Result<Json> style_interview_answer_command(std::string_view session_id, std::string_view question_id,
                                                  std::string_view answer) {
  const std::vector<StyleInterviewQuestion>& questions = style_interview_questions();
  StyleInterviewSessionStore& store = session_store();
  // The lock is held across the check, the write and the advance, so two answers to one session
  // cannot both pass the active-question test.
  std::lock_guard hold(store.mutex);
  const auto found = store.sessions.find(session_id);
  if (found == store.sessions.end()) return core::fail("Style interview session expired or unknown.");
  StyleInterviewSession& session = found->second;
  // While a session exists, active stays below the question count, because reaching the count
  // erases the session. A repeated or out-of-order id fails and leaves the session unchanged.
  if (question_id != questions[session.active].id) {
    return core::fail("Style interview answer does not match the active question.");
  }
  session.answers[std::string(question_id)] = std::string(answer);
  session.active += 1;
  // After the third answer active reaches 3, the proposals are built and the session is erased. A
  // later answer with this id then gets the unknown-session error.
  if (session.active >= questions.size()) {
    Json proposals = build_style_interview_proposals(session.answers);
    store.sessions.erase(found);
    return Json{{"success", true}, {"complete", true}, {"proposals", std::move(proposals)}};
  }
  return Json{{"success", true},
              {"complete", false},
              {"question", build_style_interview_question(questions[session.active])}};
}

core::Result<Json> style_interview_apply_command(const Json& style_bible, const Json& proposals) {
  if (!proposals.is_array()) return core::fail("Style interview proposals must be an array.");
  // Each proposal is applied to the result of the previous one. The first failure returns its
  // error and discards the partial document; style_bible itself is never modified.
  Json document = style_bible;
  for (const Json& proposal : proposals) {
    auto applied = apply_style_patch_to_bible(document, proposal);
    if (!applied) return core::fail(applied.error());
    document = std::move(*applied);
  }
  return Json{{"success", true}, {"styleBible", std::move(document)}};
}

}  // namespace talmosk::proposals
