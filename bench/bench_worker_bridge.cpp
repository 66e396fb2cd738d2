// Figures for the worker bridge against the real sidecar: one `ping` round
// trip on a warm worker, 10,000 small calls in a row, and a cold start
// (process start plus readiness check plus one call). Prints times only;
// nothing here asserts a speed.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "core/json.hpp"
#include "runtime/worker_bridge.hpp"

namespace talmosk::runtime {
namespace bench_worker_bridge {

using core::Json;

constexpr int kSmallCalls = 10'000;

// Points the bridge at the sidecar built beside this benchmark and starts it.
bool warm_up(benchmark::State& state) {
  setenv("TAL_MOSK_BACKEND_EXE", TAL_MOSK_BACKEND_PATH, 1);
  auto answer = call_backend_worker("ping", Json::object());
  if (!answer) state.SkipWithError(answer.error().c_str());
  return answer.has_value();
}

void BM_PingRoundTrip(benchmark::State& state) {
  if (!warm_up(state)) return;
  const Json payload = Json::object();
  for (auto _ : state) {
    auto answer = call_backend_worker("ping", payload);
    if (!answer) {
      state.SkipWithError(answer.error().c_str());
      break;
    }
    benchmark::DoNotOptimize(answer);
  }
  state.SetItemsProcessed(state.iterations());
  stop_backend_workers();
}
BENCHMARK(BM_PingRoundTrip)->Unit(benchmark::kMicrosecond);

void BM_TenThousandSmallCalls(benchmark::State& state) {
  if (!warm_up(state)) return;
  for (auto _ : state) {
    for (int call = 0; call < kSmallCalls; ++call) {
      auto answer = call_backend_worker("ping", Json{{"seq", call}, {"projectPath", "/tmp/bench-novel"}});
      if (!answer) {
        state.SkipWithError(answer.error().c_str());
        return;
      }
      benchmark::DoNotOptimize(answer);
    }
  }
  state.SetItemsProcessed(state.iterations() * kSmallCalls);
  stop_backend_workers();
}
BENCHMARK(BM_TenThousandSmallCalls)->Unit(benchmark::kMillisecond);

void BM_ColdStartAndFirstCall(benchmark::State& state) {
  if (!warm_up(state)) return;
  for (auto _ : state) {
    stop_backend_workers();
    auto answer = call_backend_worker("ping", Json::object());
    if (!answer) {
      state.SkipWithError(answer.error().c_str());
      break;
    }
  }
  stop_backend_workers();
}
BENCHMARK(BM_ColdStartAndFirstCall)->Unit(benchmark::kMillisecond);

}  // namespace bench_worker_bridge
}  // namespace talmosk::runtime
