/*
 * Runs the compile-preflight step on a copy of the worker payload. It appends the turn plan's
 * scope-preflight blocks as user messages. It then runs the first maxToolsPerRound planned read
 * tools through run_consult_read_batch. Each selected call and each returned execution is recorded
 * in the tool envelope. Finally it writes messages, envelope and an applied flag into the
 * precompiled turn and stores the payload back on the state. The two render helpers produce the
 * text that the fake-provider path adds as a user message.
 */
#include "consult_graph/node_bodies.hpp"

namespace talmosk::consult_graph {

using core::Json;

namespace {

// Cap on preflight reads when the plan gives no usable maxToolsPerRound.
constexpr std::size_t kDefaultPreflightTools = 4;

// The default tool envelope of a compiled turn that brought none.
Json default_tool_envelope() {
  return Json{{"version", "tal-mosk.tools.v1"},
              {"transportMode", "native"},
              {"definitions", Json::array()},
              {"calls", Json::array()},
              {"results", Json::array()}};
}

// Returns a copy of an array; anything else, including a missing key, becomes an empty array that
// callers can append to without checks.
Json array_or_empty(const Json* value) { return value != nullptr && value->is_array() ? *value : Json::array(); }

// Reads turnPlan.agentTurnLimits.maxToolsPerRound. A missing value, a non-integer or a negative
// integer falls back to 4. An explicit 0 is kept and so selects no reads at all.
std::size_t max_tools_per_round(const Json* plan) {
  const Json* limits = plan != nullptr ? core::find_key(*plan, "agentTurnLimits") : nullptr;
  const Json* max = limits != nullptr ? core::find_key(*limits, "maxToolsPerRound") : nullptr;
  if (max == nullptr || !max->is_number_integer()) return kDefaultPreflightTools;
  if (max->is_number_unsigned()) return static_cast<std::size_t>(max->get<std::uint64_t>());
  const auto number = max->get<std::int64_t>();
  return number < 0 ? kDefaultPreflightTools : static_cast<std::size_t>(number);
}

// Only a settings value of exactly true counts; missing input, missing settings or a missing key
// all read false.
bool uses_fake_provider(const ConsultGraphState& state) {
  return state.session_input && state.session_input->settings &&
         core::bool_at(*state.session_input->settings, "useFakeProvider") == true;
}

}  // namespace

// Executions without a name are skipped, so there can be fewer blocks than executions; a missing
// text gives an empty body under the heading.
std::vector<std::string> format_preflight_read_blocks(const std::vector<Json>& executions) {
  std::vector<std::string> blocks;
  for (const Json& execution : executions) {
    const auto name = core::string_at(execution, "name");
    if (!name) continue;
    blocks.push_back("### Tool: " + *name + "\n" + core::string_at(execution, "text").value_or(""));
  }
  return blocks;
}

std::string render_preflight_read_results(const std::vector<Json>& executions) {
  // The empty check is on executions, not blocks: executions that all lack a name render as an
  // empty string rather than the placeholder.
  if (executions.empty()) return "No tool results.";
  std::string text;
  for (const std::string& block : format_preflight_read_blocks(executions)) {
    if (!text.empty()) text += "\n\n";
    text += block;
  }
  return text;
}

core::Result<void> run_compile_preflight_reads(ConsultGraphState& state) {
  if (!state.session_input) return core::fail("consult compile_preflight missing session_input");
  // Emplaces an empty payload before failing, so the state holds a payload after this node even on
  // this error.
  if (!state.worker_payload) {
    state.worker_payload.emplace();
    return core::fail("consult compile_preflight missing consultGraphPrecompile");
  }
  if (!state.worker_payload->consult_graph_precompile) {
    return core::fail("consult compile_preflight missing consultGraphPrecompile");
  }
  // The state keeps its old payload until the single store at the end.
  ConsultWorkerPayload payload = *state.worker_payload;
  Json& compiled = *payload.consult_graph_precompile;
  const Json* plan = core::find_key(compiled, "turnPlan");

  Json messages = array_or_empty(core::find_key(compiled, "messages"));
  if (plan != nullptr) {
    // Each string block becomes a user message prefixed with "[Scope preflight]"; non-string
    // blocks are skipped. These messages are added even when no read runs.
    for (const Json& block : array_or_empty(core::find_key(*plan, "preflightCompileBlocks"))) {
      if (block.is_string()) {
        messages.push_back(Json{{"role", "user"}, {"content", "[Scope preflight]\n" + block.get<std::string>()}});
      }
    }
  }
  // A compiled turn without an envelope gets the default one, so calls and results have somewhere
  // to go.
  Json envelope = core::copy_key_or(compiled, "providerToolEnvelope", default_tool_envelope());

  std::vector<Json> executions;
  const Json specs = plan != nullptr ? array_or_empty(core::find_key(*plan, "preflightReadTools")) : Json::array();
  if (!specs.empty()) {
    Json selected = Json::array();
    const std::size_t limit = max_tools_per_round(plan);
    // Takes the first limit specs in plan order; for example, six planned reads under the default
    // limit of 4 run specs 0 to 3 only.
    for (std::size_t i = 0; i < specs.size() && i < limit; ++i) selected.push_back(specs[i]);
    const Json reply = run_consult_read_batch(state, selected);
    for (const Json& execution : array_or_empty(core::find_key(reply, "executions"))) executions.push_back(execution);
    // When the batch returns no executions, the envelope gets no calls or results, and
    // compilePreflightApplied below stays false.
    if (!executions.empty()) {
      std::vector<std::string> call_ids;
      // A non-object envelope is left without calls or results, but the executions are still kept
      // in the payload below.
      if (envelope.is_object()) {
        Json calls = array_or_empty(core::find_key(envelope, "calls"));
        for (std::size_t i = 0; i < selected.size(); ++i) {
          // Ids are the run id, ":compile-preflight:c" and the index among the selected specs, for
          // example run-7:compile-preflight:c0. Every call is tagged round 0.
          call_ids.push_back(state.run_id + ":compile-preflight:c" + std::to_string(i));
          calls.push_back(Json{{"id", call_ids.back()},
                               {"name", core::copy_key_or(selected[i], "name", nullptr)},
                               {"args", core::copy_key_or(selected[i], "args", Json::object())},
                               {"transport", "native"},
                               {"round", 0}});
        }
        Json results = array_or_empty(core::find_key(envelope, "results"));
        for (std::size_t j = 0; j < executions.size(); ++j) {
          // Results pair with calls by position only. Execution j takes call id j, and an
          // execution past the selected calls gets an empty call id.
          results.push_back(Json{{"callId", j < call_ids.size() ? call_ids[j] : std::string()},
                                 {"name", core::copy_key_or(executions[j], "name", nullptr)},
                                 {"ok", core::copy_key_or(executions[j], "ok", nullptr)},
                                 {"content", core::copy_key_or(executions[j], "text", "")}});
        }
        envelope["calls"] = std::move(calls);
        envelope["results"] = std::move(results);
      }
      // Only on the fake-provider path do the reads enter the conversation, as an empty assistant
      // turn followed by a user message holding the rendered results.
      if (uses_fake_provider(state)) {
        messages.push_back(Json{{"role", "assistant"}, {"content", ""}});
        messages.push_back(Json{{"role", "user"}, {"content", render_preflight_read_results(executions)}});
      }
    }
  }

  // The precompiled turn is updated only when it is an object. The payload's envelope, executions
  // and phase are stored either way.
  if (compiled.is_object()) {
    compiled["messages"] = messages;
    compiled["providerToolEnvelope"] = envelope;
    compiled["compilePreflightApplied"] = !executions.empty();
  }
  payload.provider_tool_envelope = std::move(envelope);
  payload.consult_preflight_executions = std::move(executions);
  payload.consult_graph_phase = "compile_preflight";
  state.worker_payload = std::move(payload);
  return {};
}

}  // namespace talmosk::consult_graph
