// The persist_proposal node: turns the produced chapter into a tier-2
// pending chapter proposal ("pending_human_promote", addressed as
// "sqlite:pending_proposals:<id>"), deriving the proposal save from the act
// and the act request when the act holds none, and then replaces the
// chapter's open harness review issues with the findings of the result's
// output-harness record. Nothing is written into the project folder, and no
// provider setting of the act request reaches the record.
#pragma once

#include <optional>
#include <string>

#include "core/json.hpp"
#include "core/result.hpp"
#include "db/app_db.hpp"
#include "production_graph/state/production_state.hpp"

namespace talmosk::production_graph {

// "<Surface> <task> - review before applying to the chapter.".
std::string build_proposal_rationale(ProductionEntrySurface surface, ProductionTask task);

// The output-harness record of the result: the harness review's debug, else
// the act's, when it has an `outputHarness` (or revision one) and no
// `segmentMerge`.
std::optional<core::Json> select_harness_debug(const ProductionGraphState& state);

// The proposal save derived from the act and the act request, or none when
// the result may not be saved.
std::optional<PendingChapterProposalSaveState> derive_pending_chapter_proposal_save(const ProductionGraphState& state);

// The pending chapter proposal record of `save`; writes nothing. Errors:
// "persist_proposal requires a proposal id or session id.", or the project
// id reader's text.
core::Result<core::Json> save_production_proposal(const ProductionGraphState& state,
                                                  const PendingChapterProposalSaveState& save);

// The persist_proposal node on `state`: saves the proposal the state holds
// and records the node's milestones and the proposal's storage reference.
// Answers the stored pending proposal record when it saved one, nothing when
// it saved nothing (no act, already saved, gate skipped, invalid save).
core::Result<std::optional<core::Json>> run_persist_proposal_node(db::AppDb& db, ProductionGraphState& state);

// Installs persist_proposal.
void install_proposal_node_body();

}  // namespace talmosk::production_graph
