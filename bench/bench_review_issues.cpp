// Figures for review issues and the project analytics: listing a project's
// 10,000 issues, one bulk transition of 1,000 ids, and the analytics of a
// project with 500 runs and 10,000 queue jobs. Prints times only; nothing
// here asserts a speed.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "bench_db.hpp"
#include "core/json.hpp"
#include "db/queue_jobs.hpp"
#include "db/review_issue_lifecycle.hpp"
#include "db/review_issues.hpp"
#include "db/run_traces.hpp"
#include "projects/commands.hpp"

namespace talmosk::db {
namespace bench_review_issues {

constexpr int kIssueCount = 10'000;
constexpr int kBulkIds = 1'000;
constexpr int kRunCount = 500;
constexpr int kJobCount = 10'000;

// Fields cycle so that issues spread over 200 chapters, 17 codes and three severities. For
// example, n = 5 gives chapter-5, H_OUT_CHECK_5 and "info" (5 % 3 = 2). Timestamps are
// 1,700,000,000,000 plus n, so each issue's time is distinct and ascending.
core::Json review_issue(int n) {
  static const char* const kSeverities[] = {"blocked", "warning", "info"};
  const std::string time = std::to_string(1'700'000'000'000 + n);
  return core::Json{{"id", "issue-" + std::to_string(n)},
                    {"projectId", "project"},
                    {"chapterId", "chapter-" + std::to_string(n % 200)},
                    {"code", "H_OUT_CHECK_" + std::to_string(n % 17)},
                    {"severity", kSeverities[n % 3]},
                    {"message", "The draft drops a sentence of the source near paragraph " + std::to_string(n % 40)},
                    {"nextAction", "Review harness output and rerun or accept with override when appropriate."},
                    {"evidence", {"source sentence", "draft sentence"}},
                    {"createdAt", time},
                    {"updatedAt", time}};
}

// The database the benchmarks share: issues, runs and jobs of one project,
// built on first use.
AppDb* filled_db(benchmark::State& state) {
  static BenchDb bench_db;
  // The filling lambda runs once per process and its result string is kept. An empty string means
  // the fill succeeded; any failure is returned to every later caller, and the rows written before
  // it stay in the database.
  static const std::string error = [] {
    AppDb* db = bench_db.get();
    if (db == nullptr) return std::string("could not open a fresh app.db");
    std::vector<core::Json> issues;
    for (int n = 0; n < kIssueCount; ++n) issues.push_back(review_issue(n));
    if (auto written = upsert_review_issues(*db, issues); !written) return written.error();
    // One run in five is failed: runs 0, 5, 10 and so on, 100 of the 500. Providers cycle over
    // three ids, and durations rise from 3000 ms by one per run.
    for (int n = 0; n < kRunCount; ++n) {
      const std::string time = std::to_string(1'700'000'000'000 + n);
      core::Json run = {{"runId", "run-" + std::to_string(n)}, {"projectId", "project"},
                        {"providerId", "provider-" + std::to_string(n % 3)}, {"modelId", "model"},
                        {"status", n % 5 == 0 ? "failed" : "completed"}, {"createdAt", time}, {"updatedAt", time},
                        {"metadata", {{"inputTokens", 1200}, {"outputTokens", 900}, {"durationMs", 3000 + n}}}};
      if (auto recorded = record_run_trace(*db, run); !recorded) return recorded.error();
    }
    // One job in four is queued, 2,500 of the 10,000, and each job has its own chapter id.
    for (int n = 0; n < kJobCount; ++n) {
      core::Json job = {{"jobId", "job-" + std::to_string(n)}, {"projectId", "project"},
                        {"chapterId", "chapter-" + std::to_string(n)}, {"status", n % 4 == 0 ? "queued" : "completed"},
                        {"inputHash", std::to_string(n)}};
      if (auto recorded = record_queue_job(*db, job); !recorded) return recorded.error();
    }
    return std::string();
  }();
  // Each benchmark calls this with its own state, so a failed fill marks every one of them as
  // skipped. The null return makes each caller stop before its timing loop.
  if (!error.empty()) state.SkipWithError(error.c_str());
  return error.empty() ? bench_db.get() : nullptr;
}

void BM_ListOpenReviewIssues(benchmark::State& state) {
  AppDb* db = filled_db(state);
  if (!db) return;
  for (auto _ : state) {
    auto issues = list_open_review_issues(*db, "project");
    if (!issues) {
      state.SkipWithError(issues.error().c_str());
      break;
    }
    benchmark::DoNotOptimize(issues->size());
  }
  // Counts all 10,000 fixture issues per round, not the size of the returned list.
  state.SetItemsProcessed(state.iterations() * kIssueCount);
}
BENCHMARK(BM_ListOpenReviewIssues)->Unit(benchmark::kMillisecond);

void BM_BulkTransitionByIds(benchmark::State& state) {
  AppDb* db = filled_db(state);
  if (!db) return;
  BulkReviewTransition transition{.project_id = "project", .lifecycle = "ignored", .issue_ids = std::vector<std::string>{},
                                  .now = "1700000001000"};
  // The ids are issue-0, issue-7, up to issue-6993 (999 × 7). Every one of them is below 10,000,
  // so each names an issue the fixture wrote.
  for (int n = 0; n < kBulkIds; ++n) transition.issue_ids->push_back("issue-" + std::to_string(n * 7));
  bool ignored = true;
  for (auto _ : state) {
    // Alternates between "ignored" and "stale", starting with "ignored". Each round therefore
    // moves the same 1,000 issues to a lifecycle they are not already in, while `now` stays fixed.
    transition.lifecycle = ignored ? "ignored" : "stale";
    ignored = !ignored;
    auto result = bulk_update_review_issue_lifecycle(*db, transition);
    if (!result) {
      state.SkipWithError(result.error().c_str());
      break;
    }
    benchmark::DoNotOptimize(result->size());
  }
  state.SetItemsProcessed(state.iterations() * kBulkIds);
}
BENCHMARK(BM_BulkTransitionByIds)->Unit(benchmark::kMillisecond);

void BM_SummarizeProjectAnalytics(benchmark::State& state) {
  AppDb* db = filled_db(state);
  if (!db) return;
  for (auto _ : state) {
    // Summarises the fixture's 500 runs and 10,000 queue jobs for the one project.
    auto summary = projects::summarize_project_analytics(*db, "project");
    if (!summary) {
      state.SkipWithError(summary.error().c_str());
      break;
    }
    benchmark::DoNotOptimize(summary->size());
  }
}
BENCHMARK(BM_SummarizeProjectAnalytics)->Unit(benchmark::kMillisecond);

}  // namespace bench_review_issues
}  // namespace talmosk::db
