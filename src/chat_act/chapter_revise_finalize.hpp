// The chapter revise finalize: once the model's reply to a context revise
// has come back, it captures the revised chapter (or builds a reprompt round
// when the reply holds no block), has the revision reviewed by the output
// harness, saves it as a chapter proposal in the proposals inbox and records
// the outcome (the `act` block and "act" milestones of the trace) in the
// session's design-goal state, a plain JSON document read key by key with
// defaults.
//
// Reads go through the path guard (chapters, project documents) and the
// pending proposal store; the one write is the proposal row. The request's
// `settings` go to the review only. Runs on the caller's thread; no lock of
// its own.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/json.hpp"
#include "core/result.hpp"
#include "db/app_db.hpp"

namespace talmosk::chat_act {

struct ChatActFinalizeOutcome {
  enum class Kind { done, reprompt };
  Kind kind = Kind::done;
  core::Json state;                         // the updated design-goal state
  std::optional<core::Json> act_compile{};  // reprompt: the next provider round's compile
};

// The entry the output step calls (always with `no_reprompt` false): the
// revise check, then finalize_chapter_revise with a copy of the request.
// Errors: "Design session is not awaiting chat act finalize." and those of
// finalize_chapter_revise.
core::Result<ChatActFinalizeOutcome> finalize_chat_act(db::AppDb& db, core::Json state,
                                                       const core::Json& provider_output, bool no_reprompt,
                                                       const std::optional<core::Json>& prior_compile);

// The body. Errors: "chat act request missing <key>.", "chat act request
// missing settings.", "No target chapters for context revise.", "Context
// revise cancelled.", the chapter load's text, "Chat act reprompt missing
// compile messages.", the review's and the save's texts.
core::Result<ChatActFinalizeOutcome> finalize_chapter_revise(db::AppDb& db, core::Json state,
                                                             const core::Json& provider_output, bool no_reprompt,
                                                             const std::optional<core::Json>& prior_compile,
                                                             core::Json request);

// The required string `key` of the request, trimmed; "chat act request
// missing <key>." when it is absent, not a string or blank.
core::Result<std::string> require_chat_act_request_text(const core::Json& request, std::string_view key);

// Appends {nodeId "act", status, detail (left out when none)} to
// `trace.nodeMilestones`, creating `trace` with an empty list when the state
// has none; a `trace` of another shape is left as it is.
core::Json write_chat_act_milestone(core::Json state, std::string_view status,
                                    std::optional<std::string_view> detail = std::nullopt);

// The text a revision starts from: the chapter row's translation, trimmed,
// when not blank; else the trimmed suggested text of the project's newest
// waiting chapter proposal for the chapter (greatest `createdAt`); else "".
// A listing error counts as no proposal. Never fails.
std::string resolve_revise_base_text(db::AppDb& db, std::string_view project_id, const core::Json& chapter_row);

// The chapter's 1-based position among the project's chapters; 1 when the
// chapters cannot be loaded or the id is not among them.
std::uint64_t find_chapter_number(std::string_view project_path, std::string_view chapter_id);

}  // namespace talmosk::chat_act
