// Figures for the run trace store at 100,000 rows: recording them one call
// each into a fresh app.db, listing a project's newest runs, and fetching one
// run by id. Prints times only; nothing here asserts a speed.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <string>

#include "core/json.hpp"
#include "db/app_db.hpp"
#include "db/run_traces.hpp"
#include "bench_db.hpp"

namespace talmosk::db {
namespace bench_run_traces {

constexpr std::int64_t kRunCount = 100'000;
constexpr std::int64_t kProjectCount = 10;

std::string project_of(std::int64_t n) { return "project-" + std::to_string(n % kProjectCount); }

// A run document of the size a translation run records.
core::Json run_document(std::int64_t n) {
  const std::string time = std::to_string(1'700'000'000'000 + n);
  return core::Json{
      {"runId", "run-" + std::to_string(n)},
      {"projectId", project_of(n)},
      {"chapterId", "chapter-" + std::to_string(n % 300)},
      {"providerId", "provider"},
      {"modelId", "model"},
      {"status", "completed"},
      {"createdAt", time},
      {"updatedAt", time},
      {"otelTraceId", "trace-" + std::to_string(n)},
      {"metadata",
       {{"ok", true}, {"inputTokens", 1200}, {"outputTokens", 900}, {"harness", {{"steps", {"draft", "review"}}}}}},
  };
}

bool record_runs(AppDb& db, benchmark::State& state) {
  for (std::int64_t n = 0; n < kRunCount; ++n) {
    if (auto recorded = record_run_trace(db, run_document(n)); !recorded) {
      state.SkipWithError(recorded.error().c_str());
      return false;
    }
  }
  return true;
}

// The filled database the read benchmarks share, built on first use.
AppDb* filled_db(benchmark::State& state) {
  static BenchDb bench_db;
  static bool filled = bench_db.get() && record_runs(*bench_db.get(), state);
  if (!filled) state.SkipWithError("could not build the 100,000-run database");
  return filled ? bench_db.get() : nullptr;
}

void BM_RecordRunTraces(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    auto fresh = std::make_unique<BenchDb>();
    state.ResumeTiming();
    if (!fresh->get()) {
      state.SkipWithError("could not open a fresh app.db");
      break;
    }
    if (!record_runs(*fresh->get(), state)) break;
    state.PauseTiming();
    fresh.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kRunCount);
}
BENCHMARK(BM_RecordRunTraces)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_QueryRunTraces(benchmark::State& state) {
  AppDb* db = filled_db(state);
  if (!db) return;
  const std::int64_t limit = state.range(0);
  for (auto _ : state) {
    auto rows = query_run_traces(*db, "project-3", limit);
    if (!rows) {
      state.SkipWithError(rows.error().c_str());
      break;
    }
    benchmark::DoNotOptimize(rows->size());
  }
}
BENCHMARK(BM_QueryRunTraces)->Arg(50)->Arg(1000)->Unit(benchmark::kMillisecond);

void BM_GetRunTrace(benchmark::State& state) {
  AppDb* db = filled_db(state);
  if (!db) return;
  std::int64_t n = 0;
  for (auto _ : state) {
    auto row = get_run_trace(*db, "run-" + std::to_string(n));
    if (!row || !*row) {
      state.SkipWithError(row ? "run missing" : row.error().c_str());
      break;
    }
    benchmark::DoNotOptimize(row->has_value());
    n = (n + 7919) % kRunCount;
  }
}
BENCHMARK(BM_GetRunTrace)->Unit(benchmark::kMicrosecond);

}  // namespace bench_run_traces
}  // namespace talmosk::db
