// Putting a production state into its design session: the save of the state
// document (skipped when only the save counter would differ), the checkpoint
// of one node run (new, or reused from an earlier run of the same node run),
// and the JSON results a production entry point hands back: the session
// result and the two stop results of a run that waits for a provider.
//
// Each operation runs on the caller's thread and takes no lock of its own;
// every store call holds the database lock for its own statement only, so the
// read, compare and write of a save are not atomic together.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "core/json.hpp"
#include "core/result.hpp"
#include "db/app_db.hpp"
#include "production_graph/state/production_state.hpp"

namespace talmosk::production_graph {

enum class ProductionCheckpointOutcome : std::uint8_t {
  saved,     // a new checkpoint, and the state document saved (or found stored unchanged)
  deferred,  // a new checkpoint; the save is left to the caller
  reused,    // this node run's checkpoint existed; its stored state replaced the state
};

// Saves the state as its session's stored state. false: the stored document
// already equals it once `graphStatePersists` is set aside, nothing written.
// true: the counter was raised (saturating) and the document upserted.
core::Result<bool> persist_production_graph_state(db::AppDb& db, ProductionGraphState& state);

// The checkpoint key of a node run: "<session>:<node>:<iteration>", with
// ":<label>:<milestone count>" appended for a labelled checkpoint.
std::string production_checkpoint_node_run_id(const ProductionGraphState& state, ProductionNodeId node,
                                              std::optional<std::string_view> label);

// Writes or reuses the checkpoint of this node run (see the outcome). Before
// it, a newer compile invalidation generation clears the compiled caches. A
// new checkpoint raises `checkpointWrites` (saturating) and, unless the node
// may defer (the retrieve, design-compile, bible-load and memory nodes with
// no label, no repropose mark and nothing pending), saves the state, raising
// `graphStatePersists`: the checkpoint and the save in one transaction. When
// the state was saved and `saved_document` is given, it receives the saved
// document (what serialize_production_graph_state now writes for the state).
// `stored_read_after`, when given, is a mark taken before the state's row was
// read and its stored generation applied: the check then uses the form of
// apply_compile_graph_invalidation that takes that mark.
core::Result<ProductionCheckpointOutcome> write_production_checkpoint(
    db::AppDb& db, ProductionGraphState& state, ProductionNodeId node, std::optional<std::string_view> label,
    bool repropose_pass, core::Json* saved_document = nullptr,
    const db::DatabaseWriteMark* stored_read_after = nullptr);

// {ok, state, checkpointId?, error?}: null members left out.
core::Result<core::Json> save_production_graph_result(const ProductionGraphState& state, bool ok,
                                                      std::optional<std::string_view> error);
// {ok: true, state, checkpointId (null when none), needsProductionFinalize: true,
//  productionAct: the pending act provider call or null}.
core::Result<core::Json> save_deferred_production_state(const ProductionGraphState& state);
// {ok: true, state, checkpointId (null when none), needsProductionRetrieveFinalize: true,
//  productionRetrieve: the pending retrieve round or null}.
core::Result<core::Json> save_deferred_retrieve_state(const ProductionGraphState& state);
// The same with the state's document already written (as
// serialize_production_graph_state writes it for `state`).
core::Json save_deferred_retrieve_state(const ProductionGraphState& state, core::Json document);

// The result a run ends with: the retrieve stop while a retrieve round is
// pending; else the session result when no act call is pending (ok false
// with the last failed milestone's detail, the act's error or "Design session
// failed." for a failed status); else the act provider stop.
core::Result<core::Json> select_production_run_result(const ProductionGraphState& state);

}  // namespace talmosk::production_graph
