// Recording 10,000 run traces with both exports on (each run appended to the
// trace file and re-emitted as spans through the live pipeline to a small
// OTLP collector on loopback) beside both off (the same exporters
// installed, their variables unset). Each pass ends when the trace file holds
// every line (its lines are written by the export's own thread). The target
// is at most 1.5 times the floor; the figures are printed, nothing here
// asserts a speed. Spans the pipeline had to drop are shown as a counter.
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "bench_db.hpp"
#include "core/json.hpp"
#include "db/run_traces.hpp"
#include "loopback_http_server.hpp"
#include "telemetry/graph_trace_file.hpp"
#include "telemetry/graph_trace_network.hpp"
#include "telemetry/otel_tracing.hpp"

namespace talmosk::db {
namespace bench_run_trace_export {

constexpr std::int64_t kRunCount = 10'000;

// Answers every POST of the trace exporter with 200 and counts them; the
// product tree builds this bench, so it does not use the tests' recording
// collector.
class CountingCollector {
 public:
  CountingCollector() {
    http_.server().Post("/v1/traces", [this](const httplib::Request&, httplib::Response& response) {
      ++requests_;
      response.status = 200;
    });
    http_.start();
  }

  std::string base_url() const { return http_.base_url(); }
  std::size_t requests() const { return requests_; }

 private:
  std::atomic<std::size_t> requests_{0};
  // Last: destroyed (and so stopped) first, while the counter still lives.
  bench::LoopbackHttpServer http_;
};

core::Json run_document(std::int64_t n) {
  const std::string time = std::to_string(1'700'000'000'000 + n);
  return core::Json{
      {"runId", "run-" + std::to_string(n)},
      {"projectId", "project-" + std::to_string(n % 10)},
      {"task", "summarize"},
      {"status", "completed"},
      {"createdAt", time},
      {"updatedAt", std::to_string(1'700'000'000'500 + n)},
      {"metadata",
       {{"inputTokens", 1200},
        {"outputTokens", 900},
        {"runtimeTimings", {{"providerHttpMs", 400}}},
        {"performance", {{"nodes", {{{"nodeId", "draft"}, {"durationMs", 300}}, {{"nodeId", "check"}, {"durationMs", 20}}}}}}}},
  };
}

void record_all(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    auto fresh = std::make_unique<BenchDb>();
    state.ResumeTiming();
    if (!fresh->get()) {
      state.SkipWithError("could not open a fresh app.db");
      break;
    }
    for (std::int64_t n = 0; n < kRunCount; ++n) {
      if (auto recorded = record_run_trace(*fresh->get(), run_document(n)); !recorded) {
        state.SkipWithError(recorded.error().c_str());
        return;
      }
    }
    // The trace file holds every line before the time stops.
    telemetry::flush_graph_trace_file();
    state.PauseTiming();
    fresh.reset();
    state.ResumeTiming();
  }
  state.counters["runs"] = static_cast<double>(kRunCount);
}

void install_exporters() {
  static const bool installed = [] {
    set_run_trace_exporters(telemetry::graph_trace_exporters());
    return true;
  }();
  (void)installed;
}

void BM_RecordRunTracesExportsOff(benchmark::State& state) {
  install_exporters();
  ::unsetenv("TAL_MOSK_OTEL_GRAPH_TRACE_FILE");
  ::unsetenv("OTEL_EXPORTER_OTLP_ENDPOINT");
  record_all(state);
}
BENCHMARK(BM_RecordRunTracesExportsOff)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_RecordRunTracesExportsOn(benchmark::State& state) {
  static CountingCollector collector;
  const std::filesystem::path trace_file = std::filesystem::temp_directory_path() / "tal-mosk-bench-trace-export.jsonl";
  ::setenv("TAL_MOSK_OTEL_GRAPH_TRACE_FILE", trace_file.c_str(), 1);
  ::setenv("OTEL_EXPORTER_OTLP_ENDPOINT", collector.base_url().c_str(), 1);
  install_exporters();
  if (auto started = telemetry::init_otel_tracing(); !started) {
    state.SkipWithError(started.error().c_str());
    return;
  }
  const auto provider = telemetry::process_tracer_provider();
  if (!provider) {
    state.SkipWithError("the trace pipeline did not start");
    return;
  }
  record_all(state);
  provider->force_flush();
  state.counters["dropped_spans"] = static_cast<double>(provider->dropped_spans());
  state.counters["collector_requests"] = static_cast<double>(collector.requests());
  std::error_code ignored;
  std::filesystem::remove(trace_file, ignored);
  ::unsetenv("TAL_MOSK_OTEL_GRAPH_TRACE_FILE");
  ::unsetenv("OTEL_EXPORTER_OTLP_ENDPOINT");
}
BENCHMARK(BM_RecordRunTracesExportsOn)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace bench_run_trace_export
}  // namespace talmosk::db
