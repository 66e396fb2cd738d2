// Timing a call beside its floor in the same run: each iteration of a row
// runs the call and its floor in turn, so a burst of load on a shared
// machine falls on both alike, and the row prints the medians of each and
// their ratios as counters: "ms", "floor_ms" and "ratio" on wall time,
// "cpu_ms", "floor_cpu_ms" and "cpu_ratio" on the CPU time of every thread of
// the process (steadier than the wall time on a loaded machine).
#pragma once

#include <benchmark/benchmark.h>

#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <vector>

namespace talmosk::bench {

// CPU time of every thread of the process so far, in milliseconds.
inline double process_cpu_ms() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

// Wall and process CPU time of each call, in milliseconds.
struct CallSamples {
  std::vector<double> wall_ms;
  std::vector<double> cpu_ms;
};

// Times one call into `samples`; answers what the call answers (false: it failed).
template <class Call>
bool time_call(CallSamples& samples, Call&& call) {
  const double cpu_started = process_cpu_ms();
  const auto wall_started = std::chrono::steady_clock::now();
  const bool done = call();
  samples.wall_ms.push_back(
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - wall_started).count());
  samples.cpu_ms.push_back(process_cpu_ms() - cpu_started);
  return done;
}

inline double median_of(std::vector<double> samples) {
  if (samples.empty()) return 0;
  const auto middle = samples.begin() + static_cast<std::ptrdiff_t>(samples.size() / 2);
  std::nth_element(samples.begin(), middle, samples.end());
  return *middle;
}

// The counters named above, from the samples of the call and of its floor.
inline void report_against_floor(benchmark::State& state, const CallSamples& called, const CallSamples& floor) {
  const double wall = median_of(called.wall_ms);
  const double floor_wall = median_of(floor.wall_ms);
  const double cpu = median_of(called.cpu_ms);
  const double floor_cpu = median_of(floor.cpu_ms);
  state.counters["ms"] = wall;
  state.counters["floor_ms"] = floor_wall;
  state.counters["ratio"] = floor_wall > 0 ? wall / floor_wall : 0;
  state.counters["cpu_ms"] = cpu;
  state.counters["floor_cpu_ms"] = floor_cpu;
  state.counters["cpu_ratio"] = floor_cpu > 0 ? cpu / floor_cpu : 0;
}

// Each iteration runs `call` and `floor_call` once, in turns (the order
// alternating from one iteration to the next), then reports the counters.
// Either answering false stops the row with `error`.
template <class Call, class Floor>
void time_beside_floor(benchmark::State& state, Call&& call, Floor&& floor_call, const char* error) {
  CallSamples called;
  CallSamples floor;
  bool call_first = true;
  for (auto _ : state) {
    const bool done = call_first ? time_call(called, call) && time_call(floor, floor_call)
                                 : time_call(floor, floor_call) && time_call(called, call);
    if (!done) {
      state.SkipWithError(error);
      return;
    }
    call_first = !call_first;
  }
  report_against_floor(state, called, floor);
}

}  // namespace talmosk::bench
