// Figures for the World Bible: one manual entry change into a 5,000-entry
// World Bible beside its floor (parsing that file and writing its text to a
// file once; target at most 2x); one more change of an entry with 1,000
// changes in its history beside the same of an entry with 10 (target at most
// 2x: a change record does not nest the history before it; the Ratio run
// prints it as x_history_10); the size of world-bible.json after 2,000
// changes of a realistic entry; and storing 12 extraction proposals against
// 10,000 open rows beside its floor (reading those rows; target at most 2x).
// Prints figures only; nothing here asserts a speed or a size.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "bench_db.hpp"
#include "core/json.hpp"
#include "core/result.hpp"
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

// The prepared World Bible of each history length, made once per process
// (a long history takes seconds to build).
const ChangedEntryBible& prepared_history(int changes) {
  static std::map<int, ChangedEntryBible> prepared;
  auto found = prepared.find(changes);
  if (found == prepared.end()) found = prepared.emplace(changes, bible_with_changed_entry(changes)).first;
  return found->second;
}

// Lays down the prepared file (untimed), then applies the next change to it;
// the milliseconds of the change, or an error text.
core::Result<double> timed_change(benchmark::State& state, const bench::WorldBibleProject& folder,
                                  const ChangedEntryBible& prepared) {
  state.PauseTiming();
  folder.write("world-bible.json", prepared.text);
  state.ResumeTiming();
  const auto began = std::chrono::steady_clock::now();
  auto changed = world_bible::apply_world_entry_change(folder.path(), prepared.entry, "bench");
  const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - began).count();
  if (!changed) return core::fail(changed.error());
  benchmark::DoNotOptimize(changed->size());
  return ms;
}

void BM_ChangeEntryWithHistory(benchmark::State& state) {
  static const bench::WorldBibleProject folder(kEntryCount);
  if (!project().ok() || !folder.ok()) return state.SkipWithError("could not make the project folder");
  const ChangedEntryBible& prepared = prepared_history(static_cast<int>(state.range(0)));
  if (prepared.text.empty()) return state.SkipWithError("could not prepare the entry's history");
  bench::start_sidecar_workers(folder.path());
  for (auto _ : state) {
    if (auto changed = timed_change(state, folder, prepared); !changed) {
      state.SkipWithError(changed.error().c_str());
      break;
    }
  }
  runtime::stop_backend_workers();
  state.counters["file_MB"] = static_cast<double>(prepared.text.size()) / (1 << 20);
}
BENCHMARK(BM_ChangeEntryWithHistory)->Arg(10)->Arg(1000)->Unit(benchmark::kMillisecond);

// The goal of the two runs above as one figure: each iteration changes the
// entry with 10 changes and the one with 1,000 in turn, so both see the same
// load on a shared machine; x_history_10 is the second's cost over the
// first's (goal: at most 2).
void BM_ChangeEntryWithHistoryRatio(benchmark::State& state) {
  static const bench::WorldBibleProject short_history(kEntryCount);
  static const bench::WorldBibleProject long_history(kEntryCount);
  if (!project().ok() || !short_history.ok() || !long_history.ok()) {
    return state.SkipWithError("could not make the project folders");
  }
  const ChangedEntryBible& ten = prepared_history(10);
  const ChangedEntryBible& thousand = prepared_history(1000);
  if (ten.text.empty() || thousand.text.empty()) return state.SkipWithError("could not prepare the histories");
  bench::start_sidecar_workers(short_history.path());
  bench::start_sidecar_workers(long_history.path());
  double ten_ms = 0;
  double thousand_ms = 0;
  for (auto _ : state) {
    auto short_change = timed_change(state, short_history, ten);
    auto long_change = timed_change(state, long_history, thousand);
    if (!short_change || !long_change) {
      state.SkipWithError((short_change ? long_change.error() : short_change.error()).c_str());
      break;
    }
    ten_ms += *short_change;
    thousand_ms += *long_change;
  }
  runtime::stop_backend_workers();
  const auto rounds = static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1));
  state.counters["ms_10"] = ten_ms / rounds;
  state.counters["ms_1000"] = thousand_ms / rounds;
  state.counters["x_history_10"] = ten_ms > 0 ? thousand_ms / ten_ms : 0;
}
BENCHMARK(BM_ChangeEntryWithHistoryRatio)->Unit(benchmark::kMillisecond);

// Not a time: the size of world-bible.json once one character entry with a
// description of a few sentences (also in its source content and its last
// confirmed state, as a confirmed entry holds it) has been changed 2,000
// times, in bytes per change. Each change stores its record twice (the
// document's history and the entry's own), each with the entry's fields
// before and after it.
void BM_ChangeHistoryFileSize(benchmark::State& state) {
  constexpr int kChanges = 2'000;
  const std::string description =
      "Mira Vale is the youngest daughter of the river clan and a sworn blade of the eastern watch. She distrusts "
      "the court mages after the burning of Halden and keeps her mother's broken compass. Quick to anger, slow to "
      "forgive, she speaks the old dialect when she is afraid.";
  std::size_t bytes = 0;
  for (auto _ : state) {
    Json bible{{"promptMemory", ""}, {"entries", Json::array()}, {"changeRecords", Json::array()}};
    Json history = Json::array();
    for (int change = 1; change <= kChanges; ++change) {
      const std::string text = description + " (" + std::to_string(change) + ")";
      Json edited{{"id", "3f6c2a9e-0b1d-4c7e-9a52-7d1e8f4b6c10"},
                  {"canonicalName", "Mira Vale"},
                  {"type", "character"},
                  {"aliases", {"Mira", "the Vale girl"}},
                  {"description", text},
                  {"confidence", "confirmed"},
                  {"character", {{"gender", "female"}, {"role", "main"}}},
                  {"naming", {{"sourceForms", {"Mira Vale"}}, {"targetForms", {"Mira Vale"}}, {"strict", true}}},
                  {"content", {{"source", {{"description", text}, {"summary", ""}}}}},
                  {"firstAppearance", "chapter-1"},
                  {"lastConfirmedState", text},
                  {"sourceRefs", {"chapter-1"}},
                  {"changeRecords", std::move(history)}};
      auto merged = world_bible::merge_world_entry_into_bible(std::move(bible), std::move(edited),
                                                              "Manual world entry change", "1765843200000");
      if (!merged) return state.SkipWithError(merged.error().c_str());
      bible = std::move(merged->bible);
      history = std::move(bible["entries"].back()["changeRecords"]);
    }
    bible["entries"].back()["changeRecords"] = std::move(history);
    bytes = core::to_pretty_json(bible).size();
  }
  state.counters["bytes_per_change"] = static_cast<double>(bytes) / kChanges;
  state.counters["file_MB"] = static_cast<double>(bytes) / (1 << 20);
}
BENCHMARK(BM_ChangeHistoryFileSize)->Unit(benchmark::kMillisecond)->Iterations(1);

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
