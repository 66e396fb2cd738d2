// What a finished chat turn leaves behind: the reply text to show and store,
// the harness summary stored beside it, the record of a turn that ended
// without an answer, and the turn's run-trace row.
//
// All but the run-trace row are pure. record_chat_run_trace writes one run_traces row
// (replacing a row of the same run id) under the chat run contract
// ("chat-prompt-v1", "chat-harness-v2", "chat-policy-v1" unless the turn's
// own contract names others), then hands the record to developer telemetry,
// whose failure is only logged. Takes the AppDb lock per statement; call from
// the send command's task.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.hpp"
#include "core/result.hpp"
#include "db/app_db.hpp"

namespace talmosk::chat {

// `displayText` when it holds a non-white-space character (untrimmed), else
// `assistantText`, else "".
std::string chat_reply_display_text(const core::Json& result);

// {promptHarness, responseHarness (copies or null), partial true when
// aborted, proposalCapture when the result has it, strictProposalDisplay true
// when the result's is true}.
core::Json summarize_chat_harness(const core::Json& result, bool aborted);

// The harness of a turn that ended without an answer marks its stored row
// with "outcome": kNoAnswerOutcome. Such a row keeps the sentence saying why
// in its content, so the thread shows it after a restart; it is never part of
// the history a model is shown.
inline constexpr std::string_view kNoAnswerOutcome = "no_answer";

// summarize_chat_harness(result, false) with "outcome": kNoAnswerOutcome and
// "retry": `retry` (what the turn carried besides its question, so the same
// question can be sent again).
core::Json no_answer_harness(const core::Json& result, core::Json retry);

// Whether a stored chat message is the record of a turn without an answer.
bool is_no_answer_record(const core::Json& message);

// The run record of the turn, as stored. `settings` are the turn's provider
// settings (only their model fields are read, and none of their secrets goes
// into the record).
core::Json build_chat_run_record(db::AppDb& db, std::string_view project_id, const core::Json& settings,
                                 const core::Json& result, std::string_view status, std::string_view created_at,
                                 std::optional<std::int64_t> duration_ms);

// Stores build_chat_run_record's record; fails only with the store's text.
core::Result<void> record_chat_run_trace(db::AppDb& db, std::string_view project_id, const core::Json& settings,
                                         const core::Json& result, std::string_view status,
                                         std::string_view created_at, std::optional<std::int64_t> duration_ms);

}  // namespace talmosk::chat
