// What the writer reads when a consult turn stops in one of its checks
// rather than with an answer: a sentence saying what went wrong and what to
// try, never only the check's internal code ("consult prompt harness
// blocked", "chat.response.empty"). The codes travel on in the turn's
// harness reports, where the page may show them in small print.
//
// Pure functions over the session result of the consult graph (with
// NodeFailure::in_result: `ok` false, `error` the node's text, `state`);
// safe from any thread.
#pragma once

#include <string>
#include <string_view>

#include "core/json.hpp"

namespace talmosk::chat {

// The sentence of a blocked consult, read from the session's state: the
// first blocking issue of the prompt check (before any call), else of the
// response check, else the node's own text. A missing chapter names the
// skill that needs one ("Attach a chapter with @ for a World Bible
// proposal."); an empty answer after the model's tools were taken away at the
// round limit says that it kept asking to read more, and advises attaching a
// chapter only when the turn carried none.
std::string blocked_turn_text(const core::Json& session);

// The stopped session's harness reports as the send result carries them:
// {"promptHarness", "responseHarness"}, each the report or null.
core::Json blocked_turn_reports(const core::Json& session);

}  // namespace talmosk::chat
