/*
 * Builds the two snapshots the production prompt is compiled from. The compile_design node loads
 * the goal's design anchors as notes. It joins earlier and pending gold-sample strings with
 * harness or quality feedback, stores the result in state.design_compile and clears the pending
 * samples, so samples the gold-exemplar node left pending are only included if it ran first. The
 * compile_memories node reads the act request's settings, first recent chapter and summaries, and
 * folds them into either project-plus-chapter memories or prior-chapter-only memories. A change in
 * those memories resets the stored production compile; both nodes record a started and a completed
 * milestone.
 */
#include "production_graph/nodes/compile_nodes.hpp"

#include <algorithm>
#include <set>
#include <unordered_set>

#include "core/json_text.hpp"
#include "core/unicode.hpp"
#include "db/design_anchors.hpp"
#include "production_graph/orchestrator/production_nodes.hpp"
#include "production_graph/orchestrator/summary_memory.hpp"

namespace talmosk::production_graph {
namespace {

using core::Json;
using Milestone = ProductionTraceMilestoneStatus;

// Line and byte limits passed through build_project_summary_memories to build_summary_memory_text;
// continuity memory gets 18 lines and 2400 bytes against style memory's 10 lines and 1200 bytes.
constexpr std::size_t kContinuityMemoryLines = 18;
constexpr std::size_t kContinuityMemoryBytes = 2400;
constexpr std::size_t kStyleMemoryLines = 10;
constexpr std::size_t kStyleMemoryBytes = 1200;

// Members copied from a listed anchor into each design note; every note gets all seven keys, since
// each one is assigned in turn.
constexpr std::array<const char*, 7> kAnchorNoteKeys{"id",      "paragraphIndex", "startInParagraph", "endInParagraph",
                                                     "excerpt", "intent",         "instruction"};

Json anchor_to_design_note(const Json& anchor) {
  Json note = Json::object();
  for (const char* key : kAnchorNoteKeys) note[key] = core::copy_key(anchor, key);
  return note;
}

// Prefers the target language already stored in an earlier design compile's scope, so a recompile
// keeps it, then the request's languageTo, both trimmed; blank or absent values fall through to
// the literal "target".
std::string design_target_language(const ProductionGraphState& state) {
  if (state.design_compile) {
    if (const auto previous = core::string_at(state.design_compile->scope, "targetLanguage");
        previous && !core::is_blank(*previous)) {
      return std::string(core::trim_white_space(*previous));
    }
  }
  if (state.production_act_request) {
    if (const auto language = core::string_at(state.production_act_request->request, "languageTo");
        language && !core::is_blank(*language)) {
      return std::string(core::trim_white_space(*language));
    }
  }
  return "target";
}

// Returns an error only when loading the anchor notes fails; design_compile and the pending
// samples are then left as they were and no completed milestone is recorded.
core::Result<void> run_compile_design_node(db::AppDb& db, ProductionGraphState& state) {
  constexpr ProductionNodeId node = ProductionNodeId::compile_design;
  record_production_node_milestone(state, node, Milestone::started);
  // A translate run with a small context window and nothing new to compile (no anchor ids, no
  // pending gold samples) completes without touching design_compile, so any earlier snapshot
  // stays.
  if (state.task == ProductionTask::translate && state.goal.anchor_ids.empty() &&
      state.pending_design_gold_sample_strings.empty() && production_has_small_context(state)) {
    record_production_node_milestone(state, node, Milestone::completed, "small-context-kernel-skip");
    return {};
  }
  auto notes = load_design_anchor_notes(db, state.project_id, state.goal.anchor_ids);
  if (!notes) return core::fail(notes.error());

  // Samples of the earlier snapshot come first and the newly pending ones are appended after them;
  // duplicates are not removed.
  std::vector<std::string> gold_samples;
  if (state.design_compile && state.design_compile->gold_sample_strings) {
    gold_samples = *state.design_compile->gold_sample_strings;
  }
  gold_samples.insert(gold_samples.end(), state.pending_design_gold_sample_strings.begin(),
                      state.pending_design_gold_sample_strings.end());

  // Harness feedback from a repropose pass takes precedence; otherwise the run's quality signals
  // are used with repeated source and message pairs dropped.
  const std::vector<ProductionFeedbackLine> lines = state.production_feedback
                                                        ? state.production_feedback->harness_feedback
                                                        : dedupe_string_pairs(state.quality_signals);
  std::vector<Json> feedback;
  for (const ProductionFeedbackLine& line : lines) {
    feedback.push_back(
        Json{{"source", line.source}, {"message", line.message}, {"proposalId", core::text_or_null(line.proposal_id)}});
  }

  // A fresh snapshot replaces the old one, so optional fields left unset here (for example
  // gswPickedIds when the list is empty) do not carry over from the previous snapshot.
  ProductionDesignCompileSnapshot snapshot;
  snapshot.session_id = state.session_id;
  snapshot.checkpoint_id = state.active_checkpoint_id;
  snapshot.proposal_id = state.draft.baseline_proposal_id;
  snapshot.scope = Json{{"chapterIds", state.goal.scope_chapter_ids}, {"targetLanguage", design_target_language(state)}};
  // Counted before the move, because the moved-from vector may be left empty; the count becomes
  // the milestone detail, e.g. "anchors=2".
  const std::size_t note_count = notes->size();
  snapshot.notes = std::move(*notes);
  if (!gold_samples.empty()) snapshot.gold_sample_strings = std::move(gold_samples);
  if (!state.gsw_picked_ids.empty()) snapshot.gsw_picked_ids = state.gsw_picked_ids;
  snapshot.goal_aim = state.goal.aim;
  if (!feedback.empty()) snapshot.harness_feedback = std::move(feedback);
  state.design_compile = std::move(snapshot);
  // The pending samples are now inside the snapshot's gold_sample_strings; clearing them keeps the
  // next compile from appending them a second time.
  state.pending_design_gold_sample_strings.clear();
  record_production_node_milestone(state, node, Milestone::completed, "anchors=" + std::to_string(note_count));
  return {};
}

// "on", "off" or "auto" (anything else).
std::string compile_mode_of_request(const Json& request) {
  const Json* settings = core::find_key(request, "settings");
  const auto mode = settings != nullptr ? core::string_at(*settings, "compactProductionCompile") : std::nullopt;
  if (mode && (*mode == "on" || *mode == "off")) return *mode;
  return "auto";
}

// Absent members read as JSON null, so a missing key and an explicit null compare as equal.
Json member_or_null(const Json& object, const char* key) {
  const Json* value = core::find_key(object, key);
  return value != nullptr ? *value : Json(nullptr);
}

// No previous memories counts as changed; otherwise includeProjectMemories must be absent in both
// or equal, and summary and recentChapters must serialize to the same compact text.
bool compiled_memories_unchanged(const std::optional<Json>& previous, const Json& next) {
  if (!previous) return false;
  const Json* old_include = core::find_key(*previous, "includeProjectMemories");
  const Json* new_include = core::find_key(next, "includeProjectMemories");
  if ((old_include == nullptr) != (new_include == nullptr)) return false;
  if (old_include != nullptr && *old_include != *new_include) return false;
  for (const char* key : {"summary", "recentChapters"}) {
    if (core::json_value_to_compact_text(member_or_null(*previous, key)) !=
        core::json_value_to_compact_text(member_or_null(next, key))) {
      return false;
    }
  }
  return true;
}

core::Result<void> run_compile_memories_node(ProductionGraphState& state) {
  constexpr ProductionNodeId node = ProductionNodeId::compile_memories;
  record_production_node_milestone(state, node, Milestone::started);
  // Without an object act request there is nothing to compile, and the stored compiled memories
  // and production compile are left alone.
  if (!state.production_act_request || !state.production_act_request->request.is_object()) {
    record_production_node_milestone(state, node, Milestone::completed, "skipped-no-production");
    return {};
  }
  const Json& request = state.production_act_request->request;
  const std::string mode = compile_mode_of_request(request);
  // Project memories are used when the setting is "off" or, in "auto", when the window is not
  // known to be small; "on" gives prior-chapter-only memory. E.g. "auto" with a probed window of
  // 4096 tokens gives prior-chapter-only.
  const bool include_project = mode == "off" || (mode == "auto" && !production_has_small_context(state));

  std::vector<Json> recent;
  // Only the first recent chapter is kept, so at most one chapter feeds the memories; a missing,
  // non-array or empty list leaves none.
  if (const Json* chapters = core::find_key(request, "recentChapters"); chapters && chapters->is_array() &&
                                                                          !chapters->empty()) {
    recent.push_back(chapters->front());
  }

  Json memory;
  if (include_project) {
    const std::vector<ChapterSummaryRecord> records =
        read_chapter_summary_records(member_or_null(request, "summaries"));
    // The recent chapter's trimmed id keeps its own summary record out of the project memories, so
    // its summary is not repeated next to the chapter itself.
    std::vector<std::string> recent_ids;
    if (!recent.empty()) {
      if (const auto id = core::string_at(recent.front(), "chapterId"); id && !core::is_blank(*id)) {
        recent_ids.emplace_back(core::trim_white_space(*id));
      }
    }
    auto [continuity, style] = build_project_summary_memories(records, recent_ids, kContinuityMemoryLines,
                                                              kContinuityMemoryBytes, kStyleMemoryLines,
                                                              kStyleMemoryBytes);
    Json summary;
    // When the records give neither continuity nor style text, the recent chapter's prior-chapter
    // summary is used instead, while includeProjectMemories is still true.
    if (!continuity.empty() || !style.empty()) {
      summary = Json{{"shortSummary", continuity.empty() ? std::string("No continuity memory loaded.") : continuity},
                     {"continuityMemory", continuity},
                     {"styleMemory", style}};
    } else {
      summary = build_prior_chapter_memory(recent)["summary"];
    }
    memory = Json{{"summary", std::move(summary)}, {"recentChapters", recent}, {"includeProjectMemories", true}};
  } else {
    memory = build_prior_chapter_memory(recent);
  }

  // Compared before the new memories replace the old ones; any difference resets
  // production_compile, while equal memories keep it.
  const bool unchanged = compiled_memories_unchanged(state.production_loop.compiled_memories, memory);
  state.production_loop.compiled_memories = std::move(memory);
  if (!unchanged) state.production_loop.production_compile.reset();
  record_production_node_milestone(state, node, Milestone::completed,
                                   include_project ? "project+chapter-memories" : "prior-chapter-only");
  return {};
}

// The first of `keys` the chapter has, when its value is a non-blank string
// (trimmed); a present but unusable first key gives nothing.
std::optional<std::string> recent_chapter_text(const Json& chapter, const char* key, const char* fallback) {
  // A non-string or blank value under `key` stops the lookup, e.g. {"translatedSummary": "  ",
  // "sourceSummary": "Rain."} gives nothing.
  const Json* value = core::find_key(chapter, key);
  if (value == nullptr) value = core::find_key(chapter, fallback);
  if (value == nullptr || !value->is_string()) return std::nullopt;
  const std::string& text = value->get_ref<const std::string&>();
  if (core::is_blank(text)) return std::nullopt;
  return std::string(core::trim_white_space(text));
}

// Chapters with no usable text are skipped, so no blank lines appear between entries; when none is
// usable the result is an empty string.
std::string join_recent_texts(const std::vector<Json>& chapters, const char* key, const char* fallback) {
  std::string out;
  for (const Json& chapter : chapters) {
    const auto text = recent_chapter_text(chapter, key, fallback);
    if (!text) continue;
    if (!out.empty()) out += '\n';
    out += *text;
  }
  return out;
}

}  // namespace

// A probe of 0 or no probe at all counts as not small, while exactly 8192 tokens counts as small.
bool production_has_small_context(const ProductionGraphState& state) {
  const auto& probe = state.production_loop.probed_context_window_tokens;
  return probe && *probe >= 1 && *probe <= 8192;
}

std::vector<ProductionFeedbackLine> dedupe_string_pairs(const std::vector<ProductionQualitySignal>& signals) {
  std::vector<ProductionFeedbackLine> lines;
  std::unordered_set<std::string> seen;
  for (const ProductionQualitySignal& signal : signals) {
    // insert reports false for a key already seen, so only the first signal with a given source
    // and message is kept.
    if (!seen.insert(signal.source + ":" + signal.message).second) continue;
    lines.push_back(ProductionFeedbackLine{.source = signal.source, .message = signal.message, .proposal_id = {}});
  }
  return lines;
}

core::Result<std::vector<Json>> load_design_anchor_notes(db::AppDb& db, std::string_view project_id,
                                                         const std::vector<std::string>& anchor_ids) {
  // The ordered set only filters (trimmed, blanks and duplicates dropped); the notes follow the
  // listing's order, not the order of anchor_ids.
  std::set<std::string, std::less<>> wanted;
  for (const std::string& id : anchor_ids) {
    const std::string_view trimmed = core::trim_white_space(id);
    if (!trimmed.empty()) wanted.emplace(trimmed);
  }
  std::vector<Json> notes;
  // No wanted ids returns an empty list before any database call.
  if (wanted.empty()) return notes;
  auto listing = db::list_design_anchors(db, db::DesignAnchorListFilter{.project_id = std::string(project_id)});
  if (!listing) return core::fail(listing.error());
  const Json* anchors = core::find_key(*listing, "anchors");
  // A listing without an anchors array gives no notes rather than an error.
  if (anchors == nullptr || !anchors->is_array()) return notes;
  for (const Json& anchor : *anchors) {
    const auto id = core::string_at(anchor, "id");
    const auto status = core::string_at(anchor, "status");
    // An anchor needs a wanted id and status "proposed" or "open"; any other status, or a missing
    // id or status, skips it.
    if (!id || !wanted.contains(*id) || !status || (*status != "proposed" && *status != "open")) continue;
    notes.push_back(anchor_to_design_note(anchor));
  }
  return notes;
}

std::vector<ChapterSummaryRecord> read_chapter_summary_records(const Json& summaries) {
  std::vector<ChapterSummaryRecord> records;
  if (!summaries.is_array()) return records;
  for (const Json& element : summaries) {
    if (!element.is_object()) continue;
    ChapterSummaryRecord record;
    // chapter_id stays optional, so a record without an id can never be excluded as a recent
    // chapter; the texts default to empty strings.
    record.chapter_id = core::string_at(element, "chapterId");
    record.text = core::string_at(element, "text").value_or("");
    record.short_summary = core::string_at(element, "shortSummary").value_or("");
    record.continuity_memory = core::string_at(element, "continuityMemory").value_or("");
    record.style_memory = core::string_at(element, "styleMemory").value_or("");
    if (core::is_blank(record.text) && core::is_blank(record.short_summary) &&
        core::is_blank(record.continuity_memory) && core::is_blank(record.style_memory)) {
      continue;
    }
    records.push_back(std::move(record));
  }
  return records;
}

std::pair<std::string, std::string> build_project_summary_memories(const std::vector<ChapterSummaryRecord>& records,
                                                                   const std::vector<std::string>& recent_chapter_ids,
                                                                   std::size_t continuity_lines,
                                                                   std::size_t continuity_bytes,
                                                                   std::size_t style_lines, std::size_t style_bytes) {
  std::vector<std::string> continuity;
  std::vector<std::string> style;
  for (const ChapterSummaryRecord& record : records) {
    // Records of a recent chapter are skipped; a record without an id always stays.
    if (record.chapter_id && std::find(recent_chapter_ids.begin(), recent_chapter_ids.end(), *record.chapter_id) !=
                                 recent_chapter_ids.end()) {
      continue;
    }
    // Continuity prefers continuity_memory, then short_summary, then text, each tested with
    // empty(); e.g. a record with only text "Rain fell." contributes "Rain fell.".
    continuity.push_back(!record.continuity_memory.empty() ? record.continuity_memory
                         : !record.short_summary.empty()   ? record.short_summary
                                                           : record.text);
    // Style gets one entry per kept record, empty ones included; build_summary_memory_text applies
    // the line and byte limits to each list.
    style.push_back(record.style_memory);
  }
  return {build_summary_memory_text(continuity, continuity_lines, continuity_bytes),
          build_summary_memory_text(style, style_lines, style_bytes)};
}

// Continuity joins each chapter's translatedSummary, else its sourceSummary; style joins
// styleMemory, else toneNotes. With no continuity text, shortSummary gets a fixed notice while
// continuityMemory stays empty.
Json build_prior_chapter_memory(const std::vector<Json>& recent_chapters) {
  const std::string continuity = join_recent_texts(recent_chapters, "translatedSummary", "sourceSummary");
  const std::string style = join_recent_texts(recent_chapters, "styleMemory", "toneNotes");
  return Json{{"summary",
               {{"shortSummary", continuity.empty() ? std::string("No prior chapter summary loaded.") : continuity},
                {"continuityMemory", continuity},
                {"styleMemory", style}}},
              {"recentChapters", recent_chapters},
              {"includeProjectMemories", false}};
}

void prune_blank_design_compile_fields(Json& value) {
  if (!value.is_object()) return;
  for (const char* key : {"checkpointId", "proposalId", "goalAim", "goldSampleStrings", "gswPickedIds",
                          "harnessFeedback"}) {
    const auto found = value.find(key);
    if (found == value.end()) continue;
    const bool blank = found->is_null() ||
                       (found->is_string() && core::is_blank(found->get_ref<const std::string&>())) ||
                       (found->is_array() && found->empty());
    if (blank) value.erase(found);
  }
}

void install_compile_node_bodies() {
  // Both bodies ignore the step input.
  set_production_node_body(ProductionNodeId::compile_design, [](db::AppDb& db, ProductionGraphState& state,
                                                                const Json&) { return run_compile_design_node(db, state); });
  // The memory compile never fails: the dispatcher treats it as successful.
  set_production_node_body(ProductionNodeId::compile_memories,
                           [](db::AppDb&, ProductionGraphState& state, const Json&) {
                             (void)run_compile_memories_node(state);
                             return core::Result<void>{};
                           });
}

}  // namespace talmosk::production_graph
