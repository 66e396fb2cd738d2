// Figures for a chat World Bible proposal promoted into a 5,000-entry World
// Bible beside its floor (reading, parsing, writing and atomically replacing
// that file once); target at most 2x. Each round saves a fresh proposal
// first, outside the timing. Prints times only; nothing here asserts a speed.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "bench_db.hpp"
#include "core/json.hpp"
#include "core/uuid.hpp"
#include "proposals/chat_proposal_promotions.hpp"
#include "proposals/commands.hpp"
#include "world_bible_fixture.hpp"

namespace talmosk::bench_proposal_promotion {

using core::Json;

constexpr int kEntryCount = 5'000;

const bench::WorldBibleProject& project() {
  static const bench::WorldBibleProject folder(kEntryCount);
  return folder;
}

void BM_PromoteWorldProposal(benchmark::State& state) {
  static db::BenchDb bench_db;
  if (!project().ok() || bench_db.get() == nullptr) return state.SkipWithError("could not make the fixtures");
  bench::start_sidecar_workers(project().path());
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
    auto promoted = proposals::promote_world_chat_proposal(*bench_db.get(), project().path(), *id, std::nullopt);
    if (!promoted) {
      state.SkipWithError(promoted.error().c_str());
      break;
    }
    benchmark::DoNotOptimize(promoted->size());
  }
  runtime::stop_backend_workers();
}
BENCHMARK(BM_PromoteWorldProposal)->Unit(benchmark::kMillisecond);

// The floor: read, parse, write beside and rename over the file once.
void BM_ReplaceWorldBibleFile(benchmark::State& state) {
  if (!project().ok()) return state.SkipWithError("could not make the project folder");
  for (auto _ : state) {
    auto parsed = core::parse_json(project().read("world-bible.json"));
    if (!parsed) return state.SkipWithError(parsed.error().c_str());
    project().write("floor.json.tmp", core::to_pretty_json(*parsed));
    std::rename(project().file("floor.json.tmp").c_str(), project().file("floor.json").c_str());
  }
}
BENCHMARK(BM_ReplaceWorldBibleFile)->Unit(benchmark::kMillisecond);

}  // namespace talmosk::bench_proposal_promotion
