// Cold start of the studio to its first answered command: the real binary of
// this build started on a fresh data folder (so app.db is created and every
// migration runs), its ready line read from its standard output, and one
// command the page sends when it opens (`list_project_library`) answered
// through the loopback server. Beside it, its floor in the same run: the same
// binary started with an option it refuses, which loads the same libraries
// and runs the same static initialisation, then stops. The figure is the
// time to the answer ("ms") beside the floor and their difference, which is
// what the studio itself spends before it can answer.
#include <benchmark/benchmark.h>

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <httplib.h>

#include "studio_process.hpp"

namespace bench_cold_start {

using talmosk::bench::parse_ready_line;
using talmosk::bench::read_line;
using talmosk::bench::start_studio;
using talmosk::bench::stop_studio;
using Started = talmosk::bench::StartedStudio;

std::filesystem::path fresh_data_folder() {
  std::string pattern = (std::filesystem::temp_directory_path() / "tal-mosk-cold-XXXXXX").string();
  if (!mkdtemp(pattern.data())) std::abort();
  return pattern;
}

double ms_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

void BM_ColdStartToFirstCommand(benchmark::State& state) {
  double total_ms = 0;
  double ready_ms = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const std::filesystem::path data = fresh_data_folder();
    state.ResumeTiming();
    const auto start = std::chrono::steady_clock::now();
    const Started studio = start_studio({"--port", "0", "--no-browser"}, data);
    const auto line = read_line(studio.out);
    const auto ready = line ? parse_ready_line(*line) : std::nullopt;
    if (!ready) {
      state.SkipWithError("the studio printed no ready line");
      stop_studio(studio);
      break;
    }
    ready_ms += ms_since(start);
    httplib::Client client("127.0.0.1", ready->port);
    const auto reply = client.Post("/__shell/invoke", {{"X-Tal-Mosk-Token", ready->token}},
                                   R"({"cmd":"list_project_library","args":{}})", "application/json");
    total_ms += ms_since(start);
    if (!reply || reply->status != 200 || reply->body.rfind("{\"ok\":true", 0) != 0) {
      state.SkipWithError("list_project_library was not answered");
    }
    state.PauseTiming();
    stop_studio(studio);
    std::filesystem::remove_all(data);
    state.ResumeTiming();
  }
  const double runs = static_cast<double>(state.iterations());
  state.counters["ms"] = total_ms / runs;
  state.counters["ready_ms"] = ready_ms / runs;
}
BENCHMARK(BM_ColdStartToFirstCommand)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);

// The floor: the same binary, the same libraries and static initialisation,
// stopped by its argument check before it opens anything.
void BM_ColdStartFloor(benchmark::State& state) {
  const std::filesystem::path data = fresh_data_folder();
  double total_ms = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    const Started studio = start_studio({"--bogus"}, data);
    int status = 0;
    waitpid(studio.pid, &status, 0);
    close(studio.out);
    total_ms += ms_since(start);
  }
  state.counters["ms"] = total_ms / static_cast<double>(state.iterations());
  std::filesystem::remove_all(data);
}
BENCHMARK(BM_ColdStartFloor)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);

}  // namespace bench_cold_start
