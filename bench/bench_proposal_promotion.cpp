// Figures for a chat World Bible proposal promoted into a 5,000-entry World
// Bible beside its floor (reading, parsing, writing and atomically replacing
// that file once); target at most 2x. Each round saves a fresh proposal
// first, outside the timing. Prints times only; nothing here asserts a speed.
//
// The floor replaces the file the way every project write does
// (write_project_file_atomic: staged, flushed to disk, renamed, folder
// flushed). The bare floor beside it renames an unflushed file, which no
// project write does; it is kept so figures taken against it stay comparable.
// The floors run first; the promotion's counters give its mean time over each
// floor's mean time of the same run.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "bench_db.hpp"
#include "core/json.hpp"
#include "core/uuid.hpp"
#include "project_host/files/project_writes.hpp"
#include "proposals/chat_proposal_promotions.hpp"
#include "proposals/commands.hpp"
#include "world_bible_fixture.hpp"

namespace talmosk::bench_proposal_promotion {

using core::Json;
using Clock = std::chrono::steady_clock;

constexpr int kEntryCount = 5'000;

const bench::WorldBibleProject& project() {
  static const bench::WorldBibleProject folder(kEntryCount);
  return folder;
}

// Mean wall time of one floor round in milliseconds, 0 until measured.
double floor_ms = 0;
double bare_floor_ms = 0;

double elapsed_ms(Clock::time_point begin) {
  return std::chrono::duration<double, std::milli>(Clock::now() - begin).count();
}

// The floor: read, parse, and atomically replace the file once.
void BM_ReplaceWorldBibleFile(benchmark::State& state) {
  if (!project().ok()) return state.SkipWithError("could not make the project folder");
  const auto begin = Clock::now();
  for (auto _ : state) {
    auto parsed = core::parse_json(project().read("world-bible.json"));
    if (!parsed) return state.SkipWithError(parsed.error().c_str());
    auto written =
        project_host::write_project_file_atomic(project().path(), "floor.json", core::to_pretty_json(*parsed), false);
    if (!written) return state.SkipWithError(project_host::display_project_path_error(written.error()).c_str());
  }
  floor_ms = elapsed_ms(begin) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_ReplaceWorldBibleFile)->Unit(benchmark::kMillisecond);

// The bare floor: read, parse, write beside and rename over the file once.
void BM_ReplaceWorldBibleFileBare(benchmark::State& state) {
  if (!project().ok()) return state.SkipWithError("could not make the project folder");
  const auto begin = Clock::now();
  for (auto _ : state) {
    auto parsed = core::parse_json(project().read("world-bible.json"));
    if (!parsed) return state.SkipWithError(parsed.error().c_str());
    project().write("floor.json.tmp", core::to_pretty_json(*parsed));
    std::rename(project().file("floor.json.tmp").c_str(), project().file("floor.json").c_str());
  }
  bare_floor_ms = elapsed_ms(begin) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_ReplaceWorldBibleFileBare)->Unit(benchmark::kMillisecond);

void BM_PromoteWorldProposal(benchmark::State& state) {
  static db::BenchDb bench_db;
  if (!project().ok() || bench_db.get() == nullptr) return state.SkipWithError("could not make the fixtures");
  bench::start_sidecar_workers(project().path());
  double promoted_ms = 0;
  for (auto _ : state) {
    state.PauseTiming();
    // A name unlike every earlier one: a name within two letters of an entry
    // is saved as a duplicate of it, not as a new proposal.
    const Json entry{{"canonicalName", "Promoted " + core::new_uuid_v4()}, {"type", "place"},
                     {"description", "A place named in chat."}};
    auto saved = proposals::chat_save_world_proposal_command(*bench_db.get(), project().path(), entry, "bench",
                                                             std::nullopt, std::nullopt, std::nullopt);
    if (!saved) {
      state.ResumeTiming();
      state.SkipWithError(saved.error().c_str());
      break;
    }
    const auto id = core::string_at((*saved)["result"], "id");
    if (!id) {
      state.ResumeTiming();
      state.SkipWithError("the proposal was not saved");
      break;
    }
    state.ResumeTiming();
    const auto begin = Clock::now();
    auto promoted = proposals::promote_world_chat_proposal(*bench_db.get(), project().path(), *id, std::nullopt);
    promoted_ms += elapsed_ms(begin);
    if (!promoted) {
      state.SkipWithError(promoted.error().c_str());
      break;
    }
    benchmark::DoNotOptimize(promoted->size());
  }
  runtime::stop_backend_workers();
  const double mean_ms = state.iterations() > 0 ? promoted_ms / static_cast<double>(state.iterations()) : 0;
  state.counters["floorRatio"] = floor_ms > 0 ? mean_ms / floor_ms : 0;
  state.counters["bareFloorRatio"] = bare_floor_ms > 0 ? mean_ms / bare_floor_ms : 0;
}
BENCHMARK(BM_PromoteWorldProposal)->Unit(benchmark::kMillisecond);

}  // namespace talmosk::bench_proposal_promotion
