/*
 * Turns one progress update of a chapter production run or a consult turn into an event payload
 * and sends it on the runtime event bus. Each builder first makes a notification: a fresh UUID, a
 * channel, a severity and a summary sentence derived from the status, a dedupe key and a time to
 * live of 0. It nests that notification in a payload carrying the run's identity, status, step and
 * phase, then adds each optional field of the update only when it is set. Summary words come from
 * small fixed tables, and phases or nodes not found in them get a fallback text.
 */
#include "project_host/chapters/progress_events.hpp"

#include <array>
#include <limits>
#include <utility>
#include <vector>

#include "core/uuid.hpp"
#include "runtime/event_bus.hpp"

namespace talmosk::project_host {
namespace {

using Label = std::pair<std::string_view, std::string_view>;

// Labels for the node id of production `graph_node` and `checkpoint` phases; an id not listed here
// shows as "Running pipeline step".
constexpr std::array<Label, 21> kProductionNodeLabels{{
    {"resolve_goal", "Planning scope"},
    {"plan_scope", "Planning chapter scope"},
    {"retrieve_context", "Retrieving context"},
    {"await_retrieve_provider", "Running retrieval"},
    {"retrieve_gold_exemplars", "Selecting gold samples"},
    {"build_feedback", "Applying feedback"},
    {"compile_design", "Compiling design"},
    {"load_world_bible", "Loading world bible"},
    {"load_style_bible", "Loading style bible"},
    {"compile_memories", "Compiling memory"},
    {"compile_production", "Compiling prompt"},
    {"plan_segments", "Planning segments"},
    {"act_segment", "Translating segment"},
    {"merge_segments", "Merging segments"},
    {"act", "Calling model"},
    {"await_production_provider", "Waiting for model"},
    {"harness_review", "Reviewing output"},
    {"route_after_harness", "Routing harness result"},
    {"persist_proposal", "Saving proposal"},
    {"write_trace_milestone", "Writing trace"},
    {"interrupt_compare", "Ready for compare"},
}};

// Phases whose summary part is a fixed text; the others depend on the update.
constexpr std::array<Label, 5> kProductionPhaseParts{{
    {"repropose", "applying harness feedback"},
    {"provider_wait", "waiting for model"},
    {"harness_review", "reviewing output"},
    {"proposal_persist", "saving proposal"},
    {"compare_interrupt", "ready for compare"},
}};

// Consult node phases are not looked up here, because the consult update brings its own node
// label.
constexpr std::array<Label, 5> kConsultPhaseParts{{
    {"provider_wait", "waiting for model"},
    {"harness_review", "reviewing response"},
    {"proposal_capture", "capturing proposal"},
    {"structured_output", "formatting output"},
    {"structured_output_retry", "retrying structured output"},
}};

// A task outside this table is labelled "Production"; a missing task is labelled "Translate" (see
// production_summary).
constexpr std::array<Label, 2> kTaskLabels{{{"translate", "Translate"}, {"revise", "Revise"}}};

template <std::size_t N>
std::optional<std::string_view> look_up(const std::array<Label, N>& table, std::string_view key) {
  for (const auto& [name, label] : table) {
    if (name == key) return label;
  }
  return std::nullopt;
}

template <std::size_t N>
std::string node_label(const std::optional<std::string>& node_id, const std::array<Label, N>& table,
                       std::string_view unknown_node) {
  // No node id gives the lowercase "running pipeline", unlike the capitalised fallback for an
  // unknown id.
  if (!node_id) return "running pipeline";
  return std::string(look_up(table, *node_id).value_or(unknown_node));
}

std::string production_phase_part(std::string_view step, const ChapterProductionProgressUpdate& update) {
  const std::string_view phase = update.phase;
  if (phase == "segment") {
    // Numbering needs both index and total and at least two segments; a one-segment run shows only
    // "segment".
    if (update.segment_index && update.segment_total && *update.segment_total >= 2) {
      const std::uint32_t index = *update.segment_index;
      // The index is shown one-based, so index 2 of total 5 gives "segment 3 of 5". The maximum
      // value is shown as is, because adding 1 to it would wrap around to 0.
      const std::uint32_t shown = index == std::numeric_limits<std::uint32_t>::max() ? index : index + 1;
      return "segment " + std::to_string(shown) + " of " + std::to_string(*update.segment_total);
    }
    return "segment";
  }
  if (phase == "graph_node" || phase == "checkpoint") {
    return node_label(update.node_id, kProductionNodeLabels, "Running pipeline step");
  }
  if (phase == "provider_finalize") {
    // The same phase reads differently while the proposal is being persisted.
    return step == "proposal_persist" ? "saving proposal" : "finishing model response";
  }
  return std::string(look_up(kProductionPhaseParts, phase).value_or("in progress"));
}

std::string consult_phase_part(const ConsultProgressUpdate& update) {
  const std::string_view phase = update.phase;
  if (phase == "tool_round") {
    // With a round number, for example 3, this gives "reading project (tool round 3)".
    if (update.tool_round) return "reading project (tool round " + std::to_string(*update.tool_round) + ")";
    return "reading project";
  }
  if (phase == "graph_node" || phase == "checkpoint") {
    if (!update.node_id) return "running pipeline";
    // A missing label falls back to "Running consult step", even when the node id is set.
    return update.node_label.value_or("Running consult step");
  }
  return std::string(look_up(kConsultPhaseParts, phase).value_or("in progress"));
}

// "First — second, third, detail." The first part always exists.
std::string join_summary(const std::vector<std::string>& parts) {
  // Calling front() on an empty vector is undefined; both callers seed `parts` with a label first.
  // For example {"Translate", "retry 1", "segment 3 of 5"} becomes "Translate — retry 1, segment 3
  // of 5."
  std::string summary = parts.front();
  for (std::size_t index = 1; index < parts.size(); ++index) {
    summary += index == 1 ? " \u2014 " : ", ";
    summary += parts[index];
  }
  return summary + ".";
}

void append_detail(std::vector<std::string>& parts, const std::optional<std::string>& detail) {
  // An empty detail is left out of the summary, but the payload still carries the `detail` key
  // (put_optional).
  if (detail && !detail->empty()) parts.push_back(*detail);
}

std::string production_summary(std::string_view status, std::string_view step,
                               const ChapterProductionProgressUpdate& update) {
  const std::string label(update.task ? look_up(kTaskLabels, *update.task).value_or("Production") : "Translate");
  // Terminal statuses give a fixed sentence and ignore phase, retry and detail.
  if (status == "failed") return label + " failed.";
  if (status == "cancelled") return label + " cancelled before the proposal was saved.";
  if (status == "completed") {
    // The proposal counts as saved when either the step or the phase is `proposal_persist`.
    const bool saved = step == "proposal_persist" || update.phase == "proposal_persist";
    return label + (saved ? " completed \u2014 proposal saved." : " completed.");
  }
  std::vector<std::string> parts{label};
  // Pass 0 adds no "retry" part, but it still appears as `reproposePass` in the payload.
  if (update.repropose_pass && *update.repropose_pass != 0) {
    parts.push_back("retry " + std::to_string(*update.repropose_pass));
  }
  parts.push_back(production_phase_part(step, update));
  append_detail(parts, update.detail);
  return join_summary(parts);
}

std::string consult_summary(std::string_view status, const ConsultProgressUpdate& update) {
  if (status == "failed") return "Consult turn failed.";
  if (status == "cancelled") return "Consult turn cancelled.";
  if (status == "completed") return "Consult turn completed.";
  std::vector<std::string> parts{"Consult"};
  // Round 0 is not shown, in the same way as repropose pass 0.
  if (update.provider_round && *update.provider_round != 0) {
    parts.push_back("round " + std::to_string(*update.provider_round));
  }
  parts.push_back(consult_phase_part(update));
  append_detail(parts, update.detail);
  return join_summary(parts);
}

std::string_view severity_of(std::string_view status) {
  // Only `completed` counts as success; any status not named here, such as running, is info.
  if (status == "completed") return "success";
  if (status == "failed" || status == "cancelled") return "error";
  return "info";
}

std::string node_key_part(const std::optional<std::string>& node_id) {
  // For example `Some("act")` or `None`, so an absent node and a present one never produce the
  // same key part.
  return node_id ? "Some(\"" + *node_id + "\")" : "None";
}

std::string number_key_part(const std::optional<std::uint32_t>& number) {
  return number ? "Some(" + std::to_string(*number) + ")" : "None";
}

// Gives the form prefix+run:phase:node:number:status, for example
// `native-chapter:r1:segment:None:Some(2):running`. Updates that differ only in detail, total or
// repropose pass share a key and therefore one feed entry.
std::string dedupe_key(std::string_view prefix, std::string_view run_id, std::string_view phase,
                       const std::optional<std::string>& node_id, const std::optional<std::uint32_t>& number,
                       std::string_view status) {
  std::string key(prefix);
  key.append(run_id).append(":").append(phase).append(":");
  key.append(node_key_part(node_id)).append(":").append(number_key_part(number)).append(":").append(status);
  return key;
}

// The consult form names the node and round plainly, empty when absent.
std::string consult_dedupe_key(std::string_view run_id, std::string_view phase,
                               const std::optional<std::string>& node_id,
                               const std::optional<std::uint32_t>& provider_round, std::string_view status) {
  // Absent parts are left empty here, so round 3 with no node gives
  // `native-consult:r1:tool_round::3:running`. The tool round is not part of the key.
  std::string key("native-consult:");
  key.append(run_id).append(":").append(phase).append(":").append(node_id.value_or("")).append(":");
  if (provider_round) key.append(std::to_string(*provider_round));
  return key.append(":").append(status);
}

template <class T>
void put_optional(core::Json& payload, const char* key, const std::optional<T>& value) {
  // The key is written whenever the optional holds a value, so 0 and "" appear in the payload too.
  if (value) payload[key] = *value;
}

}  // namespace

core::Json chapter_production_progress_payload(const ChapterProductionRun& run, std::string_view status,
                                               std::string_view step, const ChapterProductionProgressUpdate& update) {
  // The dedupe key's number is the segment index, so each segment of a run gets its own feed
  // entry.
  core::Json notification{
      {"id", core::new_uuid_v4()},
      {"channel", "production.progress"},
      {"severity", severity_of(status)},
      {"summary", production_summary(status, step, update)},
      {"runId", run.run_id},
      {"projectId", run.project_id},
      {"chapterId", run.chapter_id},
      {"dedupeKey", dedupe_key("native-chapter:", run.run_id, update.phase, update.node_id, update.segment_index,
                               status)},
      {"ttlMs", 0},
  };
  // A missing task is reported as "translate" here, while the summary labels it "Translate".
  core::Json payload{
      {"runId", run.run_id},   {"projectId", run.project_id}, {"chapterId", run.chapter_id},
      {"surface", run.surface}, {"task", update.task.value_or("translate")},
      {"status", status},      {"step", step},               {"phase", update.phase},
      {"notification", std::move(notification)},
  };
  put_optional(payload, "nodeId", update.node_id);
  put_optional(payload, "segmentIndex", update.segment_index);
  put_optional(payload, "segmentTotal", update.segment_total);
  put_optional(payload, "reproposePass", update.repropose_pass);
  put_optional(payload, "detail", update.detail);
  return payload;
}

core::Json consult_progress_payload(const ConsultRun& run, std::string_view status, std::string_view step,
                                    const ConsultProgressUpdate& update) {
  // The consult notification carries no chapter id; the payload names the thread instead.
  core::Json notification{
      {"id", core::new_uuid_v4()},
      {"channel", "consult.progress"},
      {"severity", severity_of(status)},
      {"summary", consult_summary(status, update)},
      {"runId", run.run_id},
      {"projectId", run.project_id},
      {"dedupeKey", consult_dedupe_key(run.run_id, update.phase, update.node_id, update.provider_round, status)},
      {"ttlMs", 0},
  };
  core::Json payload{
      {"runId", run.run_id}, {"projectId", run.project_id}, {"threadId", run.thread_id},
      {"status", status},    {"step", step},                {"phase", update.phase},
      {"notification", std::move(notification)},
  };
  put_optional(payload, "nodeId", update.node_id);
  put_optional(payload, "providerRound", update.provider_round);
  put_optional(payload, "toolRound", update.tool_round);
  put_optional(payload, "detail", update.detail);
  return payload;
}

void emit_chapter_production_progress(const ChapterProductionRun& run, std::string_view status,
                                      std::string_view step, const ChapterProductionProgressUpdate& update) {
  // A new payload, and so a new notification id, is built on every call; repeating the same update
  // keeps the same dedupe key.
  runtime::emit_event(kChapterProductionProgressEvent, chapter_production_progress_payload(run, status, step, update));
}

void emit_consult_progress(const ConsultRun& run, std::string_view status, std::string_view step,
                           const ConsultProgressUpdate& update) {
  // Built and sent in one step, with no state kept between calls.
  runtime::emit_event(kConsultProgressEvent, consult_progress_payload(run, status, step, update));
}

}  // namespace talmosk::project_host
