// Finalizing a provider answer a production run waited for.
//
// `finalize_production_act_result` applies a whole-chapter act answer to the
// state: it closes the pending call, merges a scoped edit into the baseline
// draft (paragraphs split at "\n\n", in-paragraph offsets in characters, not
// bytes), stores the act with its quality verdict and records the act
// milestones. `finalize_production_act_provider` and
// `finalize_production_retrieve_provider` load a waiting session, apply the
// answer, checkpoint, resume the run at the right node and answer the
// session result.
//
// The act's quality verdict is the output harness's. The retrieve agent's
// round finalize stands behind a seam installed at start-up. All of it runs on
// the caller's thread; the seam is process-wide behind a lock and must be safe
// from any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

#include "core/json.hpp"
#include "core/result.hpp"
#include "db/app_db.hpp"
#include "production_graph/state/production_state.hpp"

namespace talmosk::production_graph {

// The act's quality verdict: the output harness's classification of the act
// (failed when not ok) in this graph's quality states.
ProductionQualityState collect_act_harness_issues(bool ok, std::string_view translation, const core::Json* report);

// Applies the answer of one retrieve-agent round to the state; answers
// whether another round is needed.
using RetrieveAgentRoundFinalizer =
    std::function<core::Result<bool>(ProductionGraphState& state, const core::Json& answer, bool repropose_pass)>;
// Installs it; without one a retrieve finalize answers
// "finalize_production_retrieve_agent_round is not available yet.".
void set_retrieve_agent_round_finalizer(RetrieveAgentRoundFinalizer finalizer);

// Applies a whole-chapter act answer. Never fails; see the header comment.
void finalize_production_act_result(ProductionGraphState& state, const core::Json& answer);

// The result record of one segment act, with the token counts and finish
// reason found in the answer's `debug`.
ChapterSegmentActResult read_production_debug_stats(std::uint32_t index, std::string text, bool ok,
                                                    std::uint32_t source_chars, const core::Json& answer);

// Whether the act's debug output already carries a segment merge.
bool production_act_has_segment_merge(const ProductionGraphState& state);

// Takes the answer's trimmed, non-blank debug.providerMetadata.otelTraceId.
void adopt_provider_otel_trace_id(ProductionTraceState& trace, const core::Json& answer);

// Loads the session waiting for its act answer, applies it (the act_segment
// body for a multi-segment plan), checkpoints, and resumes or ends the run.
core::Result<core::Json> finalize_production_act_provider(db::AppDb& db, std::string_view session_id,
                                                          const core::Json& answer);

// Loads the session waiting for a retrieve round, applies it, checkpoints,
// and asks for another round or resumes at retrieve_gold_exemplars.
// `known_state`, when given, is the state document the caller received with
// the round (the previous stop result's): when the row still stores exactly
// that document it is taken instead of parsing the stored text again;
// otherwise the stored one is read as without it.
core::Result<core::Json> finalize_production_retrieve_provider(db::AppDb& db, std::string_view session_id,
                                                               const core::Json& answer,
                                                               const core::Json* known_state = nullptr);

// Resumes a session a killed run left behind, from what is stored: an ended
// session answers its session result and runs nothing; one waiting for a
// provider answers its stop result (retrieve, else act); any other walks on
// from the node of the checkpoint its state names (from resolve_goal when it
// names none), saves, and answers the run's result, which is the act stop
// when the walk reached another act.
core::Result<core::Json> resume_stored_production_session(db::AppDb& db, std::string_view session_id);

// The session result of a state after a run (retrieve stop, act stop, or
// the finished result).
core::Result<core::Json> build_production_session_result(const ProductionGraphState& state);

}  // namespace talmosk::production_graph
