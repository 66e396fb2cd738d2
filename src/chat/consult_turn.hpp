// One chat turn with the Literary Assistant run in process: the compiled
// turn's first provider round streamed to the page, then the consult graph
// resumed with each provider output, answering its further provider rounds
// and its one structured-output retry, until the graph finishes, a round
// fails, the user stops the reply or the round limit is reached.
//
// The graph itself is reached through the consult session port
// (consult_session_port.hpp). Every delta the turn streams is relayed as a
// "chat-stream-chunk" event, and all of them have been emitted before a
// result object is returned. A failed provider round is a result object
// (`ok` false, `error`, `runId`, ...), never an error text, and so is a check
// that stops the session after a round (`blocked` true, `error` a sentence
// for the writer, the checks' reports: turn_failure_text.hpp); error texts
// are kept for faults of the turn's own steps (compile, keys, the graph).
//
// Runs synchronously on the caller's thread (a task thread: provider calls
// block); it holds no lock across a provider call. The abort flag may be
// null; when it is set the turn stops before its next call or resume, its
// running call ends aborted, and the answer keeps the content streamed so
// far.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "core/result.hpp"
#include "db/app_db.hpp"
#include "provider/client/http_client.hpp"
#include "provider/client/provider_request.hpp"
#include "provider/wire/stream_delta.hpp"

namespace talmosk::chat {

// Resumes after the first provider round; a graph still asking for rounds
// after this many gets "Consult graph exceeded provider round limit.".
inline constexpr std::uint32_t kConsultTurnResumeLimit = 8;
inline constexpr std::string_view kReasoningSeparator = "\n\n---\n\n";

// The turn. `document` is the chat-turn document of the send command
// (consultGraphPrecompile, consultGraphState, settings, and the turn's
// inputs for the compile fallback).
core::Result<core::Json> run_consult_graph_turn(core::Json document, db::AppDb& db,
                                                const provider::AbortFlag& abort = nullptr);

// The compile fallback: projectId, projectPath, threadId and userMessage
// must be strings ("<key> is required"); the rest is copied into the start
// input; the run id is the document's `runId` or "consult-provider-compile".
core::Result<core::Json> run_consult_provider_compile(const core::Json& document);

// The next provider round's messages: pending_consult_provider's
// provider_round_messages, else the worker payload's precompile `messages`,
// else [].
core::Json read_consult_round_messages(const core::Json& state);

// The next round's tool envelope from the pending continuation, else the
// worker payload; nothing when absent or unreadable (no version check).
std::optional<provider::ProviderToolEnvelope> read_consult_round_tool_envelope(const core::Json& state);

// A copy of the worker payload's consultGraphResult, else its
// consultGraphFinalize, else nothing.
std::optional<core::Json> read_consult_final_result(const core::Json& state);

// Appends the reply's reasoning summary, trimmed, unless it is empty or
// equals the last part.
void push_reasoning_summary_part(std::vector<std::string>& parts, const provider::ProviderReply& reply);

// Sends kReasoningSeparator on the reasoning channel when `enabled` and a
// sink exists.
void send_reasoning_separator(const std::optional<provider::StreamDeltaSender>& sink, bool enabled);

// Sets `reasoningSummary` of an object result to the non-blank parts joined
// by kReasoningSeparator; otherwise leaves the result alone.
void store_reasoning_summary(core::Json& result, const std::vector<std::string>& parts);

}  // namespace talmosk::chat
