#include "production_graph/orchestrator/production_persistence.hpp"

#include <algorithm>
#include <array>
#include <exception>
#include <limits>
#include <string>

#include "core/clock.hpp"
#include "core/json_text.hpp"
#include "core/uuid.hpp"
#include "db/design_sessions.hpp"
#include "production_graph/orchestrator/production_plans.hpp"

namespace talmosk::production_graph {
namespace {

// Nodes whose unlabelled checkpoint may leave the state save to the loop:
// they run back to back before the compile, and saving after each would
// rewrite the whole document several times for nothing.
constexpr std::array<ProductionNodeId, 7> kDeferringNodes{
    ProductionNodeId::retrieve_context,        ProductionNodeId::await_retrieve_provider,
    ProductionNodeId::retrieve_gold_exemplars, ProductionNodeId::compile_design,
    ProductionNodeId::load_world_bible,        ProductionNodeId::load_style_bible,
    ProductionNodeId::compile_memories};

void saturating_increment(std::uint32_t& counter) {
  if (counter != std::numeric_limits<std::uint32_t>::max()) ++counter;
}

// The document, or the caller's prefix followed by the writer's error.
core::Result<core::Json> write_document(const ProductionGraphState& state, std::string_view prefix) {
  try {
    auto document = serialize_production_graph_state(state);
    if (!document) return core::fail(std::string(prefix) + document.error());
    return std::move(*document);
  } catch (const std::exception& error) {
    return core::fail(std::string(prefix) + error.what());
  }
}

void drop_persist_counter(core::Json& document) {
  auto trace = document.find("trace");
  if (trace == document.end() || !trace->is_object()) return;
  auto counters = trace->find("performanceCounters");
  if (counters != trace->end() && counters->is_object()) counters->erase("graphStatePersists");
}

constexpr std::string_view kPersistPrefix = "Failed to serialize production graph state: ";

// Saves a state known to differ from the stored one: raises the save counter
// (saturating) and writes the document, with no compare and no read-back.
core::Result<void> store_changed_state(db::AppDb& db, ProductionGraphState& state) {
  std::uint32_t& persists = state.trace.performance_counters.graph_state_persists;
  const std::uint32_t before = persists;
  saturating_increment(persists);
  auto document = write_document(state, kPersistPrefix);
  if (!document) {
    persists = before;
    return core::fail(document.error());
  }
  if (auto written = db::write_design_session_row(db, *document); !written) return core::fail(written.error());
  return {};
}

// The new checkpoint `row` (without its state) holding `document`, the state
// as it stands, and the session row holding the state once the checkpoint
// and the save are counted, written together. The two documents differ only
// in the trace's counters, so the one document serves both: the session's
// trace is put in, and the checkpoint's swapped in place of it once the
// store has read the session's. On success `document` is the saved state's
// document.
core::Result<void> store_checkpoint_and_state(db::AppDb& db, ProductionGraphState& state, const core::Json& row,
                                              core::Json& document) {
  auto trace = document.find("trace");
  if (trace == document.end()) return core::fail(std::string(kPersistPrefix) + "the document has no trace");
  core::Json other_trace = *trace;  // the checkpoint's, until swapped
  RunTracePerformanceCounters& counters = state.trace.performance_counters;
  const RunTracePerformanceCounters before = counters;
  saturating_increment(counters.checkpoint_writes);
  saturating_increment(counters.graph_state_persists);
  *trace = serialize_production_trace_state(state.trace);
  bool swapped = false;
  auto written = db::write_design_session_checkpoint_and_row(
      db, row,
      [&]() -> const core::Json& {
        trace->swap(other_trace);
        swapped = true;
        return document;
      },
      document);
  if (swapped) trace->swap(other_trace);
  if (!written) {
    counters = before;
    return core::fail(written.error());
  }
  return {};
}

core::Json checkpoint_id_or_null(const ProductionGraphState& state) {
  return core::text_or_null(state.active_checkpoint_id);
}

// The detail of the last failed milestone, when that one has a detail.
std::optional<std::string> last_failed_detail(const ProductionGraphState& state) {
  const auto& milestones = state.trace.node_milestones;
  for (auto it = milestones.rbegin(); it != milestones.rend(); ++it) {
    if (it->status == ProductionTraceMilestoneStatus::failed) return it->detail;
  }
  return std::nullopt;
}

}  // namespace

core::Result<bool> persist_production_graph_state(db::AppDb& db, ProductionGraphState& state) {
  auto document = write_document(state, kPersistPrefix);
  if (!document) return core::fail(document.error());
  auto stored = db::get_design_session_row(db, state.session_id);
  if (!stored) return core::fail(stored.error());
  // Both documents are ours to change: compared in place, not copied.
  auto stored_state = stored->find("state");
  if (stored_state != stored->end() && !stored_state->is_null()) {
    drop_persist_counter(*stored_state);
    drop_persist_counter(*document);
    if (*stored_state == *document) return false;
  }
  if (auto written = store_changed_state(db, state); !written) return core::fail(written.error());
  return true;
}

std::string production_checkpoint_node_run_id(const ProductionGraphState& state, ProductionNodeId node,
                                              std::optional<std::string_view> label) {
  std::string id = state.session_id + ":" + std::string(production_node_name(node)) + ":" +
                   std::to_string(state.iteration);
  if (label) id += ":" + std::string(*label) + ":" + std::to_string(state.trace.node_milestones.size());
  return id;
}

core::Result<ProductionCheckpointOutcome> write_production_checkpoint(db::AppDb& db, ProductionGraphState& state,
                                                                      ProductionNodeId node,
                                                                      std::optional<std::string_view> label,
                                                                      bool repropose_pass, core::Json* saved_document,
                                                                      const db::DatabaseWriteMark* stored_read_after) {
  auto checked = stored_read_after ? apply_compile_graph_invalidation(db, state, *stored_read_after)
                                   : apply_compile_graph_invalidation(db, state);
  if (!checked) return core::fail(checked.error());

  const std::string node_run_id = production_checkpoint_node_run_id(state, node, label);
  auto existing = db::get_design_session_checkpoint(db, state.session_id, node_run_id);
  if (!existing) return core::fail(existing.error());
  const core::Json* checkpoint = core::find_key(*existing, "checkpoint");
  const core::Json* stored_state = checkpoint ? core::find_key(*checkpoint, "state") : nullptr;
  if (stored_state && !stored_state->is_null()) {
    if (auto id = core::string_at(*checkpoint, "checkpointId")) state.active_checkpoint_id = std::move(*id);
    if (auto restored = parse_production_graph_state(*stored_state)) state = std::move(*restored);
    return ProductionCheckpointOutcome::reused;
  }

  const std::string checkpoint_id = core::new_uuid_v4();
  state.active_checkpoint_id = checkpoint_id;
  auto document = write_document(state, "Failed to serialize design checkpoint state: ");
  if (!document) return core::fail(document.error());
  core::Json row{{"checkpointId", checkpoint_id},
                 {"sessionId", state.session_id},
                 {"threadId", state.thread_id},
                 {"nodeId", production_node_name(node)},
                 {"nodeRunId", node_run_id},
                 {"createdAt", core::get_unix_time_ms()}};

  const bool may_defer = std::find(kDeferringNodes.begin(), kDeferringNodes.end(), node) != kDeferringNodes.end();
  const bool save_now = label.has_value() || repropose_pass || state.pending_provider || state.pending_retrieve ||
                        state.pending_production_retrieve_provider.has_value() || !may_defer;
  if (!save_now) {
    row["state"] = std::move(*document);
    if (auto inserted = db::write_design_session_checkpoint(db, row); !inserted) return core::fail(inserted.error());
    saturating_increment(state.trace.performance_counters.checkpoint_writes);
    return ProductionCheckpointOutcome::deferred;
  }
  // The state now names a checkpoint id that was just made, so it differs
  // from the stored document: no compare needed.
  if (auto saved = store_checkpoint_and_state(db, state, row, *document); !saved) return core::fail(saved.error());
  if (saved_document != nullptr) *saved_document = std::move(*document);
  return ProductionCheckpointOutcome::saved;
}

core::Result<core::Json> save_production_graph_result(const ProductionGraphState& state, bool ok,
                                                      std::optional<std::string_view> error) {
  auto document = write_document(state, "Failed to serialize production graph result: ");
  if (!document) return core::fail(document.error());
  core::Json result{{"ok", ok}, {"state", std::move(*document)}, {"checkpointId", checkpoint_id_or_null(state)}};
  result["error"] = error ? core::Json(std::string(*error)) : core::Json(nullptr);
  drop_null_members(result);
  return result;
}

core::Result<core::Json> save_deferred_production_state(const ProductionGraphState& state) {
  auto document = write_document(state, "Failed to serialize deferred production state: ");
  if (!document) return core::fail(document.error());
  return core::Json{{"ok", true},
                    {"state", std::move(*document)},
                    {"checkpointId", checkpoint_id_or_null(state)},
                    {"needsProductionFinalize", true},
                    {"productionAct", state.pending_production_act_provider
                                          ? write_pending_production_provider(*state.pending_production_act_provider)
                                          : core::Json(nullptr)}};
}

core::Result<core::Json> save_deferred_retrieve_state(const ProductionGraphState& state) {
  auto document = write_document(state, "Failed to serialize deferred retrieve state: ");
  if (!document) return core::fail(document.error());
  return save_deferred_retrieve_state(state, std::move(*document));
}

core::Json save_deferred_retrieve_state(const ProductionGraphState& state, core::Json document) {
  return core::Json{{"ok", true},
                    {"state", std::move(document)},
                    {"checkpointId", checkpoint_id_or_null(state)},
                    {"needsProductionRetrieveFinalize", true},
                    {"productionRetrieve", state.pending_production_retrieve_provider.value_or(nullptr)}};
}

core::Result<core::Json> select_production_run_result(const ProductionGraphState& state) {
  if (state.pending_production_retrieve_provider) return save_deferred_retrieve_state(state);
  if (state.pending_production_act_provider) return save_deferred_production_state(state);
  if (state.status != ProductionStatus::failed) return save_production_graph_result(state, true, std::nullopt);
  std::optional<std::string> error = last_failed_detail(state);
  if (!error && state.act) error = state.act->error;
  return save_production_graph_result(state, false, error.value_or("Design session failed."));
}

}  // namespace talmosk::production_graph
