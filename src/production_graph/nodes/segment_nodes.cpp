/*
 * Handles a chapter translated in segments. plan_segments only reports the segment plan.
 * merge_segments joins the per-segment results into one act whose debug carries per-segment
 * figures and, when a check fires, an outputHarness block. The join keeps ok segments in index
 * order and drops a paragraph repeated across a segment border. The merged text is then checked
 * for paragraph-count drift, a provider token stop and truncation against the request's
 * sourceText. Both nodes take the count from effective_production_segment_count, so they agree on
 * when a chapter is single-segment.
 */
#include "production_graph/nodes/segment_nodes.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/unicode.hpp"
#include "production_graph/nodes/paragraphs.hpp"
#include "production_graph/orchestrator/production_nodes.hpp"

namespace talmosk::production_graph {
namespace {

using core::Json;
using Milestone = ProductionTraceMilestoneStatus;

// Truncation is checked only for sources of at least 400 code points; coverage below 32% flags the
// merge as truncated.
constexpr std::size_t kTruncationMinSourceChars = 400;
constexpr double kTruncationCoverage = 0.32;
// A merged paragraph count more than 10% away from the source count raises a drift warning.
constexpr double kParagraphDriftLimit = 0.1;

// ratio × 100, rounded half away from zero, clamped to 0..u32 max.
std::uint64_t merge_percent(double ratio) {
  const double percent = std::round(ratio * 100.0);
  // The negated test also maps NaN to 0; a ratio of 0.125 gives round(12.5) = 13.
  if (!(percent > 0.0)) return 0;
  return static_cast<std::uint64_t>(std::min(percent, static_cast<double>(std::numeric_limits<std::uint32_t>::max())));
}

Json optional_u32_or_null(const std::optional<std::uint32_t>& value) { return core::value_or_null(value); }

// Only records a milestone: skipped with no plan, single-segment for a count of 0 or 1, else the
// segment and source paragraph counts.
core::Result<void> run_plan_segments_node(ProductionGraphState& state) {
  constexpr ProductionNodeId node = ProductionNodeId::plan_segments;
  record_production_node_milestone(state, node, Milestone::started);
  const auto& plan = state.production_loop.segment_plan;
  if (!plan) {
    record_production_node_milestone(state, node, Milestone::completed, "skipped");
    return {};
  }
  const std::uint32_t count = effective_production_segment_count(*plan);
  if (count <= 1) {
    record_production_node_milestone(state, node, Milestone::completed, "single-segment");
    return {};
  }
  record_production_node_milestone(
      state, node, Milestone::completed,
      "segments=" + std::to_string(count) + " paragraphs=" + std::to_string(plan->source_paragraph_count));
  return {};
}

// deduped counts the segments whose leading paragraph was dropped as a repeat.
struct SegmentJoin {
  std::string text;
  std::uint32_t deduped = 0;
};

// Joins the ok, non-blank segment texts in index order, dropping a segment's
// first paragraph when it repeats the last kept paragraph (white space
// normalised).
SegmentJoin join_segment_texts(const std::vector<ChapterSegmentActResult>& results) {
  // Failed or blank segments are left out before sorting; stable_sort keeps input order among
  // equal indexes.
  std::vector<std::pair<std::uint32_t, std::string>> pairs;
  for (const ChapterSegmentActResult& result : results) {
    const std::string_view trimmed = core::trim_white_space(result.text);
    if (result.ok && !trimmed.empty()) pairs.emplace_back(result.index, std::string(trimmed));
  }
  std::stable_sort(pairs.begin(), pairs.end(), [](const auto& a, const auto& b) { return a.first < b.first; });

  SegmentJoin join;
  std::vector<std::string> kept;
  std::optional<std::string> previous_last;
  for (auto& [index, text] : pairs) {
    // Compares with the last paragraph of the previous kept segment, not of the previous input
    // segment.
    if (previous_last) {
      const std::vector<std::string> paragraphs = split_paragraphs(text);
      if (!paragraphs.empty() && normalize_whitespace(paragraphs.front()) == normalize_whitespace(*previous_last)) {
        // Cuts the first paragraph's length off the front of the segment text, then the leading
        // line breaks and white space.
        std::string_view rest = std::string_view(text).substr(paragraphs.front().size());
        while (!rest.empty() && (rest.front() == '\n' || rest.front() == '\r')) rest.remove_prefix(1);
        text = std::string(core::trim_white_space(rest));
        ++join.deduped;
      }
    }
    const std::string_view trimmed = core::trim_white_space(text);
    // A segment that held only the repeated paragraph drops out here, still counted as deduped,
    // and leaves previous_last unchanged.
    if (trimmed.empty()) continue;
    kept.emplace_back(trimmed);
    const std::vector<std::string> paragraphs = split_paragraphs(trimmed);
    if (!paragraphs.empty()) previous_last = paragraphs.back();
  }
  // Kept segments are joined with one blank line between them.
  std::string merged;
  for (std::size_t i = 0; i < kept.size(); ++i) {
    if (i > 0) merged += "\n\n";
    merged += kept[i];
  }
  join.text = std::string(core::trim_white_space(merged));
  return join;
}

// Reports only the first segment whose lowercased finish reason contains "length", "max" or
// "token"; "MAX_TOKENS" matches, for example.
std::optional<Json> token_limit_issue(const std::vector<ChapterSegmentActResult>& results) {
  for (const ChapterSegmentActResult& result : results) {
    if (!result.finish_reason) continue;
    const std::string lowered = core::to_lower_ascii(*result.finish_reason);
    if (lowered.find("length") == std::string::npos && lowered.find("max") == std::string::npos &&
        lowered.find("token") == std::string::npos) {
      continue;
    }
    return Json{{"code", "H_OUT_TOKEN_LIMIT"},
                {"message", "Segment " + std::to_string(result.index) + " stopped at provider token limit: " +
                                *result.finish_reason + "."},
                {"meta", {{"finishReason", *result.finish_reason}, {"segmentIndex", result.index}}}};
  }
  return std::nullopt;
}

core::Result<void> run_merge_segments_node(ProductionGraphState& state) {
  constexpr ProductionNodeId node = ProductionNodeId::merge_segments;
  record_production_node_milestone(state, node, Milestone::started);
  const auto& plan = state.production_loop.segment_plan;
  const std::uint32_t count = plan ? effective_production_segment_count(*plan) : 0;
  // Without a multi-segment plan and an act request nothing is merged, and state.act is left
  // untouched.
  if (!plan || count <= 1 || !state.production_act_request) {
    record_production_node_milestone(state, node, Milestone::completed, "skipped");
    return {};
  }
  const std::vector<ChapterSegmentActResult>& results = state.production_loop.segment_results;
  // The size check counts failed segments too, so only a short result list fails here; failed or
  // blank segments simply drop out of the join.
  if (results.size() < count) {
    state.status = ProductionStatus::failed;
    record_production_node_milestone(state, node, Milestone::failed, "incomplete-segments");
    return {};
  }
  const SegmentJoin join = join_segment_texts(results);
  // When every segment is failed or blank, the merge fails.
  if (join.text.empty()) {
    state.status = ProductionStatus::failed;
    record_production_node_milestone(state, node, Milestone::failed, "empty-merge");
    return {};
  }

  const std::size_t merged_paragraphs = split_paragraphs(join.text).size();
  const std::uint32_t source_paragraphs = plan->source_paragraph_count;
  // Drift is relative to the source paragraph count and is 0 when that count is 0. For example, 12
  // merged against 10 source paragraphs gives 0.2, above the limit, reported as 20%.
  const double drift =
      source_paragraphs == 0
          ? 0.0
          : std::abs(static_cast<double>(merged_paragraphs) - static_cast<double>(source_paragraphs)) /
                static_cast<double>(source_paragraphs);
  Json issues = Json::array();
  Json warnings = Json::array();
  // A dedup of more than one paragraph takes precedence over count drift, so at most one drift
  // warning is added.
  if (join.deduped > 1) {
    warnings.push_back(
        Json{{"code", "H_OUT_SEGMENT_MERGE_DRIFT"},
             {"message", "Segment merge deduped " + std::to_string(join.deduped) + " overlapping paragraphs."}});
  } else if (drift > kParagraphDriftLimit) {
    warnings.push_back(Json{{"code", "H_OUT_SEGMENT_MERGE_DRIFT"},
                            {"message", "Merged paragraph count drifted " + std::to_string(merge_percent(drift)) +
                                            "% from source."}});
  }
  if (auto issue = token_limit_issue(results)) issues.push_back(std::move(*issue));

  const std::size_t merged_chars = core::code_point_count(join.text);
  // The source is trimmed and counted in code points, the same unit as the merged text.
  const std::string source_text = std::string(
      core::trim_white_space(core::string_at(state.production_act_request->request, "sourceText").value_or("")));
  const std::size_t source_chars = core::code_point_count(source_text);
  if (source_chars >= kTruncationMinSourceChars) {
    const double ratio = static_cast<double>(merged_chars) / static_cast<double>(source_chars);
    // For example, 1000 source and 300 merged code points give 0.3, below 0.32, reported as 30%.
    if (ratio < kTruncationCoverage) {
      issues.push_back(Json{{"code", "H_OUT_TRUNCATED"},
                            {"message", "Merged translation covers only " + std::to_string(merge_percent(ratio)) +
                                            "% of source length (" + std::to_string(merged_chars) + " vs " +
                                            std::to_string(source_chars) + " characters)."},
                            {"meta", {{"sourceChars", source_chars}, {"outputChars", merged_chars}, {"charRatio", ratio}}}});
    }
  }

  Json segments = Json::array();
  for (const ChapterSegmentActResult& result : results) {
    segments.push_back(Json{{"index", result.index},
                            {"sourceChars", result.source_chars},
                            {"promptTokens", optional_u32_or_null(result.prompt_tokens)},
                            {"outputTokens", optional_u32_or_null(result.output_tokens)},
                            {"finishReason", core::text_or_null(result.finish_reason)},
                            {"ok", result.ok}});
  }
  Json debug{{"segments", std::move(segments)},
             {"segmentMerge",
              {{"dedupedParagraphs", join.deduped},
               {"mergedParagraphCount", merged_paragraphs},
               {"sourceParagraphCount", source_paragraphs}}}};
  // outputHarness is written only when a check fired; its ok is false when any error-level issue
  // exists, and warnings alone keep it true.
  if (!issues.empty() || !warnings.empty()) {
    const std::size_t error_count = issues.size();
    const std::size_t warning_count = warnings.size();
    debug["outputHarness"] = Json{{"ok", issues.empty()},
                                  {"issues", std::move(issues)},
                                  {"warnings", std::move(warnings)},
                                  {"severity", {{"errors", error_count}, {"warnings", warning_count}}}};
  }

  const std::size_t merged_bytes = join.text.size();
  // A rough token estimate of one per four code points, rounded up and at least 1; the chars
  // figure in the detail is the byte size.
  const std::size_t tokens = std::max<std::size_t>(1, (merged_chars + 3) / 4);
  // The merged act replaces any act in the state and is always ok. Its debug has segmentMerge, so
  // harness_review reviews it anew.
  ProductionActState act;
  act.ok = true;
  act.translation = join.text;
  act.debug = std::move(debug);
  state.act = std::move(act);
  record_production_node_milestone(state, node, Milestone::completed,
                                   "segments=" + std::to_string(count) + " chars=" + std::to_string(merged_bytes) +
                                       " tokens~" + std::to_string(tokens));
  return {};
}

}  // namespace

std::uint32_t effective_production_segment_count(const ChapterSegmentPlan& plan) {
  // A segment_count of 0 means the count is taken from the size of the planned segments list.
  return plan.segment_count != 0 ? plan.segment_count : static_cast<std::uint32_t>(plan.segments.size());
}

// Both bodies ignore the database handle and the JSON argument.
void install_segment_node_bodies() {
  set_production_node_body(ProductionNodeId::plan_segments, [](db::AppDb&, ProductionGraphState& state,
                                                               const Json&) { return run_plan_segments_node(state); });
  set_production_node_body(ProductionNodeId::merge_segments, [](db::AppDb&, ProductionGraphState& state,
                                                                const Json&) { return run_merge_segments_node(state); });
}

}  // namespace talmosk::production_graph
