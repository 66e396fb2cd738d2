/*
 * Runs the production stages of a design session after its start or resume. The retrieve stage
 * repeats provider rounds up to `kRetrieveRoundLimit` while the state asks for retrieve finalize.
 * Each round builds one request from the stored settings and continuation, runs it under the
 * session's abort flag, and finalizes with its output or with the host-block fallback. When act
 * finalize is asked for, the production act runs with the provider. The wrapper installs the
 * progress sink and honours a cancel that arrives late. The persist and mirror checks are for the
 * finished result.
 */
#include "design_sessions/production_run.hpp"

#include <limits>
#include <string>
#include <utility>

#include "core/log_record.hpp"
#include "db/design_sessions.hpp"
#include "design_sessions/start_checks.hpp"
#include "platform/settings_secrets.hpp"
#include "production_graph/act_provider/act_provider_pass.hpp"
#include "production_graph/nodes/proposal_node.hpp"
#include "production_graph/orchestrator/production_finalize.hpp"
#include "production_graph/orchestrator/production_plans.hpp"
#include "production_graph/orchestrator/production_session.hpp"
#include "production_graph/state/production_state.hpp"
#include "provider/dispatch/graph_request_readers.hpp"
#include "provider/dispatch/request_entry.hpp"
#include "provider/egress/context_egress_manifest.hpp"
#include "provider/wire/tool_envelope.hpp"
#include "runtime/chapter_abort_registry.hpp"

namespace talmosk::design_sessions {
namespace {

using core::Json;
namespace pg = production_graph;

constexpr std::string_view kRetrieveTaskLabel = "chat";
constexpr std::string_view kFallbackProvider = "retrieve-agent-fallback";
constexpr std::string_view kFallbackWarning =
    "Agent retrieve provider failed; continuing with host pre-retrieve blocks.";
constexpr std::string_view kCancelledText = "Design production cancelled.";
constexpr std::string_view kFailedRoundText = "Native design production retrieve provider round failed.";

bool flag_set(const Json& value, std::string_view key) {
  // Only a JSON true counts; "true" or 1 is treated as unset.
  const Json* flag = core::find_key(value, key);
  return flag != nullptr && flag->is_boolean() && flag->get<bool>();
}

// The output a failed agent round is finalized with when host-retrieved blocks exist.
Json fallback_provider_output() {
  return Json{{"content", ""},
              {"providerToolEnvelope", {{"calls", Json::array()}, {"results", Json::array()}}},
              {"provider", kFallbackProvider}};
}

bool has_host_retrieved_blocks(const Json& state) {
  const Json* blocks = core::find_key(state, "retrievedContextBlocks");
  return blocks != nullptr && blocks->is_array() && !blocks->empty();
}

// What a run stopped by an abort answers: a session whose cancel was asked
// for is ended as cancelled; a run stopped otherwise leaves it as it is.
core::Result<Json> stopped_run_result(db::AppDb& db, const std::string& session_id, const Json& state) {
  if (!pg::take_design_session_cancel_request(session_id)) {
    return Json{{"ok", false}, {"error", kCancelledText}, {"state", state}};
  }
  auto cancelled = pg::end_cancelled_design_session(db, session_id);
  if (!cancelled) return core::fail(cancelled.error());
  return Json{{"ok", false}, {"error", kCancelledText}, {"state", std::move(*cancelled)}};
}

// The one provider request of a round. The keys are attached to this
// request's settings only; the request is dropped with the call.
core::Result<provider::ProviderRequest> build_retrieve_round_request(const Json& state, const Json& continuation,
                                                                     std::string run_id) {
  // The settings come from the stored state; if the keychain secrets cannot be attached, the round
  // fails before any provider call.
  auto settings = platform::attach_keychain_runtime_secrets(provider::read_production_act_settings(state));
  if (!settings) return core::fail(settings.error());
  const RetrieveRoundSampling sampling = read_retrieve_round_sampling(*settings);

  provider::ProviderRequest request;
  request.task = std::string(kRetrieveTaskLabel);
  request.run_id = std::move(run_id);
  request.settings = std::move(*settings);
  if (const Json* messages = core::find_key(continuation, "messages")) {
    request.messages = provider::collect_egress_messages(*messages);
  }
  request.temperature = sampling.temperature;
  request.max_output_tokens = sampling.max_output_tokens;
  request.tool_envelope = provider::read_provider_tool_envelope(continuation);
  // A continuation without an envelope still sends an empty one stamped with the current envelope
  // version.
  if (!request.tool_envelope) {
    request.tool_envelope.emplace();
    request.tool_envelope->version = std::string(provider::kToolEnvelopeVersion);
  }
  // A null manifest is treated as absent.
  if (const Json* manifest = core::find_key(continuation, "egressManifest"); manifest && !manifest->is_null()) {
    request.egress_manifest = *manifest;
  }
  return request;
}

}  // namespace

core::Result<RetrieveRoundOutcome> run_design_session_retrieve_round(const Json& current, db::AppDb& db,
                                                                     const provider::AbortFlag& abort) {
  const Json* retrieve = core::find_key(current, "productionRetrieve");
  if (retrieve == nullptr) return core::fail("Design session missing productionRetrieve for provider finalize.");
  const Json* continuation = core::find_key(*retrieve, "continuation");
  if (continuation == nullptr) {
    return core::fail("Design production retrieve missing continuation for provider finalize.");
  }
  const Json* state = core::find_key(current, "state");
  if (state == nullptr) return core::fail("Design session missing state.");
  // Each missing piece above fails the round with its own text before any request is built.
  const auto session_id = core::string_at(*state, "sessionId");
  if (!session_id) return core::fail("Design session missing sessionId.");

  auto request = build_retrieve_round_request(*state, *continuation, retrieve_round_run_id(*retrieve, *session_id));
  if (!request) return core::fail(request.error());
  const provider::ProviderReply reply =
      provider::run_provider_request(std::move(*request), std::nullopt, abort, &db);
  // The abort is checked once the call returns, whether or not the reply succeeded, so an aborted
  // call never falls back to the host blocks.
  if (provider::is_aborted(abort)) {
    // A stopped run does not fall back to the host blocks and go on.
    auto stopped = stopped_run_result(db, *session_id, *state);
    if (!stopped) return core::fail(stopped.error());
    return RetrieveRoundOutcome{.value = std::move(*stopped), .ends_stage = true};
  }

  Json output;
  if (reply.ok) {
    output = provider::build_provider_output(reply);
  } else {
    // A repropose pass, or a state without host-retrieved blocks, ends the stage with the failure.
    // Otherwise the round goes on with an empty fallback output.
    if (flag_set(*retrieve, "reproposePass") || !has_host_retrieved_blocks(*state)) {
      Json failed{{"ok", false},
                  {"error", reply.error ? *reply.error : std::string(kFailedRoundText)},
                  {"state", *state}};
      return RetrieveRoundOutcome{.value = std::move(failed), .ends_stage = true};
    }
    core::log_record(core::LogLevel::Warn, "production_retrieve", kFallbackWarning);
    output = fallback_provider_output();
  }
  auto finalized = pg::finalize_production_retrieve_provider(db, *session_id, output, state);
  if (!finalized) return core::fail(finalized.error());
  // `ends_stage` false hands the finalized document back to the loop, which checks the retrieve
  // flag again.
  return RetrieveRoundOutcome{.value = std::move(*finalized), .ends_stage = false};
}

namespace {

// A run's entry in the chapter abort registry, removed when the holder goes.
struct RegisteredAbortFlag {
  // `run_id` is declared before `flag`, so it is already set when the registry lookup uses it;
  // swapping the two members would look up a moved-from string.
  explicit RegisteredAbortFlag(std::string id) : run_id(std::move(id)), flag(runtime::get_chapter_abort_flag(run_id)) {}
  RegisteredAbortFlag(const RegisteredAbortFlag&) = delete;
  RegisteredAbortFlag& operator=(const RegisteredAbortFlag&) = delete;
  // Removal runs on every return from the stage, failures included.
  ~RegisteredAbortFlag() { runtime::remove_chapter_abort_flag(run_id); }

  std::string run_id;
  runtime::ChapterAbortFlag flag;
};

core::Result<Json> run_retrieve_stage(Json value, db::AppDb& db) {
  if (!flag_set(value, "needsProductionRetrieveFinalize")) return value;
  // The session's abort flag, shared with its act pass, for as long as the
  // rounds run: a cancel reaches the provider call of the round in flight.
  const Json* state = core::find_key(value, "state");
  // Without a state the flag is registered under an empty run id.
  const std::string run_id = state != nullptr ? pg::production_session_run_id(*state) : std::string();
  const RegisteredAbortFlag registered(run_id);
  const runtime::ChapterAbortFlag& abort = registered.flag;
  // The loop stops early once finalize clears the retrieve flag, or when a round ends the stage
  // with a failed or cancelled result.
  for (std::size_t round = 0; round < kRetrieveRoundLimit; ++round) {
    if (!flag_set(value, "needsProductionRetrieveFinalize")) break;
    auto outcome = run_design_session_retrieve_round(value, db, abort);
    if (!outcome) return core::fail(outcome.error());
    if (outcome->ends_stage) return std::move(outcome->value);
    value = std::move(outcome->value);
  }
  // Still asking for retrieve after `kRetrieveRoundLimit` rounds is an error, not a partial
  // result.
  if (flag_set(value, "needsProductionRetrieveFinalize")) {
    return core::fail("Production retrieve exceeded provider round limit.");
  }
  if (flag_set(value, "needsProductionFinalize")) {
    // The act run here gets no progress sink.
    return pg::run_design_production_act_with_provider(db, std::nullopt, value);
  }
  return value;
}

core::Result<Json> run_production_stages(Json value, const pg::ProductionProgressSink& progress, db::AppDb& db) {
  // The provider path is checked before and again after the retrieve stage, since it can be
  // switched off while the rounds run.
  if (auto enabled = require_native_provider_http(db); !enabled) return core::fail(enabled.error());
  auto staged = run_retrieve_stage(std::move(value), db);
  if (!staged) return core::fail(staged.error());
  if (auto enabled = require_native_provider_http(db); !enabled) return core::fail(enabled.error());
  if (flag_set(*staged, "needsProductionFinalize")) {
    return pg::run_design_production_act_with_provider(db, progress, *staged);
  }
  return staged;
}

// Every node but interrupt_compare runs in process: a body node (kind 0),
// or a barrier that waits for the provider, which the run drives here.
bool node_table_runs_in_process() {
  for (const core::GraphNodeContract& row : pg::production_node_table()) {
    // interrupt_compare is skipped; any other row that is neither a body node nor awaits the
    // provider makes the table fail.
    if (row.node == static_cast<std::uint8_t>(pg::ProductionNodeId::interrupt_compare)) continue;
    if (row.kind != 0 && row.awaits_provider == 0) return false;
  }
  return true;
}

// A session that accept, keep_current or cancel ended has released its
// working data, the production request with it, so its state no longer reads
// as a production state; the run that ended it still succeeded.
bool is_released_session_state(const Json& document) {
  const auto status = core::string_at(document, "status");
  // Only an ended status with both production keys gone counts as released.
  return (status == "completed" || status == "cancelled") && !core::find_key(document, "productionActRequest") &&
         !core::find_key(document, "pendingProductionActProvider");
}

}  // namespace

RetrieveRoundSampling read_retrieve_round_sampling(const Json& settings) {
  RetrieveRoundSampling sampling;
  // Any JSON number is taken as the temperature; otherwise the default stays.
  if (const Json* temperature = core::find_key(settings, "temperature"); temperature && temperature->is_number()) {
    sampling.temperature = temperature->get<double>();
  }
  if (const Json* tokens = core::find_key(settings, "maxOutputTokens"); tokens && tokens->is_number_integer()) {
    constexpr std::uint64_t kMax = std::numeric_limits<std::uint32_t>::max();
    // Only integers from 0 to 4294967295 are taken; -1 or 5000000000 leaves the default
    // output-token limit.
    const bool in_range = tokens->is_number_unsigned()
                              ? tokens->get<std::uint64_t>() <= kMax
                              : tokens->get<std::int64_t>() >= 0 &&
                                    static_cast<std::uint64_t>(tokens->get<std::int64_t>()) <= kMax;
    if (in_range) sampling.max_output_tokens = tokens->get<std::uint32_t>();
  }
  return sampling;
}

std::string retrieve_round_run_id(const Json& production_retrieve, std::string_view session_id) {
  // An empty `runId` counts as absent, so session "s1" gets "s1:retrieve-provider".
  if (auto run_id = core::string_at(production_retrieve, "runId"); run_id && !run_id->empty()) return *run_id;
  return std::string(session_id) + ":retrieve-provider";
}

core::Result<Json> run_design_session_production(Json session_result, const Json* production_act_request,
                                                 const pg::ProductionProgressSink& progress, db::AppDb& db) {
  // A request that is not a production request returns the result unchanged, and no progress sink
  // is installed.
  if (!is_production_act_request(production_act_request)) return session_result;
  // Installed for this run only and removed on every way out, failures included.
  const pg::ScopedProductionProgressSink installed(progress);
  const Json* state = core::find_key(session_result, "state");
  // The session id is read before the result is moved into the stages.
  const std::string session_id = state != nullptr ? core::string_at(*state, "sessionId").value_or("") : "";
  auto outcome = run_production_stages(std::move(session_result), progress, db);
  // A cancel that came while no provider call was waiting (between the last
  // call and the end of the run) still ends the session.
  if (!session_id.empty() && pg::take_design_session_cancel_request(session_id)) {
    auto cancelled = pg::end_cancelled_design_session(db, session_id);
    if (!cancelled) return core::fail(cancelled.error());
    return Json{{"ok", false}, {"error", kCancelledText}, {"state", std::move(*cancelled)}};
  }
  return outcome;
}

core::Result<Json> persist_design_session_result(Json value, db::AppDb& db, bool production) {
  // A non-production run, a missing state, or a state that does not parse returns the value
  // unchanged.
  const Json* document = production ? core::find_key(value, "state") : nullptr;
  if (document == nullptr) return value;
  auto state = pg::parse_production_graph_state(*document);
  if (!state) return value;
  auto saved = pg::run_persist_proposal_node(db, *state);
  if (!saved) return core::fail(saved.error());
  // When the proposal node saved nothing, the stored session row and the value stay as they were.
  if (!*saved) return value;
  auto written = pg::convert_production_graph_state_to_json(std::move(*state));
  if (!written) return core::fail("Failed to serialize native production graph state: " + written.error());
  // The row is written before the value takes the new state, so a failed write leaves the caller's
  // value untouched.
  if (auto stored = db::upsert_design_session_row(db, *written); !stored) return core::fail(stored.error());
  value["state"] = std::move(*written);
  return value;
}

core::Result<void> verify_production_state_mirror(const Json& value, bool production) {
  if (!production) return {};
  // The node-table check runs first, so it fails even when the state itself would mirror.
  if (!node_table_runs_in_process()) return core::fail("Production graph node wrapper coverage is incomplete.");
  if (const Json* document = core::find_key(value, "state");
      document != nullptr && !pg::parse_production_graph_state(*document) && !is_released_session_state(*document)) {
    return core::fail("Production graph state could not be mirrored by the native contract.");
  }
  return {};
}

}  // namespace talmosk::design_sessions
