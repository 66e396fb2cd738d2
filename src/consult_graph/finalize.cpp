/*
 * Runs the three finalize phases of a consult turn, dispatched by name through
 * run_consult_finalize_phase after the loop budget is applied. structured_output_pass builds or
 * reuses the loop-finalize record from the last provider output and may set a pending
 * structured-output retry. response_harness and proposal_capture both need that record, so they
 * fail until a structured_output_pass has stored it. Each phase works on a copy of the worker
 * payload, records its result through record_consult_finalize_result and writes the copy back only
 * at the end, so a phase that fails leaves the state's payload unchanged. Blocking shows up in the
 * payload as response_harness_blocked, which these phases set and never clear.
 */
#include <array>

#include "chat_harness/harness_report.hpp"
#include "chat_harness/response.hpp"
#include "chat_harness/skill_output.hpp"
#include "chat_harness/structured_output_retry.hpp"
#include "consult_graph/harness_verdict.hpp"
#include "consult_graph/node_bodies.hpp"
#include "consult_graph/services.hpp"
#include "project_host/files/project_read_cache.hpp"

namespace talmosk::consult_graph {

using core::Json;

namespace {

// Appended to the message of every false-write issue that demote_false_write_issues turns into a
// warning.
constexpr std::string_view kDemotionSuffix =
    " Gated proposal JSON was captured; no project files are written until promote/compare.";
// Used as the message body when a demoted issue has no string message.
constexpr std::string_view kDemotionFallback = "Assistant phrasing implied a direct write.";

// A harness report with no issues; the default wherever no response harness report has been
// stored.
Json passing_report() {
  return Json{{"ok", true}, {"issues", Json::array()}, {"warnings", Json::array()}};
}

// A missing key, a non-array value and an empty array all give false.
bool non_empty_array_at(const Json& object, std::string_view key) {
  const Json* value = core::find_key(object, key);
  return value != nullptr && value->is_array() && !value->empty();
}

// The seven-key summary of the turn's final result.
Json finalize_summary(const ConsultGraphState& state, const Json& result) {
  // Each key is copied from the result or gets its default; runId falls back to the state's run
  // id.
  return Json{{"ok", core::copy_key_or(result, "ok", false)},
              {"blocked", core::copy_key_or(result, "blocked", false)},
              {"assistantText", core::copy_key_or(result, "assistantText", nullptr)},
              {"displayText", core::copy_key_or(result, "displayText", nullptr)},
              {"proposalCapture", core::copy_key_or(result, "proposalCapture", nullptr)},
              {"responseHarness", core::copy_key_or(result, "responseHarness", nullptr)},
              {"runId", core::copy_key_or(result, "runId", state.run_id)}};
}

// Turns the response check's false-write complaints into warnings when the
// reply's proposals were captured instead of written.
void demote_false_write_issues(const Json& loop_finalize, Json& report) {
  // Without a proposalCapture record nothing was captured, so the report stays as it is.
  const Json* capture = core::find_key(loop_finalize, "proposalCapture");
  if (capture == nullptr) return;
  // Any one of the four capture lists being non-empty counts as captured.
  const bool captured = non_empty_array_at(*capture, "style") || non_empty_array_at(*capture, "world") ||
                        non_empty_array_at(*capture, "metadata") || non_empty_array_at(*capture, "worldPatch");
  if (!captured || !report.is_object() || !non_empty_array_at(report, "issues")) return;
  // Existing warnings are kept only when they form an array; anything else is replaced by a fresh
  // array.
  Json warnings = core::find_key(report, "warnings") != nullptr && report["warnings"].is_array() ? report["warnings"]
                                                                                                 : Json::array();
  Json remaining = Json::array();
  // Each issue is taken by value so it can be rewritten. Only the two false-write codes move:
  // {code "chat.response.false_persist", message "Saved."} becomes a warning reading "Saved." plus
  // the suffix; every other issue stays an issue.
  for (Json issue : report["issues"]) {
    const auto code = core::string_at(issue, "code");
    if (code == "chat.response.false_persist" || code == "chat.response.false_proposal_mutation") {
      issue["severity"] = "warning";
      issue["message"] = core::string_at(issue, "message").value_or(std::string(kDemotionFallback)) +
                         std::string(kDemotionSuffix);
      warnings.push_back(std::move(issue));
    } else {
      remaining.push_back(std::move(issue));
    }
  }
  // ok is recomputed from the issues left, so a report whose only issues were false-write ones
  // turns ok, and response_harness then does not block.
  report["ok"] = remaining.empty();
  report["issues"] = std::move(remaining);
  report["warnings"] = std::move(warnings);
}

// Tells the writer that the answer stands on what the model had read when its
// tools were taken away at the round limit.
void note_read_limit(Json& report) {
  // A non-object report is left alone; missing or non-array warnings are replaced by an empty
  // array first.
  if (!report.is_object()) return;
  if (!report.contains("warnings") || !report["warnings"].is_array()) report["warnings"] = Json::array();
  report["warnings"].push_back(chat_harness::make_harness_issue(
      std::string(kReadLimitCode), "warning",
      "The Assistant asked to read more than one turn allows; this answer uses what it had read by then. Ask "
      "about one chapter at a time for a fuller answer."));
}

// The loop-finalize record built from the last provider output on the first
// run of the structured-output pass.
Json build_loop_finalize(const ConsultWorkerPayload& payload, const Json& output, const Json& precompile) {
  // A missing or non-string text gives empty assistant and display text.
  const std::string text = core::string_at(output, "text").value_or("");
  Json envelope = nullptr;
  // The tool envelope comes from the payload first, then the provider output, then the precompile
  // record, else null.
  if (payload.provider_tool_envelope) {
    envelope = *payload.provider_tool_envelope;
  } else if (const Json* from_output = core::find_key(output, "providerToolEnvelope")) {
    envelope = *from_output;
  } else if (const Json* from_precompile = core::find_key(precompile, "providerToolEnvelope")) {
    envelope = *from_precompile;
  }
  // Only integer counts that are zero or more are added: charCounts 1200, -5 and "300" give
  // usedChars 1200.
  std::int64_t used_chars = 0;
  for (const Json& execution : payload.consult_tool_executions) {
    const Json* count = core::find_key(execution, "charCount");
    if (count != nullptr && count->is_number_integer() && (count->is_number_unsigned() || count->get<std::int64_t>() >= 0)) {
      used_chars += count->get<std::int64_t>();
    }
  }
  const Json* metadata = core::find_key(output, "metadata");
  // The record starts with an empty tools list and zero dropped characters; finishReason is null
  // when the output has no metadata.
  return Json{{"assistantText", text},
              {"displayText", text},
              {"messages", core::copy_key_or(precompile, "messages", Json::array())},
              {"provider", core::string_at(output, "provider").value_or("none")},
              {"providerToolEnvelope", std::move(envelope)},
              {"toolExecutions", payload.consult_tool_executions},
              {"manifest", core::copy_key_or(precompile, "contextManifest", Json::object())},
              {"toolManifest",
               {{"turnId", core::copy_key_or(precompile, "turnId", nullptr)},
                {"tools", Json::array()},
                {"contextBudget", {{"maxChars", kConsultToolCharBudget}, {"usedChars", used_chars}, {"droppedChars", 0}}}}},
              {"streamed", core::copy_key_or(output, "streamed", false)},
              {"finishReason", metadata != nullptr ? core::copy_key_or(*metadata, "finishReason", nullptr) : Json(nullptr)},
              {"truncated", core::copy_key_or(output, "truncated", false)},
              {"reasoningSummary", core::copy_key_or(output, "reasoningSummary", nullptr)}};
}

// The first string of `first` at `key`, then of `second`, else `fallback`.
std::string string_from(const Json& first, const Json& second, std::string_view key, std::string_view fallback) {
  if (auto text = core::string_at(first, key)) return *text;
  if (auto text = core::string_at(second, key)) return *text;
  return std::string(fallback);
}

}  // namespace

// The loop and harness records are copied into the payload whenever the result carries them,
// whatever the phase; the phase name is always stored last.
void record_consult_finalize_result(ConsultGraphState& state, ConsultWorkerPayload& payload, std::string_view phase,
                                    const Json& result) {
  if (const Json* loop = core::find_key(result, "consultGraphLoopFinalize")) payload.consult_graph_loop_finalize = *loop;
  if (const Json* harness = core::find_key(result, "consultGraphResponseHarness")) {
    payload.consult_graph_response_harness = *harness;
  }
  // Only proposal_capture sets the session's final result and summary, and a blocked verdict there
  // marks the payload blocked.
  if (phase == "proposal_capture") {
    payload.consult_graph_result = result;
    payload.consult_graph_finalize = finalize_summary(state, result);
    if (const Json* report = core::find_key(result, "responseHarness")) {
      if (build_harness_service_verdict(*report, kResponseHarnessStage).blocked) payload.response_harness_blocked = true;
    }
  }
  // A retry request becomes the state's pending retry, which makes the run stop so its caller can
  // ask the model again.
  if (phase == "structured_output_pass" && core::bool_at(result, "needsStructuredOutputRetry") == true) {
    std::optional<Json> messages;
    if (const Json* given = core::find_key(result, "structuredOutputRetryMessages")) messages = *given;
    // The same retry messages serve as the provider round messages, with no continuation.
    state.pending_structured_output_retry = ConsultProviderDefer{.provider_round_messages = messages,
                                                                 .continuation = std::nullopt,
                                                                 .needs_structured_output_retry = true,
                                                                 .structured_output_retry_messages = messages};
  }
  payload.consult_graph_phase = std::string(phase);
}

core::Result<void> run_consult_finalize_phase(ConsultGraphState& state, std::string_view phase) {
  // The loop budget runs before every phase, unknown names included; if it fails, no phase runs.
  if (auto budgeted = current_consult_graph_services().apply_loop_budget(state); !budgeted) return budgeted;
  if (phase == "structured_output_pass") return run_structured_output_pass(state);
  if (phase == "response_harness") return run_response_harness_phase(state);
  if (phase == "proposal_capture") return run_proposal_capture_phase(state);
  return core::fail("unsupported native consult finalize phase: " + std::string(phase));
}

core::Result<void> run_structured_output_pass(ConsultGraphState& state) {
  // A missing payload is replaced by an empty one, which then fails the lastProviderOutput check
  // below.
  if (!state.session_input) return core::fail("consult structured_output_pass missing session_input");
  ConsultWorkerPayload payload = state.worker_payload.value_or(ConsultWorkerPayload{});
  if (!payload.last_provider_output) return core::fail("consult structured_output_pass missing lastProviderOutput");
  const Json& output = *payload.last_provider_output;
  const Json precompile = payload.consult_graph_precompile.value_or(Json::object());
  // The record is built only when none is stored; on a later pass the stored record is reused, so
  // its assistantText, once set by a verdict, takes precedence over the new output's text in the
  // request below.
  Json loop = payload.consult_graph_loop_finalize ? *payload.consult_graph_loop_finalize
                                                  : build_loop_finalize(payload, output, precompile);
  const consult_compile::ConsultSessionStartInput& input = *state.session_input;
  // A failed read of world-bible.json fails the phase with the read's own error.
  auto world_bible = project_host::read_project_json_file(input.project_path, "world-bible.json");
  if (!world_bible) return core::fail(world_bible.error());

  const Json* loop_messages = core::find_key(loop, "messages");
  const Json* loop_manifest = core::find_key(loop, "manifest");
  // Messages and manifest fall back to the precompile's messages and contextManifest when the loop
  // record lacks them.
  const Json request = {
      {"consultTemplateId", input.consult_template_id ? Json(*input.consult_template_id) : Json(nullptr)},
      {"consultGraphPrecompile", precompile},
      {"messages", loop_messages != nullptr ? *loop_messages : core::copy_key_or(precompile, "messages", Json::array())},
      {"assistantText", core::string_at(loop, "assistantText").value_or(core::string_at(output, "text").value_or(""))},
      {"provider", string_from(loop, output, "provider", "none")},
      {"userMessage", input.user_message},
      {"manifest", loop_manifest != nullptr ? *loop_manifest : core::copy_key_or(precompile, "contextManifest", Json::object())},
      {"worldBible", *world_bible},
      {"settings", input.settings.value_or(Json(nullptr))},
      {"providerOutput", output},
      {"structuredOutputRetryAttempt", payload.structured_output_retry_attempt},
  };

  // Verdict fields overwrite the loop record only when it is an object; forcedRetry is set when
  // true and never cleared.
  const Json verdict = chat_harness::build_structured_output_retry(request);
  if (loop.is_object()) {
    for (std::string_view key : {"assistantText", "displayText", "provider", "proposalCapture", "responseHarness"}) {
      if (const Json* value = core::find_key(verdict, key)) loop[std::string(key)] = *value;
    }
    if (core::bool_at(verdict, "forcedRetry") == true) loop["forcedRetry"] = true;
  }
  // A verdict without responseHarness records a passing report.
  Json phase_result = {{"consultGraphLoopFinalize", loop},
                       {"consultGraphResponseHarness", core::copy_key_or(verdict, "responseHarness", passing_report())}};
  if (core::bool_at(verdict, "needsStructuredOutputRetry") == true) {
    phase_result["needsStructuredOutputRetry"] = true;
    if (const Json* messages = core::find_key(verdict, "structuredOutputRetryMessages")) {
      phase_result["structuredOutputRetryMessages"] = *messages;
    }
  }
  // This run answers any retry that was pending: it is consumed here, and the
  // recording below asks for a new one only when the builder wants it. Left
  // pending, every later resume would stop for the same retry again.
  state.pending_structured_output_retry.reset();
  // Stores the loop and harness records in the payload and sets a new pending retry if the verdict
  // asked for one.
  record_consult_finalize_result(state, payload, "structured_output_pass", phase_result);
  // Writing the payload back last keeps every earlier failure from changing the state.
  state.worker_payload = std::move(payload);
  return {};
}

core::Result<void> run_response_harness_phase(ConsultGraphState& state) {
  if (!state.session_input) return core::fail("consult response_harness missing session_input");
  // The loop-finalize record exists only after a structured_output_pass, so this phase cannot run
  // first.
  if (!state.worker_payload || !state.worker_payload->consult_graph_loop_finalize) {
    return core::fail("consult response_harness missing consultGraphLoopFinalize");
  }
  ConsultWorkerPayload payload = *state.worker_payload;
  const Json loop = *payload.consult_graph_loop_finalize;
  const std::string assistant_text = core::string_at(loop, "assistantText").value_or("");
  // The manifest falls back to contextManifest, then to an empty object.
  Json manifest = core::copy_key_or(loop, "manifest", core::copy_key_or(loop, "contextManifest", Json::object()));
  Json report = chat_harness::check_assistant_response(assistant_text, state.session_input->user_message, manifest);
  // Demotion runs before ok is read, so captured false-write complaints do not block.
  demote_false_write_issues(loop, report);
  // The read-limit note adds a warning only; it does not change ok.
  if (payload.consult_tools_withdrawn_round) note_read_limit(report);
  const bool ok = core::bool_at(report, "ok").value_or(false);
  // blocked is simply not ok; a missing proposalCapture becomes three empty lists.
  const Json result = {
      {"ok", ok},
      {"blocked", !ok},
      {"runId", state.run_id},
      {"assistantText", assistant_text},
      {"displayText", core::copy_key_or(loop, "displayText", nullptr)},
      {"proposalCapture",
       core::copy_key_or(loop, "proposalCapture",
              Json{{"style", Json::array()}, {"world", Json::array()}, {"metadata", Json::array()}})},
      {"responseHarness", report},
      {"consultGraphLoopFinalize", loop},
      {"consultGraphResponseHarness", report},
      {"consultGraphFinalizePhase", "response_harness"},
  };
  // The report is stored as the payload's response harness, which proposal_capture then prefers
  // over the loop record's.
  record_consult_finalize_result(state, payload, "response_harness", result);
  // A failed check marks the payload blocked; a passing one leaves an earlier block in place.
  if (!ok) payload.response_harness_blocked = true;
  state.worker_payload = std::move(payload);
  return {};
}

core::Result<void> run_proposal_capture_phase(ConsultGraphState& state) {
  if (!state.session_input) return core::fail("consult proposal_capture missing session_input");
  if (!state.worker_payload || !state.worker_payload->consult_graph_loop_finalize) {
    return core::fail("consult proposal_capture missing consultGraphLoopFinalize");
  }
  ConsultWorkerPayload payload = *state.worker_payload;
  const Json loop = *payload.consult_graph_loop_finalize;
  const consult_compile::ConsultSessionStartInput& input = *state.session_input;
  // Both bible files must be readable; either failure fails the phase before the gate runs.
  auto world_bible = project_host::read_project_json_file(input.project_path, "world-bible.json");
  if (!world_bible) return core::fail(world_bible.error());
  auto style_bible = project_host::read_project_json_file(input.project_path, "style-bible.json");
  if (!style_bible) return core::fail(style_bible.error());

  // Prefers the report stored by response_harness, then the loop record's, then a passing report.
  Json response_harness = payload.consult_graph_response_harness
                              ? *payload.consult_graph_response_harness
                              : core::copy_key_or(loop, "responseHarness", passing_report());
  const Json gate_input = {
      {"assistantText", core::string_at(loop, "assistantText").value_or("")},
      {"consultTemplateId", input.consult_template_id ? Json(*input.consult_template_id) : Json(nullptr)},
      {"consultGraphPrecompile", payload.consult_graph_precompile.value_or(Json(nullptr))},
      {"worldBible", *world_bible},
      {"styleBible", *style_bible},
      {"responseHarness", std::move(response_harness)},
      {"forcedRetry", core::copy_key_or(loop, "forcedRetry", false)},
  };
  Json gate = chat_harness::run_skill_output_gate(gate_input);
  // ok is read before annotation, and a non-object gate counts as not ok.
  const bool gate_ok = core::bool_at(gate, "ok").value_or(false);
  // The run id and phase are added only when the gate result is an object.
  if (gate.is_object()) {
    gate["runId"] = state.run_id;
    gate["consultGraphLoopFinalize"] = loop;
    // The gate's own harness report replaces the stored one when recorded, or null when the gate
    // has none.
    gate["consultGraphResponseHarness"] = core::copy_key_or(gate, "responseHarness", nullptr);
    gate["consultGraphFinalizePhase"] = "proposal_capture";
  }
  // Recording here sets the session's final result and summary and may mark the payload blocked
  // from the gate's harness verdict.
  record_consult_finalize_result(state, payload, "proposal_capture", gate);
  // A gate that is not ok blocks the payload even when its harness verdict did not.
  if (!gate_ok) payload.response_harness_blocked = true;
  state.worker_payload = std::move(payload);
  return {};
}

}  // namespace talmosk::consult_graph
