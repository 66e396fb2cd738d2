/*
 * Compiles the turn, checks the prompt and runs the preflight, and also supplies two helpers for
 * the tool round. run_compile_turn_node asks the services to compile the turn and stores a
 * precompile record built by build_consult_precompile. run_prompt_harness_node re-runs the prompt
 * check on that record and may block the session. run_compile_preflight_node refuses a record
 * whose `ok` is false before the preflight reads. resolve_consult_context_window and
 * run_consult_read_batch read the same precompile and session input for the tool round.
 */
#include <array>

#include "chat_harness/prompt.hpp"
#include "consult_graph/harness_verdict.hpp"
#include "consult_graph/node_bodies.hpp"
#include "consult_graph/services.hpp"
#include "project_read_tools/batch_input.hpp"
#include "project_read_tools/read_batches.hpp"
#include "project_read_tools/scope.hpp"

namespace talmosk::consult_graph {

using core::Json;

namespace {

// The precompile keys copied from the compiled turn, with the value a missing
// key takes (`runId` and `compileOnly` are handled apart).
struct PrecompileKey {
  std::string_view key;
  bool missing_is_false;  // else null
};

// Every listed key appears in the record: `ok` and `blocked` default to false when missing, and
// all the others default to null.
constexpr std::array<PrecompileKey, 15> kPrecompileKeys{{
    {"ok", true},
    {"messages", false},
    {"supervisorTrace", false},
    {"egressManifest", false},
    {"providerToolEnvelope", false},
    {"contextManifest", false},
    {"turnPlan", false},
    {"promptHarness", false},
    {"responseHarness", false},
    {"maxOutputTokens", false},
    {"orchestrationHints", false},
    {"modelLayerHints", false},
    {"localAdapterHints", false},
    {"blocked", true},
    {"error", false},
}};

// Only the JSON booleans count.
bool is_true_at(const Json& value, std::string_view key) { return core::bool_at(value, key) == true; }
// Only JSON false counts; a missing key or a non-boolean value is neither true nor false.
bool is_false_at(const Json& value, std::string_view key) { return core::bool_at(value, key) == false; }

// A compile failure text: the `error` string (an empty one too), else `fallback`.
std::string compile_error_text(const Json& compiled, std::string_view fallback) {
  // An empty `error` string is kept as is; the fallback is used only when `error` is missing or
  // not a string.
  return core::string_at(compiled, "error").value_or(std::string(fallback));
}

// Missing values, non-integers and negative numbers give none.
std::optional<std::uint32_t> non_negative_u32(const Json* value) {
  if (value == nullptr || !value->is_number_integer()) return std::nullopt;
  if (value->is_number_unsigned()) return static_cast<std::uint32_t>(value->get<std::uint64_t>());
  const auto number = value->get<std::int64_t>();
  if (number < 0) return std::nullopt;
  return static_cast<std::uint32_t>(number);
}

// Follows nested keys from the root; the first missing key gives nullptr, and an empty key list
// returns the root itself.
const Json* path_of(const Json& root, std::initializer_list<std::string_view> keys) {
  const Json* at = &root;
  for (std::string_view key : keys) {
    at = core::find_key(*at, key);
    if (at == nullptr) return nullptr;
  }
  return at;
}

}  // namespace

// Copies the fixed set of keys, with their defaults, from the compiled turn. toolProtocolText is
// added only when present. compileOnly is always set to true, and runId is taken from the compiled
// turn, else from the state.
Json build_consult_precompile(const ConsultGraphState& state, const Json& compiled) {
  Json record = Json::object();
  for (const PrecompileKey& entry : kPrecompileKeys) {
    const Json* value = core::find_key(compiled, entry.key);
    record[std::string(entry.key)] = value != nullptr ? *value : (entry.missing_is_false ? Json(false) : Json(nullptr));
  }
  // Only a turn that declares tools has one; a retry without them drops it.
  if (const Json* protocol = core::find_key(compiled, "toolProtocolText")) record["toolProtocolText"] = *protocol;
  record["compileOnly"] = true;
  const Json* run_id = core::find_key(compiled, "runId");
  record["runId"] = run_id != nullptr ? *run_id : Json(state.run_id);
  return record;
}

core::Result<void> run_compile_turn_node(ConsultGraphState& state) {
  if (!state.session_input) return core::fail("consult compile missing session_input");
  // A service failure returns before the payload is touched.
  auto compiled = current_consult_graph_services().compile_turn(*state.session_input, state.run_id);
  if (!compiled) return core::fail(compiled.error());
  ConsultWorkerPayload payload = state.worker_payload.value_or(ConsultWorkerPayload{});
  payload.consult_graph_precompile = build_consult_precompile(state, *compiled);
  payload.consult_graph_phase = "compile_turn";
  bool prompt_blocked = false;
  // A blocking prompt report found in the compiled turn is treated like a later prompt-harness
  // block.
  if (const Json* report = core::find_key(*compiled, "promptHarness")) {
    prompt_blocked = build_harness_service_verdict(*report, kPromptHarnessStage).blocked;
  }
  // The compile counts as failed when `blocked` is exactly true or `ok` is exactly false.
  const bool compile_failed = is_true_at(*compiled, "blocked") || is_false_at(*compiled, "ok");
  // A prompt block takes precedence: only its flag is set, and this node succeeds so that the
  // prompt_harness node can report the block.
  if (prompt_blocked) {
    payload.prompt_harness_blocked = true;
  } else if (compile_failed) {
    payload.consult_graph_compile_blocked = true;
  }
  state.worker_payload = std::move(payload);
  // The payload is stored first, so consult_graph_compile_blocked survives in the state even
  // though the node fails.
  if (!prompt_blocked && compile_failed) return core::fail(compile_error_text(*compiled, "compile_turn failed"));
  return {};
}

// Re-runs the prompt check on the stored precompile and writes the report into it under
// promptHarness.
core::Result<void> run_prompt_harness_node(ConsultGraphState& state) {
  if (!state.worker_payload || !state.worker_payload->consult_graph_precompile) {
    return core::fail("consult prompt_harness missing consultGraphPrecompile");
  }
  // Without session input, the check gets an empty message and no template id.
  const std::string user_message = state.session_input ? state.session_input->user_message : std::string();
  const std::optional<std::string> template_id =
      state.session_input ? state.session_input->consult_template_id : std::nullopt;
  auto report = chat_harness::run_consult_prompt_harness(*state.worker_payload->consult_graph_precompile,
                                                         user_message, template_id);
  // A missing report is a node failure.
  if (!report) return core::fail("consult prompt_harness missing compile manifest inputs");
  ConsultWorkerPayload payload = *state.worker_payload;
  payload.consult_graph_phase = "prompt_harness";
  (*payload.consult_graph_precompile)["promptHarness"] = *report;
  const bool blocked = build_harness_service_verdict(*report, kPromptHarnessStage).blocked;
  if (blocked) {
    payload.prompt_harness_blocked = true;
    // Branch and status are set before the failure returns, so the session result reports
    // prompt_harness_blocked and `ok` false.
    state.trace.branch = ConsultBranch::prompt_harness_blocked;
    state.status = ConsultStatus::failed;
  }
  state.worker_payload = std::move(payload);
  if (blocked) return core::fail("consult prompt harness blocked");
  return {};
}

// A stored precompile whose `ok` is exactly false fails with its error text; otherwise, including
// when there is no precompile, the preflight reads run.
core::Result<void> run_compile_preflight_node(ConsultGraphState& state) {
  if (state.worker_payload && state.worker_payload->consult_graph_precompile) {
    const Json& precompile = *state.worker_payload->consult_graph_precompile;
    if (is_false_at(precompile, "ok")) return core::fail(compile_error_text(precompile, "compile_preflight failed"));
  }
  return run_compile_preflight_reads(state);
}

// Order of precedence: the precompile's contextManifest.consultProfile.contextWindowTokens, then
// the settings' probedContextWindowTokens, then kDefaultContextWindowTokens. A stored 0 is
// returned as is, and should_defer_optional_read_tool treats it as unknown.
std::uint32_t resolve_consult_context_window(const ConsultGraphState& state) {
  if (state.worker_payload && state.worker_payload->consult_graph_precompile) {
    const Json* tokens =
        path_of(*state.worker_payload->consult_graph_precompile, {"contextManifest", "consultProfile", "contextWindowTokens"});
    if (auto window = non_negative_u32(tokens)) return *window;
  }
  if (state.session_input && state.session_input->settings) {
    if (auto window = non_negative_u32(core::find_key(*state.session_input->settings, "probedContextWindowTokens"))) {
      return *window;
    }
  }
  return kDefaultContextWindowTokens;
}

Json run_consult_read_batch(const ConsultGraphState& state, const Json& calls) {
  // Dereferences session_input without a check; run_agent_tool_round verifies it is present first.
  const consult_compile::ConsultSessionStartInput& input = *state.session_input;
  std::vector<std::string> chapter_ids;
  // Explicit chapter ids win over hinted ones, even when the list is empty. Hinted ids that are
  // not strings are skipped.
  if (input.context_chapter_ids) {
    chapter_ids = *input.context_chapter_ids;
  } else if (input.consult_turn_hints) {
    const Json* hinted = core::find_key(*input.consult_turn_hints, "chapterIds");
    if (hinted != nullptr && hinted->is_array()) {
      for (const Json& id : *hinted) {
        if (id.is_string()) chapter_ids.push_back(id.get<std::string>());
      }
    }
  }
  // The read scope is loaded with the chapter texts these calls need, given the chapter ids above.
  project_read_tools::ProjectReadScope scope = project_read_tools::load_project_read_scope(
      input.project_path, input.project_id, input.files ? &*input.files : nullptr,
      project_read_tools::chapter_texts_for_read_calls(calls, chapter_ids));
  const Json context{{"operational", input.operational_context.value_or(Json::object())},
                     {"userMessage", input.user_message},
                     {"contextChapterIds", std::move(chapter_ids)},
                     {"attachRunId", state.run_id}};
  // A `calls` value that is not an array is treated as no calls.
  const std::vector<Json> listed =
      calls.is_array() ? std::vector<Json>(calls.begin(), calls.end()) : std::vector<Json>();
  return project_read_tools::consult_agent_read_batch_reply(
      listed, project_read_tools::read_tools_batch_input_over(std::move(scope), context), listed.size());
}

}  // namespace talmosk::consult_graph
