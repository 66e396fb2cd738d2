/*
 * Turns a stopped consult session into one sentence for the writer. The session JSON is walked by
 * key path. state.worker_payload holds the prompt check's report under
 * consultGraphPrecompile.promptHarness. It holds the response check's report either directly as
 * consultGraphResponseHarness or under consultGraphResult.responseHarness. Each report's issues,
 * then its warnings, are split by consult_graph's verdict rule, and the first blocking entry is
 * mapped to a sentence through fixed tables. A missing chapter and an empty answer after tools
 * were withdrawn get sentences of their own, and the node's error text is the last resort.
 */
#include "chat/turn_failure_text.hpp"

#include <array>
#include <optional>
#include <utility>
#include <vector>

#include "consult_graph/harness_verdict.hpp"
#include "core/unicode.hpp"

namespace talmosk::chat {
namespace {

using core::Json;

// The shared head of the skill-specific and the generic missing-chapter sentences.
constexpr std::string_view kAttachHead = "Attach a chapter with @ for ";

// The skills that cannot run without a chapter, as a sentence names them.
constexpr std::array<std::pair<std::string_view, std::string_view>, 4> kChapterSkills{{
    {"world.proposal", "a World Bible proposal"},
    {"world.patch_entries", "a World Bible patch"},
    {"chapter.context_revise", "a context revise"},
    {"source-meaning", "a source meaning check"},
}};

// Sentences of the checks' own codes; a code not listed keeps its message.
constexpr std::array<std::pair<std::string_view, std::string_view>, 4> kCodeSentences{{
    {"chat.prompt.empty_user", "Type a question, or pick a skill with /, before sending."},
    {"chat.prompt.context_pressure",
     "This turn carries more project text than one request can hold. Attach fewer chapters, or ask about one "
     "section at a time."},
    {"chat.prompt.empty", "The Assistant's instructions for this project came out empty. Reopen the project and try again."},
    {"chat.response.empty", "The model sent back an empty answer. Send the question again, or word it another way."},
}};

constexpr std::string_view kKeptAskingToRead =
    "The Assistant kept asking to read more of the project and gave no answer. ";
// The advice after it: attaching a chapter helps only a question that had none.
constexpr std::string_view kAttachAdvice = "Ask about one chapter at a time, or attach the chapter you mean with @.";
constexpr std::string_view kNarrowAdvice =
    "Ask about one passage of the attached chapter at a time, or word the question more narrowly.";

// A null value at any step counts as missing, so callers never receive a pointer to JSON null. For
// example, state.worker_payload set to null gives nullptr.
const Json* path_at(const Json& value, std::initializer_list<std::string_view> keys) {
  const Json* at = &value;
  for (const std::string_view key : keys) {
    at = core::find_key(*at, key);
    if (at == nullptr || at->is_null()) return nullptr;
  }
  return at;
}

const Json* payload_of(const Json& session) { return path_at(session, {"state", "worker_payload"}); }

const Json* prompt_report(const Json& session) {
  const Json* payload = payload_of(session);
  return payload != nullptr ? path_at(*payload, {"consultGraphPrecompile", "promptHarness"}) : nullptr;
}

const Json* response_report(const Json& session) {
  const Json* payload = payload_of(session);
  if (payload == nullptr) return nullptr;
  // The top-level key takes precedence over the nested one.
  if (const Json* report = core::find_key(*payload, "consultGraphResponseHarness"); report && !report->is_null()) {
    return report;
  }
  return path_at(*payload, {"consultGraphResult", "responseHarness"});
}

// The first issue that blocks, by the one verdict rule of the graph.
std::optional<Json> first_blocking_issue(const Json* report) {
  if (report == nullptr) return std::nullopt;
  // The warnings list goes through the same split, so an entry there can still block. An issues
  // list with no blocker moves the search on to warnings.
  for (std::string_view list : {"issues", "warnings"}) {
    const Json* entries = core::find_key(*report, list);
    if (entries == nullptr) continue;
    std::vector<Json> blocking;
    std::vector<Json> warnings;
    consult_graph::split_harness_verdict_entries(*entries, blocking, warnings);
    if (!blocking.empty()) return blocking.front();
  }
  return std::nullopt;
}

std::string missing_chapter_text(const Json& session) {
  const Json* input = path_at(session, {"state", "session_input"});
  // A missing input or id reads as empty and gives the generic ending. For example, an id of "
  // world.proposal " trims to a match and gives "Attach a chapter with @ for a World Bible
  // proposal."
  const std::string id = core::trimmed_text(input ? core::string_at(*input, "consult_template_id").value_or("") : "");
  for (const auto& [skill, name] : kChapterSkills) {
    if (id == skill) return std::string(kAttachHead) + std::string(name) + ".";
  }
  return std::string(kAttachHead) + "this skill.";
}

bool non_empty_at(const Json* input, std::string_view key) {
  const Json* value = input != nullptr ? core::find_key(*input, key) : nullptr;
  if (value == nullptr || value->is_null()) return false;
  // An array or object counts only when non-empty. Any non-null scalar, even an empty string,
  // counts as present.
  return !(value->is_array() || value->is_object()) || !value->empty();
}

// Whether the turn carried a chapter: context chapters or an attachment.
bool chapter_attached(const Json& session) {
  const Json* input = path_at(session, {"state", "session_input"});
  return non_empty_at(input, "context_chapter_ids") || non_empty_at(input, "attachment");
}

std::string issue_text(const Json& issue, const Json& session, bool tools_withdrawn) {
  const std::string code = core::string_at(issue, "code").value_or("");
  if (code == "chat.attach.no_chapters") return missing_chapter_text(session);
  // Builds the "kept asking to read" sentence plus advice. Attaching is suggested only when the
  // turn carried no chapter; otherwise the advice is to narrow the question.
  if (code == "chat.response.empty" && tools_withdrawn) {
    return std::string(kKeptAskingToRead) + std::string(chapter_attached(session) ? kNarrowAdvice : kAttachAdvice);
  }
  for (const auto& [known, sentence] : kCodeSentences) {
    if (code == known) return std::string(sentence);
  }
  // An unlisted code keeps its trimmed message. A missing message gives an empty string, which the
  // caller skips.
  return core::trimmed_text(core::string_at(issue, "message").value_or(""));
}

}  // namespace

std::string blocked_turn_text(const Json& session) {
  const Json* payload = payload_of(session);
  // The key's presence alone marks the tools as withdrawn, whatever its value.
  const bool tools_withdrawn = payload != nullptr && core::find_key(*payload, "consultToolsWithdrawnRound") != nullptr;
  // The prompt report is checked before the response report. A blocking issue whose sentence comes
  // out empty does not end the search.
  for (const Json* report : {prompt_report(session), response_report(session)}) {
    if (auto issue = first_blocking_issue(report)) {
      if (std::string text = issue_text(*issue, session, tools_withdrawn); !text.empty()) return text;
    }
  }
  // Falls back to the session's "error" string, else a fixed sentence, so the result is never
  // empty unless "error" itself is empty.
  return core::string_at(session, "error").value_or("The Assistant could not finish this turn.");
}

Json blocked_turn_reports(const Json& session) {
  const Json* prompt = prompt_report(session);
  const Json* response = response_report(session);
  // Each report is copied whole, or null when the path is missing or null.
  return Json{{"promptHarness", prompt != nullptr ? *prompt : Json(nullptr)},
              {"responseHarness", response != nullptr ? *response : Json(nullptr)}};
}

}  // namespace talmosk::chat
