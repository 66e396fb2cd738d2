// Figures for the World Bible: one manual entry change into a 5,000-entry
// World Bible beside its floor (parsing that file and writing its text to a
// file once; target at most 2x); one more change of an entry with 1,000
// changes in its history beside the same of an entry with 10 (target at most
// 2x: a change record does not nest the history before it); and storing 12
// extraction proposals against 10,000 open rows beside its floor (reading
// those rows; target at most 2x). Prints times only; nothing here asserts a
// speed.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "bench_db.hpp"
#include "core/json.hpp"
#include "db/world_extraction_proposals.hpp"
#include "world_bible/commands.hpp"
#include "world_bible/world_entry_merge.hpp"
#include "world_bible_fixture.hpp"

namespace talmosk::bench_world_bible {

using core::Json;

constexpr int kEntryCount = 5'000;
constexpr int kOpenRows = 10'000;
constexpr int kStoredPerCall = 12;

const bench::WorldBibleProject& project() {
  static const bench::WorldBibleProject folder(kEntryCount);
  return folder;
}

void BM_ApplyWorldEntryChange(benchmark::State& state) {
  if (!project().ok()) return state.SkipWithError("could not make the project folder");
  bench::start_sidecar_workers(project().path());
  int round = 0;
  for (auto _ : state) {
    const Json entry{{"id", "entry-" + std::to_string(round % kEntryCount)},
                     {"canonicalName", "Name " + std::to_string(round % kEntryCount)},
                     {"description", "Edited " + std::to_string(round)}};
    ++round;
    auto changed = world_bible::apply_world_entry_change(project().path(), entry, "bench");
    if (!changed) {
      state.SkipWithError(changed.error().c_str());
      break;
    }
    benchmark::DoNotOptimize(changed->size());
  }
  runtime::stop_backend_workers();
}
BENCHMARK(BM_ApplyWorldEntryChange)->Unit(benchmark::kMillisecond);

// The 5,000-entry World Bible with entry-0 changed `changes` times, each
// change handing back the entry's history as the page does; the file's text
// and the entry as the page would send it next.
struct ChangedEntryBible {
  std::string text;
  Json entry;
};

ChangedEntryBible bible_with_changed_entry(int changes) {
  auto parsed = core::parse_json(project().read("world-bible.json"));
  if (!parsed) return {};
  Json bible = std::move(*parsed);
  Json history = Json::array();
  for (int change = 0; change < changes; ++change) {
    Json edited{{"id", "entry-0"}, {"canonicalName", "Name 0"}, {"description", "Change " + std::to_string(change)},
                {"changeRecords", std::move(history)}};
    auto merged = world_bible::merge_world_entry_into_bible(std::move(bible), std::move(edited), "bench", "1");
    if (!merged) return {};
    bible = std::move(merged->bible);
    history = bible["entries"].back()["changeRecords"];
  }
  Json next{{"id", "entry-0"}, {"canonicalName", "Name 0"}, {"description", "One more"},
            {"changeRecords", std::move(history)}};
  return {core::to_pretty_json(bible), std::move(next)};
}

void BM_ChangeEntryWithHistory(benchmark::State& state) {
  static const bench::WorldBibleProject folder(kEntryCount);
  if (!project().ok() || !folder.ok()) return state.SkipWithError("could not make the project folder");
  const ChangedEntryBible prepared = bible_with_changed_entry(static_cast<int>(state.range(0)));
  if (prepared.text.empty()) return state.SkipWithError("could not prepare the entry's history");
  bench::start_sidecar_workers(folder.path());
  for (auto _ : state) {
    state.PauseTiming();
    folder.write("world-bible.json", prepared.text);
    state.ResumeTiming();
    auto changed = world_bible::apply_world_entry_change(folder.path(), prepared.entry, "bench");
    if (!changed) {
      state.SkipWithError(changed.error().c_str());
      break;
    }
    benchmark::DoNotOptimize(changed->size());
  }
  runtime::stop_backend_workers();
}
BENCHMARK(BM_ChangeEntryWithHistory)->Arg(10)->Arg(1000)->Unit(benchmark::kMillisecond);

// The floor: the same file parsed and its text written to a file once.
void BM_ParseAndWriteWorldBible(benchmark::State& state) {
  if (!project().ok()) return state.SkipWithError("could not make the project folder");
  for (auto _ : state) {
    auto parsed = core::parse_json(project().read("world-bible.json"));
    if (!parsed) return state.SkipWithError(parsed.error().c_str());
    project().write("floor.json", core::to_pretty_json(*parsed));
  }
}
BENCHMARK(BM_ParseAndWriteWorldBible)->Unit(benchmark::kMillisecond);

Json open_row(const std::string& id, int chapter, const std::string& name) {
  return Json{{"id", id},           {"projectId", "project"},     {"chapterId", "chapter-" + std::to_string(chapter)},
              {"runId", "run"},     {"status", "pending"},        {"entry", {{"canonicalName", name}, {"type", "term"}}},
              {"evidence", {{{"kind", "source_quote"}, {"quote", "a quote of the chapter"}}}},
              {"harness", {{"ok", true}, {"blocked", false}}}, {"createdAt", "1"}, {"updatedAt", "1"}};
}

db::AppDb* filled_db(benchmark::State& state) {
  static db::BenchDb bench_db;
  static const std::string error = [] {
    if (bench_db.get() == nullptr) return std::string("could not open a fresh app.db");
    std::vector<Json> rows;
    for (int n = 0; n < kOpenRows; ++n) rows.push_back(open_row("open-" + std::to_string(n), n % 300, "Term " + std::to_string(n)));
    auto written = db::write_world_extraction_proposal_rows(*bench_db.get(), rows);
    return written ? std::string() : written.error();
  }();
  if (!error.empty()) state.SkipWithError(error.c_str());
  return error.empty() ? bench_db.get() : nullptr;
}

void BM_StoreNewWorldProposals(benchmark::State& state) {
  db::AppDb* db = filled_db(state);
  if (!db) return;
  int round = 0;
  for (auto _ : state) {
    std::vector<Json> proposals;
    for (int n = 0; n < kStoredPerCall; ++n) {
      // Half repeat an open row's name (skipped), half are new.
      const std::string name = n % 2 == 0 ? "Term " + std::to_string(n) : "New " + std::to_string(round) + "-" + std::to_string(n);
      proposals.push_back(open_row("new-" + std::to_string(round) + "-" + std::to_string(n), n % 300, name));
    }
    ++round;
    auto stored = db::store_new_world_extraction_proposals(*db, "project", proposals);
    if (!stored) return state.SkipWithError(stored.error().c_str());
    benchmark::DoNotOptimize(stored->ids.size());
  }
}
BENCHMARK(BM_StoreNewWorldProposals)->Unit(benchmark::kMillisecond);

// The floor: the project's open rows read once.
void BM_ReadOpenWorldProposals(benchmark::State& state) {
  db::AppDb* db = filled_db(state);
  if (!db) return;
  for (auto _ : state) {
    auto rows = db::list_full_world_extraction_proposal_rows(*db, "project", std::string_view("pending"));
    if (!rows) return state.SkipWithError(rows.error().c_str());
    benchmark::DoNotOptimize(rows->size());
  }
}
BENCHMARK(BM_ReadOpenWorldProposals)->Unit(benchmark::kMillisecond);

}  // namespace talmosk::bench_world_bible
