/*
 * Checks how chapter-production and consult progress updates become JSON payloads, using tables of
 * cases. Each payload holds the run or turn facts plus a "notification" object with a summary, a
 * severity, a channel, a dedupe key and an id. Most summary rows go through production_summary or
 * index the payload directly. The other tests check that optional keys appear only when the caller
 * set them, that dedupe keys ignore detail, and that each emit call publishes one named event to
 * the runtime event bus, seen through a live subscription.
 */
#include "project_host/chapters/progress_events.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "runtime/event_bus.hpp"

namespace talmosk::project_host {
namespace progress_events_test {

// The payload tests read these fields back in order as runId "run-1", projectId "proj-1",
// chapterId "ch-1" and surface "Editor".
constexpr ChapterProductionRun kRun{"run-1", "proj-1", "ch-1", "Editor"};
// Read back as the turn id used in the consult dedupe key, projectId "proj-1" and threadId
// "thread-1".
constexpr ConsultRun kTurn{"turn-1", "proj-1", "thread-1"};

// Builds the whole payload and keeps only the notification summary, which converts from Json to
// std::string on return.
std::string production_summary(std::string_view status, std::string_view step,
                               const ChapterProductionProgressUpdate& update) {
  return chapter_production_progress_payload(kRun, status, step, update)["notification"]["summary"];
}

// One table row; name is used only to label a failing expectation.
struct ProductionCase {
  const char* name;
  const char* status;
  const char* step;
  ChapterProductionProgressUpdate update;
  const char* summary;
};

TEST(ProgressEvents, ProductionSummaries) {
  // The kMax row expects the displayed position to stay at 4294967295 even though index 0 is shown
  // as 1, so it must not wrap to 0.
  constexpr std::uint32_t kMax = std::numeric_limits<std::uint32_t>::max();
  // Rules the rows pin down: with no task the label is "Translate", and task "design" gives
  // "Production". A known node id gives its own text, an unknown one gives "Running pipeline
  // step." and no node gives "running pipeline.". An empty detail adds nothing. A segment total of
  // 1, or no total, drops "N of M". A repropose pass of 0 drops "retry N". Step proposal_persist
  // wins over phase provider_finalize. Status matching is case-sensitive, so "Completed" falls
  // through to the phase text.
  const std::vector<ProductionCase> cases{
      {"node", "in_progress", "graph_node", {.phase = "graph_node", .node_id = "retrieve_context", .task = "translate"},
       "Translate \u2014 Retrieving context."},
      {"unknown node", "started", "graph_node", {.phase = "checkpoint", .node_id = "mystery"},
       "Translate \u2014 Running pipeline step."},
      {"no node", "started", "graph_node", {.phase = "graph_node"}, "Translate \u2014 running pipeline."},
      {"wait with detail", "waiting", "provider_wait",
       {.detail = "awaiting model response", .phase = "provider_wait"},
       "Translate \u2014 waiting for model, awaiting model response."},
      {"empty detail adds no part", "waiting", "provider_wait", {.detail = "", .phase = "provider_wait"},
       "Translate \u2014 waiting for model."},
      {"segment", "in_progress", "graph_node", {.segment_index = 0, .segment_total = 5, .phase = "segment"},
       "Translate \u2014 segment 1 of 5."},
      {"single segment", "in_progress", "graph_node", {.segment_index = 0, .segment_total = 1, .phase = "segment"},
       "Translate \u2014 segment."},
      {"segment without total", "in_progress", "graph_node", {.segment_index = 3, .phase = "segment"},
       "Translate \u2014 segment."},
      {"largest segment index", "in_progress", "graph_node",
       {.segment_index = kMax, .segment_total = kMax, .phase = "segment"},
       "Translate \u2014 segment 4294967295 of 4294967295."},
      {"repropose pass", "in_progress", "graph_node", {.repropose_pass = 2, .phase = "repropose", .task = "revise"},
       "Revise \u2014 retry 2, applying harness feedback."},
      {"repropose pass 0", "in_progress", "graph_node", {.repropose_pass = 0, .phase = "repropose"},
       "Translate \u2014 applying harness feedback."},
      {"retry", "waiting", "provider_retry", {.detail = "retrying in 2s", .phase = "provider_retry"},
       "Translate \u2014 in progress, retrying in 2s."},
      {"finalize while persisting", "in_progress", "proposal_persist", {.phase = "provider_finalize"},
       "Translate \u2014 saving proposal."},
      {"finalize", "in_progress", "worker_finalize", {.phase = "provider_finalize"},
       "Translate \u2014 finishing model response."},
      {"other task", "in_progress", "graph_node", {.phase = "compare_interrupt", .task = "design"},
       "Production \u2014 ready for compare."},
      {"failed", "failed", "graph_node", {.phase = "graph_node"}, "Translate failed."},
      {"cancelled", "cancelled", "graph_node", {.phase = "graph_node", .task = "revise"},
       "Revise cancelled before the proposal was saved."},
      {"completed by step", "completed", "proposal_persist", {.phase = "graph_node", .task = "revise"},
       "Revise completed \u2014 proposal saved."},
      {"completed by phase", "completed", "worker_finalize", {.phase = "proposal_persist"},
       "Translate completed \u2014 proposal saved."},
      {"completed", "completed", "graph_node", {.phase = "graph_node"}, "Translate completed."},
      {"status is case-sensitive", "Completed", "graph_node", {.phase = "harness_review"},
       "Translate \u2014 reviewing output."},
  };
  // EXPECT rather than ASSERT, so every row runs and each failure names its row.
  for (const auto& row : cases) {
    EXPECT_EQ(production_summary(row.status, row.step, row.update), row.summary) << row.name;
  }
}

// Consult summaries always start with "Consult" and take no task label.
TEST(ProgressEvents, ConsultSummaries) {
  struct Case {
    const char* status;
    ConsultProgressUpdate update;
    const char* summary;
  };
  // provider_round and tool_round each add a part only when set and non-zero. A node_label takes
  // the place of the node text, and an unknown node id gives "Running consult step.". Detail
  // follows "in progress" on a provider retry.
  const std::vector<Case> cases{
      {"in_progress", {.provider_round = 2, .tool_round = 2, .phase = "tool_round"},
       "Consult \u2014 round 2, reading project (tool round 2)."},
      {"in_progress", {.phase = "tool_round"}, "Consult \u2014 reading project."},
      {"in_progress", {.provider_round = 0, .phase = "provider_wait"}, "Consult \u2014 waiting for model."},
      {"started", {.phase = "graph_node", .node_id = "response_harness", .node_label = "Reviewing response"},
       "Consult \u2014 Reviewing response."},
      {"started", {.phase = "graph_node", .node_id = "unknown"}, "Consult \u2014 Running consult step."},
      {"waiting", {.detail = "429, retry 1", .phase = "provider_retry"}, "Consult \u2014 in progress, 429, retry 1."},
      {"in_progress", {.phase = "structured_output_retry"}, "Consult \u2014 retrying structured output."},
      {"failed", {.phase = "graph_node"}, "Consult turn failed."},
      {"cancelled", {.phase = "graph_node"}, "Consult turn cancelled."},
      {"completed", {.phase = "graph_node"}, "Consult turn completed."},
  };
  for (const auto& row : cases) {
    // Every row uses step "graph_node", so only the status and the update decide the summary.
    EXPECT_EQ(consult_progress_payload(kTurn, row.status, "graph_node", row.update)["notification"]["summary"],
              row.summary)
        << row.summary;
  }
}

TEST(ProgressEvents, ProductionPayloadCarriesTheFactsAndOptionalKeysOnlyWhenGiven) {
  // Every optional field is set, including an empty detail and a repropose pass of 0. This shows
  // that a key's presence depends on the field being given, not on its value.
  const auto full = chapter_production_progress_payload(
      kRun, "cancelled", "graph_node",
      {.detail = "", .segment_index = 4, .segment_total = 9, .repropose_pass = 0, .phase = "segment",
       .node_id = "act_segment", .task = "design"});
  EXPECT_EQ(full["runId"], "run-1");
  EXPECT_EQ(full["projectId"], "proj-1");
  EXPECT_EQ(full["chapterId"], "ch-1");
  EXPECT_EQ(full["surface"], "Editor");
  EXPECT_EQ(full["task"], "design");
  EXPECT_EQ(full["status"], "cancelled");
  EXPECT_EQ(full["step"], "graph_node");
  EXPECT_EQ(full["phase"], "segment");
  EXPECT_EQ(full["nodeId"], "act_segment");
  EXPECT_EQ(full["segmentIndex"], 4);
  EXPECT_EQ(full["segmentTotal"], 9);
  EXPECT_EQ(full["reproposePass"], 0);
  EXPECT_EQ(full["detail"], "");
  const auto& note = full["notification"];
  EXPECT_EQ(note["channel"], "production.progress");
  // Status "cancelled" maps to severity "error". Consult "completed" maps to "success" and a bare
  // in_progress to "info".
  EXPECT_EQ(note["severity"], "error");
  EXPECT_EQ(note["runId"], "run-1");
  EXPECT_EQ(note["projectId"], "proj-1");
  EXPECT_EQ(note["chapterId"], "ch-1");
  // The key is "native-chapter", then run id, phase, node id as Some("...") or None, raw segment
  // index as Some(n) or None, and status, joined by colons.
  EXPECT_EQ(note["dedupeKey"], "native-chapter:run-1:segment:Some(\"act_segment\"):Some(4):cancelled");
  EXPECT_EQ(note["ttlMs"], 0);
  // The id is 36 characters of lowercase hex and dashes with '4' at index 14, which is the textual
  // layout of a version-4 UUID.
  const std::string id = note["id"];
  ASSERT_EQ(id.size(), 36u);
  EXPECT_EQ(id[14], '4');
  EXPECT_EQ(id.find_first_not_of("0123456789abcdef-"), std::string::npos);

  // Only phase is given, so each optional key must be absent and task falls back to "translate".
  const auto bare = chapter_production_progress_payload(kRun, "in_progress", "graph_node", {.phase = "graph_node"});
  for (const char* key : {"nodeId", "segmentIndex", "segmentTotal", "reproposePass", "detail"}) {
    EXPECT_FALSE(bare.contains(key)) << key;
  }
  EXPECT_EQ(bare["task"], "translate");
  EXPECT_EQ(bare["notification"]["severity"], "info");
  EXPECT_EQ(bare["notification"]["dedupeKey"], "native-chapter:run-1:graph_node:None:None:in_progress");
  // The two payloads get different ids.
  EXPECT_NE(bare["notification"]["id"], full["notification"]["id"]);
}

TEST(ProgressEvents, DedupeKeysIgnoreDetailButNotStatusAndKeepTheRawSegmentIndex) {
  // The raw index 0xFFFFFFFF goes into the key unchanged, while the summary shows a one-based
  // position.
  const ChapterProductionProgressUpdate first{.detail = "a", .segment_index = 0xFFFFFFFFu, .phase = "segment"};
  ChapterProductionProgressUpdate second = first;
  second.detail = "b";
  // Step is fixed, so only status and update can change the key.
  const auto key = [](std::string_view status, const ChapterProductionProgressUpdate& update) {
    return chapter_production_progress_payload(kRun, status, "graph_node", update)["notification"]["dedupeKey"]
        .get<std::string>();
  };
  // Updates that differ only in detail share a key, so they collapse into one notification.
  EXPECT_EQ(key("in_progress", first), key("in_progress", second));
  EXPECT_NE(key("in_progress", first), key("completed", first));
  EXPECT_EQ(key("in_progress", first), "native-chapter:run-1:segment:None:Some(4294967295):in_progress");
}

// A consult payload carries threadId in place of chapter fields and uses its own dedupe key
// format.
TEST(ProgressEvents, ConsultPayloadHasNoChapterAndItsOwnKey) {
  const auto payload = consult_progress_payload(
      kTurn, "completed", "graph_node",
      {.detail = "done", .provider_round = 0, .tool_round = 3, .phase = "graph_node", .node_id = "complete"});
  EXPECT_EQ(payload["threadId"], "thread-1");
  EXPECT_FALSE(payload.contains("chapterId"));
  EXPECT_FALSE(payload.contains("surface"));
  // providerRound 0 is still present because it was given.
  EXPECT_EQ(payload["providerRound"], 0);
  EXPECT_EQ(payload["toolRound"], 3);
  EXPECT_EQ(payload["detail"], "done");
  EXPECT_EQ(payload["nodeId"], "complete");
  const auto& note = payload["notification"];
  EXPECT_EQ(note["channel"], "consult.progress");
  EXPECT_EQ(note["severity"], "success");
  EXPECT_FALSE(note.contains("chapterId"));
  // Here the node id appears bare rather than wrapped in Some(...) as in the chapter key.
  EXPECT_EQ(note["dedupeKey"], "native-consult:turn-1:graph_node:complete:0:completed");
}

TEST(ProgressEvents, EachEmitSendsOneNamedEventToTheStream) {
  std::vector<std::pair<std::string, core::Json>> seen;
  // The lambda collects every event name and payload for as long as subscription stays in scope.
  auto subscription = runtime::subscribe_events(
      [&](std::string_view name, const core::Json& payload) { seen.emplace_back(std::string(name), payload); });
  // Node id "act" is expected to produce the summary "Calling model.".
  emit_chapter_production_progress(kRun, "in_progress", "graph_node", {.phase = "graph_node", .node_id = "act"});
  emit_consult_progress(kTurn, "in_progress", "provider_wait", {.phase = "provider_wait"});
  // ASSERT first, so the indexing below never reads past the vector when fewer events arrived.
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].first, "native-chapter-production-progress");
  EXPECT_EQ(seen[0].second["notification"]["summary"], "Translate \u2014 Calling model.");
  EXPECT_EQ(seen[1].first, "native-consult-progress");
  EXPECT_EQ(seen[1].second["threadId"], "thread-1");
}

}  // namespace progress_events_test
}  // namespace talmosk::project_host
