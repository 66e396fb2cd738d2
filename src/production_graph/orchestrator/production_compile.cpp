/*
 * Compiles the production prompt through one call to the read-only back-end worker. The state is
 * serialized and stripped of outcome, bookkeeping and trace history, then sent with the optional
 * request and context. The reply is merged into a clone of the state, which is returned with a
 * detail label. The byte counters grow on that clone, so the caller's state is never touched.
 */
#include "production_graph/orchestrator/production_compile.hpp"

#include <array>
#include <cstdint>
#include <limits>
#include <string_view>

#include "core/unicode.hpp"
#include "runtime/method_names.hpp"
#include "runtime/worker_bridge.hpp"

namespace talmosk::production_graph {
namespace {

// The run's outcome and bookkeeping: the worker compiles from inputs only.
constexpr std::array<std::string_view, 14> kCompileWorkerDroppedKeys{
    "proposalIds",     "interruption",        "pendingProductionActProvider", "pendingProductionRetrieveProvider",
    "harnessReview",   "act",                 "pendingDesignGoldSampleStrings", "pendingProvider",
    "pendingRetrieve", "targetSegment",       "failedCriteria",              "segmentPlanActive",
    "segmentResultsCompleted", "segmentCount"};

// The worker gets none of these trace members. nodeMilestones is erased here and then put back as
// an empty array, so the member stays present but holds no history.
constexpr std::array<std::string_view, 6> kCompileWorkerDroppedTraceKeys{
    "nodeMilestones", "performance", "performanceCounters", "supervisorTrace", "childTraceLinks", "otelTraceId"};

// Adds without wrapping and clamps at the uint64 maximum. With a = max - 1 and b = 5, b exceeds
// max - a = 1, so the sum is max.
std::uint64_t add_saturating_u64(std::uint64_t a, std::uint64_t b) {
  return b > std::numeric_limits<std::uint64_t>::max() - a ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

// Takes the index from an unsigned or a non-negative signed JSON integer. Negatives, fractions and
// non-numbers give none, so the caller keeps its old index.
std::optional<std::uint32_t> compile_reply_index(const core::Json& value) {
  if (value.is_number_unsigned()) return static_cast<std::uint32_t>(value.get<std::uint64_t>());
  if (value.is_number_integer() && value.get<std::int64_t>() >= 0) {
    return static_cast<std::uint32_t>(value.get<std::int64_t>());
  }
  return std::nullopt;
}

}  // namespace

core::Result<core::Json> build_production_compile_worker_state(const ProductionGraphState& state) {
  auto written = serialize_production_graph_state(state);
  if (!written) return core::fail("compile_production state serialize failed: " + written.error());
  core::Json document = std::move(*written);
  // A document that is not an object is handed on as written, with no keys removed and no schema
  // stamp.
  if (!document.is_object()) return document;
  for (std::string_view key : kCompileWorkerDroppedKeys) document.erase(std::string(key));
  if (auto trace = document.find("trace"); trace != document.end() && trace->is_object()) {
    for (std::string_view key : kCompileWorkerDroppedTraceKeys) trace->erase(std::string(key));
    (*trace)["nodeMilestones"] = core::Json::array();
  }
  if (auto loop = document.find("productionLoop"); loop != document.end() && loop->is_object()) {
    loop->erase("stackedRetrieveTrace");
  }
  document["productionCompileWorkerSchema"] = kProductionCompileWorkerSchema;
  return document;
}

// Each reply member changes the state only when it is present, so an omitted member leaves that
// part of the state as it was.
std::optional<std::string> merge_production_compile_reply(ProductionGraphState& state, const core::Json& reply) {
  if (!reply.is_object()) return std::nullopt;
  ProductionLoopMirrorState& loop = state.production_loop;
  if (const core::Json* bundle = core::find_key(reply, "productionCompile")) {
    if (bundle->is_null()) {
      loop.production_compile.reset();
    } else {
      loop.production_compile = *bundle;
    }
  }
  const std::array<std::pair<std::string_view, std::optional<std::string>*>, 4> hashes{{
      {"styleAuthorityHash", &loop.style_authority_hash},
      {"projectMetadataHash", &loop.project_metadata_hash},
      {"worldBibleHash", &loop.world_bible_hash},
      {"compileAuthorityHash", &loop.compile_authority_hash},
  }};
  for (const auto& [key, slot] : hashes) {
    if (auto text = core::string_at(reply, key)) *slot = std::move(*text);
  }
  if (const core::Json* plan = core::find_key(reply, "segmentPlan")) {
    if (plan->is_null()) {
      loop.segment_plan.reset();
    } else if (auto read = deserialize_chapter_segment_plan(*plan)) {
      loop.segment_plan = std::move(*read);
    }
  }
  if (const core::Json* results = core::find_key(reply, "segmentResults")) {
    loop.segment_results = deserialize_segment_results_value(*results);
  }
  if (const core::Json* index = core::find_key(reply, "segmentActIndex")) {
    if (auto read = compile_reply_index(*index)) loop.segment_act_index = *read;
  }
  return core::string_at(reply, "detail");
}

core::Result<ProductionCompileOutcome> compile_production_via_worker(const ProductionGraphState& state,
                                                                     const std::optional<core::Json>& production_request,
                                                                     const std::optional<core::Json>& context) {
  auto worker_state = build_production_compile_worker_state(state);
  if (!worker_state) return core::fail(worker_state.error());
  core::Json request{{"state", std::move(*worker_state)}};
  if (production_request) request["productionRequest"] = *production_request;
  if (context) request["context"] = *context;
  // The request is measured as compact JSON text before the call and the reply after it. A failed
  // call records no sizes, because no state is returned.
  const std::uint64_t request_bytes = core::to_compact_json(request).size();
  auto reply = runtime::call_readonly_worker(runtime::worker_methods::kProductionCompileGraphBundle, request);
  if (!reply) return core::fail(reply.error());
  const std::uint64_t reply_bytes = core::to_compact_json(*reply).size();

  // The merge and the counter updates happen on a clone, so the caller adopts the result whole or
  // keeps its own state.
  ProductionCompileOutcome outcome{clone_production_graph_state(state), {}};
  RunTracePerformanceCounters& counters = outcome.state.trace.performance_counters;
  counters.worker_payload_bytes = add_saturating_u64(counters.worker_payload_bytes, request_bytes);
  counters.worker_response_bytes = add_saturating_u64(counters.worker_response_bytes, reply_bytes);
  auto detail = merge_production_compile_reply(outcome.state, *reply);
  outcome.detail = detail ? std::move(*detail) : describe_production_compile(outcome.state);
  return outcome;
}

std::string describe_production_compile(const ProductionGraphState& state) {
  // The bundle's own task string overrides the state's task word. A missing bundle yields only the
  // state's word.
  const std::string word = state.task == ProductionTask::revise ? "revise" : "translate";
  const auto& bundle = state.production_loop.production_compile;
  if (!bundle) return "task=" + word;
  const std::string task = core::string_at(*bundle, "task").value_or(word);
  if (core::bool_at(*bundle, "compileInputReused") == true) return "task=" + task + " reused-fingerprint";
  // The reuse flag wins over the hash. Example: task translate with promptHash "3fa9c0d1e2" gives
  // "task=translate hash=3fa9c0d1", where the prefix counts code points, not bytes.
  if (const core::Json* hash = core::find_key_path(*bundle, "/prompt/promptHash"); hash && hash->is_string()) {
    return "task=" + task + " hash=" + std::string(core::prefix_code_points(hash->get_ref<const std::string&>(), 8));
  }
  return "task=" + task;
}

}  // namespace talmosk::production_graph
