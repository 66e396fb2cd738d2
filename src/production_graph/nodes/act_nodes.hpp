// The act step of a chapter production: the whole-chapter act and the segment
// act. Neither calls a provider. Each prepares the act request, stores it as
// the deferred act call (`pendingProductionActProvider`, `pendingProvider`)
// and lets the edge table halt the run at await_production_provider; the act
// pass runs the provider and the finalize hands its answer back.
//
// The whole-chapter act attaches the compiled bundle and the run's context and
// may turn the request into a scoped edit of a paragraph range of the baseline
// draft. The segment act records the answer of the slice deferred last (when
// the caller hands it in), then compiles the next slice through the worker
// and defers it, or reports that every slice is done. It acts only when the
// step context carries `deferProductionActProvider: true`.
//
// Failures of the production (a missing act request, a failed slice, a failed
// compile) set the status to failed with a failed milestone; the bodies never
// return an error. They run on the run's thread with exclusive use of the
// state.
#pragma once

#include <optional>
#include <string>

#include "core/json.hpp"
#include "production_graph/state/production_state.hpp"

namespace talmosk::production_graph {

// Node `act`.
void run_act_node(ProductionGraphState& state);

// Node `act_segment` with the step context ({"context": {...}}).
void run_act_segment_node(ProductionGraphState& state, const core::Json& step_context);

// {task, request} for one slice: the run's request with the slice's source,
// its entity-match text, its number and `chapterSegmentTranslate`, without
// `precompiledProduction`; none without an act request object.
std::optional<core::Json> build_segment_translate_request(const ProductionGraphState& state,
                                                          const ChapterSegmentSlice& slice);

// {ok, translation?, error?, debug?} from a provider's act answer: ok only for
// `ok: true` with a non-blank translation; null members left out. Never fails.
core::Json build_production_act_result(const core::Json& answer);

// The text world-bible entries are matched against: for a revise the scoped
// edit's baseline (trimmed) or else the draft (trimmed); for a translate the
// entity-match text (trimmed) or else the source as stored.
std::string entity_match_text_of_request(const core::Json& request, bool revise);

// Brings the derived segment summaries the edge table reads (plan active,
// slice count, results completed) in step with the loop's plan and results,
// as the state reader would compute them.
void refresh_act_segment_summaries(ProductionGraphState& state);

// Installs the bodies of compile_production, act and act_segment.
void install_act_node_bodies();

}  // namespace talmosk::production_graph
