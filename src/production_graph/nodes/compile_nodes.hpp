// The nodes that prepare what the production prompt is compiled from:
// compile_design (the design compile snapshot from the goal, the design
// anchors, pending gold-sample strings and review feedback) and
// compile_memories (the continuity and style memory of earlier chapters),
// with the small operations they are built from.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/json.hpp"
#include "core/result.hpp"
#include "db/app_db.hpp"
#include "production_graph/state/production_state.hpp"

namespace talmosk::production_graph {

// True when the probed context window is known and 1..8192 tokens.
bool production_has_small_context(const ProductionGraphState& state);

// The design notes of the open or proposed anchors among `anchor_ids`
// (trimmed, blank ones dropped), in the listing's order (newest first):
// {id, paragraphIndex, startInParagraph, endInParagraph, excerpt, intent,
// instruction}, a missing member as null. No id asks nothing of the database.
core::Result<std::vector<core::Json>> load_design_anchor_notes(db::AppDb& db, std::string_view project_id,
                                                                const std::vector<std::string>& anchor_ids);

// One feedback line per distinct "<source>:<message>" key of the signals, the
// first of each key kept (whatever its severity or code), in input order,
// each without a proposal id.
std::vector<ProductionFeedbackLine> dedupe_string_pairs(const std::vector<ProductionQualitySignal>& signals);

// One chapter summary record of the act request's `summaries`.
struct ChapterSummaryRecord {
  std::optional<std::string> chapter_id;
  std::string text;
  std::string short_summary;
  std::string continuity_memory;
  std::string style_memory;
};

// The readable records of `summaries` (elements whose four texts are not all
// blank), in order; anything but an array gives none.
std::vector<ChapterSummaryRecord> read_chapter_summary_records(const core::Json& summaries);

// (continuity text, style text) of the records not belonging to a recent
// chapter, each folded by the summary memory with its limits.
std::pair<std::string, std::string> build_project_summary_memories(const std::vector<ChapterSummaryRecord>& records,
                                                                   const std::vector<std::string>& recent_chapter_ids,
                                                                   std::size_t continuity_lines,
                                                                   std::size_t continuity_bytes,
                                                                   std::size_t style_lines, std::size_t style_bytes);

// The compiled memories of at most one recent chapter, without project
// memories.
core::Json build_prior_chapter_memory(const std::vector<core::Json>& recent_chapters);

// Removes the blank (null, blank string, empty array) members checkpointId,
// proposalId, goalAim, goldSampleStrings, gswPickedIds and harnessFeedback of
// a design compile object; anything else stays.
void prune_blank_design_compile_fields(core::Json& value);

// Installs compile_design and compile_memories.
void install_compile_node_bodies();

}  // namespace talmosk::production_graph
