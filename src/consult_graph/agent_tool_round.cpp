/*
 * Runs one round of the read-tool calls a consult model asked for, writes their results into the
 * provider tool envelope and adds a user message that pushes the model to answer.
 * run_agent_tool_round takes the calls from the payload's consult_tool_round. It defers optional
 * reads on small context windows once the running character total reaches a soft cap, and sends
 * the remaining calls as one batch through run_consult_read_batch. It then rebuilds one record per
 * call in the original call order. withdraw_consult_tools is the closing path: it answers the
 * leftover calls with a withdrawn result, empties the tool definitions and adds a closing message.
 * Both paths store the edited envelope back on the payload, and each marked message is added at
 * most once.
 */
#include <array>
#include <cmath>
#include <limits>

#include "consult_graph/node_bodies.hpp"
#include "consult_graph/services.hpp"

namespace talmosk::consult_graph {

using core::Json;

namespace {

// Read tools that are never deferred, whatever the budget.
constexpr std::array<std::string_view, 5> kCoreReadTools{"read_chapter", "read_glossary_slice", "read_memory_summary",
                                                         "read_style_section", "read_world_entries"};
// Context size in tokens at or below which optional reads may be deferred; an unknown, zero or
// larger window never defers.
constexpr std::uint32_t kSmallContextWindowTokens = 8192;
// The marker lets append_marked_message add the nudge once, however many tool rounds follow.
constexpr std::string_view kNudgeMarker = "[read_tool_discovery_nudge]";

// Floors a ratio-scaled budget into a u64: NaN and values at or below zero give 0, and values at
// or above 2^64 saturate to the maximum. For example, 100000 * 0.85 = 85000.0 gives 85000.
std::uint64_t saturating_floor_to_u64(double value) {
  if (std::isnan(value) || value <= 0) return 0;
  const double floored = std::floor(value);
  // 2^64 is exactly representable as a double, and casting any value at or above it to uint64 is
  // undefined behaviour, so such values saturate here instead.
  if (floored >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(floored);
}

// Yields a JSON integer that is zero or more; null, floats, strings and negatives give nullopt,
// which callers treat as 0.
std::optional<std::uint64_t> non_negative_integer(const Json* value) {
  if (value == nullptr || !value->is_number_integer()) return std::nullopt;
  // Unsigned values are read as u64 first, so numbers above the int64 range never pass through the
  // signed read.
  if (value->is_number_unsigned()) return value->get<std::uint64_t>();
  const auto number = value->get<std::int64_t>();
  if (number < 0) return std::nullopt;
  return static_cast<std::uint64_t>(number);
}

// The call's own string `id` when present; otherwise the run id, ":tool:" and the position, e.g.
// "<run_id>:tool:2" for the third call of the list passed in.
std::string tool_result_call_id(const Json& call, const std::string& run_id, std::size_t position) {
  if (auto id = core::string_at(call, "id")) return *id;
  return run_id + ":tool:" + std::to_string(position);
}

// One envelope result from a call and its execution record. A record without `name` falls back to
// the call's name, a missing `ok` becomes false and a missing `text` becomes empty content.
Json tool_result(const Json& call, const Json& record, const std::string& run_id, std::size_t position) {
  const Json* name = core::find_key(record, "name");
  const Json* ok = core::find_key(record, "ok");
  const Json* text = core::find_key(record, "text");
  return Json{{"callId", tool_result_call_id(call, run_id, position)},
              {"name", name != nullptr ? *name : Json(core::string_at(call, "name").value_or(""))},
              {"ok", ok != nullptr ? *ok : Json(false)},
              {"content", text != nullptr ? *text : Json("")}};
}

// Strict proposal turns are told to reply with fenced JSON proposal blocks; other turns are told
// to give the final consult answer.
std::string nudge_text(bool strict_proposal_json) {
  return std::string(kNudgeMarker) +
         "\nRead-tool discovery results are available in the native tool envelope.\n" +
         (strict_proposal_json ? "Use that evidence now and reply with fenced ```json proposal block(s) only.\n"
                                 "No more discovery calls unless a required section is still missing."
                               : "Use that evidence now and reply with the final consult answer.\n"
                                 "Do not call more tools unless required evidence is still missing.");
}

// The envelope a tool round answers into: the last provider output's, else
// the working set's, else the precompiled turn's.
std::optional<Json> round_envelope(const ConsultWorkerPayload& payload) {
  if (payload.last_provider_output) {
    if (const Json* envelope = core::find_key(*payload.last_provider_output, "providerToolEnvelope")) return *envelope;
  }
  // The envelope is returned as a copy; callers edit it and write it back to
  // payload.provider_tool_envelope. An envelope in the last provider output therefore replaces the
  // stored one from then on.
  if (payload.provider_tool_envelope) return payload.provider_tool_envelope;
  if (payload.consult_graph_precompile) {
    if (const Json* envelope = core::find_key(*payload.consult_graph_precompile, "providerToolEnvelope")) return *envelope;
  }
  return std::nullopt;
}

// This marker keeps the closing message from being appended twice to the precompiled messages.
constexpr std::string_view kClosingMarker = "[read_limit_reached]";

// Wording for the round after tools are withdrawn: strict turns must reply with proposal blocks,
// others answer from the evidence or name what the writer should attach.
std::string closing_text(bool strict_proposal_json) {
  return std::string(kClosingMarker) + "\nThis turn has used all of its tool rounds; no more tools are available.\n" +
         (strict_proposal_json
              ? "Reply now with fenced ```json proposal block(s) built from the evidence above."
              : "Answer the writer now from the evidence above. If it is not enough, say which chapter or section "
                "they should attach with @.");
}

// True only when turnPlan.skillOutput.strictProposalJson is the JSON boolean true; any missing
// level or a non-boolean value counts as not strict.
bool strict_proposal_turn(const Json& precompile) {
  const Json* plan = core::find_key(precompile, "turnPlan");
  const Json* skill = plan != nullptr ? core::find_key(*plan, "skillOutput") : nullptr;
  return skill != nullptr && core::bool_at(*skill, "strictProposalJson") == true;
}

// Appends `text` as a user message to the precompiled messages unless one
// already carries `marker`.
void append_marked_message(ConsultWorkerPayload& payload, std::string_view marker, std::string text) {
  // Creates an empty precompile so the message has somewhere to go.
  if (!payload.consult_graph_precompile) payload.consult_graph_precompile = Json::object();
  Json& precompile = *payload.consult_graph_precompile;
  // A precompile that exists but is not an object, or a non-array `messages`, leaves everything
  // unchanged and adds no message.
  if (!precompile.is_object()) return;
  if (!precompile.contains("messages")) precompile["messages"] = Json::array();
  Json& messages = precompile["messages"];
  if (!messages.is_array()) return;
  // Any existing message whose string content contains the marker stops the append; messages
  // without string content are skipped.
  for (const Json& message : messages) {
    const auto content = core::string_at(message, "content");
    if (content && content->find(marker) != std::string::npos) return;
  }
  messages.push_back(Json{{"role", "user"}, {"content", std::move(text)}});
}

}  // namespace

// Answers every unanswered call with a failed result carrying kToolsWithdrawnResult, after any
// earlier results, and empties `definitions` so the next provider round is offered no tools.
// Fallback call ids count positions within `unanswered`. Recording consult_tools_withdrawn_round
// makes after_provider_output send the session back to await_consult_provider for one more round,
// and process_provider_output only withdraws while it is unset.
void withdraw_consult_tools(ConsultGraphState& state, const std::vector<Json>& unanswered) {
  ConsultWorkerPayload& payload = ensure_worker_payload(state);
  if (auto envelope = round_envelope(payload)) {
    if (envelope->is_object()) {
      Json results = Json::array();
      if (const Json* earlier = core::find_key(*envelope, "results"); earlier != nullptr && earlier->is_array()) {
        results = *earlier;
      }
      for (std::size_t i = 0; i < unanswered.size(); ++i) {
        const Json& call = unanswered[i];
        results.push_back(Json{{"callId", tool_result_call_id(call, state.run_id, i)},
                               {"name", core::string_at(call, "name").value_or("")},
                               {"ok", false},
                               {"content", kToolsWithdrawnResult}});
      }
      (*envelope)["results"] = std::move(results);
      (*envelope)["definitions"] = Json::array();
    }
    // The envelope is stored even when it is not an object, in which case it is stored unedited.
    payload.provider_tool_envelope = std::move(*envelope);
  }
  const bool strict = payload.consult_graph_precompile && strict_proposal_turn(*payload.consult_graph_precompile);
  // The closing message goes into the precompiled messages, which make_provider_request sends in
  // the next provider round.
  append_marked_message(payload, kClosingMarker, closing_text(strict));
  payload.consult_tools_withdrawn_round = state.provider_round;
}

// False when the window is unknown, zero or above 8192 tokens, and false for any of the five core
// read tools. Otherwise it defers once total_tool_chars reaches floor(max_total_tool_chars *
// soft_cap_ratio). For example, with max 100000 and ratio 0.5 the threshold is 50000: a total of
// 50000 defers and 49999 does not.
bool should_defer_optional_read_tool(std::string_view tool_name, std::uint64_t total_tool_chars,
                                     std::uint64_t max_total_tool_chars, std::optional<std::uint32_t> context_window,
                                     double soft_cap_ratio) {
  if (!context_window || *context_window == 0 || *context_window > kSmallContextWindowTokens) return false;
  for (std::string_view core_tool : kCoreReadTools) {
    if (tool_name == core_tool) return false;
  }
  const std::uint64_t threshold = saturating_floor_to_u64(static_cast<double>(max_total_tool_chars) * soft_cap_ratio);
  // A threshold of 0, from a ratio at or below zero or NaN, defers every optional read on a small
  // window.
  return total_tool_chars >= threshold;
}

Json deferred_tool_execution(std::string_view tool_name) {
  return Json{{"name", tool_name},
              {"ok", true},
              {"charCount", 0},
              {"included", false},
              {"droppedReason", "budget_deferred"},
              {"text", "[Skipped " + std::string(tool_name) +
                           " \xE2\x80\x94 token budget tight; answer from partial context.]"},
              {"truncated", false}};
}

// Needs session_input because run_consult_read_batch dereferences it.
core::Result<void> run_agent_tool_round(ConsultGraphState& state) {
  if (!state.session_input) return core::fail("consult agent_tool_round missing session_input");
  // Works on a copy of the payload that is written back to the state only at the end, after every
  // record and message is in place.
  ConsultWorkerPayload payload = state.worker_payload.value_or(ConsultWorkerPayload{});
  Json calls = Json::array();
  if (payload.consult_tool_round) {
    if (const Json* listed = core::find_key(*payload.consult_tool_round, "calls"); listed != nullptr && listed->is_array()) {
      calls = *listed;
    }
  }
  // Comes from the precompile's context manifest, then the probed settings value, then the
  // default.
  const std::uint32_t window = resolve_consult_context_window(state);
  // Every deferral in this round is judged against the total from before the round, so calls in
  // the same round cannot push each other over the cap.
  const std::uint64_t total_before = payload.consult_total_tool_chars.value_or(0);

  // Maps each call to its index in `batch`, so results can be put back in the original call order.
  std::vector<std::optional<std::size_t>> batch_position;  // per call; none when deferred
  Json batch = Json::array();
  for (const Json& call : calls) {
    // A call without a name is checked as "", which is never a core tool, so it can be deferred.
    const std::string name = core::string_at(call, "name").value_or("");
    if (should_defer_optional_read_tool(name, total_before, kConsultToolCharBudget, window, kConsultToolSoftCapRatio)) {
      batch_position.push_back(std::nullopt);
    } else {
      batch_position.push_back(batch.size());
      batch.push_back(call);
    }
  }

  Json executions = Json::array();
  if (!batch.empty()) {
    // The read batch is called at most once per round, and only when at least one call was kept.
    const Json reply = run_consult_read_batch(state, batch);
    if (const Json* listed = core::find_key(reply, "executions"); listed != nullptr && listed->is_array()) {
      executions = *listed;
    }
  }

  std::uint64_t total = total_before;
  Json records = Json::array();
  for (std::size_t i = 0; i < calls.size(); ++i) {
    // A kept call with no matching entry in the reply's `executions` gets the deferred record too,
    // so `records` always has one entry per call.
    Json record = batch_position[i] && *batch_position[i] < executions.size()
                      ? executions[*batch_position[i]]
                      : deferred_tool_execution(core::string_at(calls[i], "name").value_or(""));
    // Adds charCount unless `included` is exactly false; a missing or negative count adds 0. For
    // example, a read of 1200 chars and a deferred read raise the total by 1200.
    if (core::bool_at(record, "included") != false) total += non_negative_integer(core::find_key(record, "charCount")).value_or(0);
    records.push_back(std::move(record));
  }

  if (auto envelope = round_envelope(payload)) {
    if (envelope->is_object()) {
      Json results = Json::array();
      if (const Json* earlier = core::find_key(*envelope, "results"); earlier != nullptr && earlier->is_array()) {
        results = *earlier;
      }
      // The fallback ids here count positions in `calls`, matching the order of `records`.
      for (std::size_t i = 0; i < calls.size(); ++i) results.push_back(tool_result(calls[i], records[i], state.run_id, i));
      (*envelope)["results"] = std::move(results);
    }
    payload.provider_tool_envelope = std::move(*envelope);
  }

  // consult_tool_executions grows across rounds. consult_tool_round holds only this round's calls
  // and records, and after_tool_round reads its calls to choose the next node.
  for (const Json& record : records) payload.consult_tool_executions.push_back(record);
  payload.consult_tool_round = Json{{"calls", calls}, {"executions", records}};
  payload.consult_total_tool_chars = total;
  // The nudge is added only in the first round that reaches this line; later rounds find the
  // marker already present.
  append_marked_message(payload, kNudgeMarker,
                        nudge_text(payload.consult_graph_precompile && strict_proposal_turn(*payload.consult_graph_precompile)));

  state.worker_payload = std::move(payload);
  // The loop budget check runs on the stored state, and its outcome is the node's outcome.
  return current_consult_graph_services().apply_loop_budget(state);
}

}  // namespace talmosk::consult_graph
