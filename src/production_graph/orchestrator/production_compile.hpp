// The production prompt compile through the read-only back-end worker.
//
// The host cuts a compile-worker state out of the production state (the run's
// identity, inputs and compile working set; no act result, deferred call,
// trace history or bookkeeping), sends it to the worker method
// `production_compile_graph_bundle`, and merges the reply into a copy of the
// state: the compiled bundle, the four authority hashes, the segment plan,
// the segment results and the next segment index. Every exchange adds its
// compact JSON sizes to the trace's byte counters (saturating).
//
// The caller's state is only read; on success the caller adopts the new state
// whole, on an error nothing changed. The call blocks the calling thread for
// one worker exchange; calls on the read-only slot are serialised there.
#pragma once

#include <optional>
#include <string>

#include "core/json.hpp"
#include "core/result.hpp"
#include "production_graph/state/production_state.hpp"

namespace talmosk::production_graph {

inline constexpr const char* kProductionCompileWorkerSchema = "tal-mosk.production-compile-worker-state.v1";

struct ProductionCompileOutcome {
  ProductionGraphState state;
  std::string detail;
};

// The state document the worker receives under `state`. Fails with
// "compile_production state serialize failed: <writer error>".
core::Result<core::Json> build_production_compile_worker_state(const ProductionGraphState& state);

// Applies one worker reply to `state` (see the header comment); a reply that
// is not an object, or members of the wrong kind, merge nothing. Answers the
// reply's string `detail`, if any.
std::optional<std::string> merge_production_compile_reply(ProductionGraphState& state, const core::Json& reply);

// One compile. `production_request` and `context` are sent only when given.
// Errors: the serialize failure above, or the worker call's text unchanged
// ("Read-only backend worker is disabled." when that slot is switched off).
core::Result<ProductionCompileOutcome> compile_production_via_worker(const ProductionGraphState& state,
                                                                     const std::optional<core::Json>& production_request,
                                                                     const std::optional<core::Json>& context);

// The detail label of a compile: "task=<t>", "task=<t> reused-fingerprint" or
// "task=<t> hash=<first eight characters of the prompt hash>".
std::string describe_production_compile(const ProductionGraphState& state);

}  // namespace talmosk::production_graph
