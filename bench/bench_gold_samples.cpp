// Gold-sample selection over 10,000 curated records of one pair, in memory as
// the warehouse's two list queries hand them over: the compile selection with
// a genre and a chapter-sized match text and twenty exclude texts, and the
// remediation selection of a script issue. Then search pages read from a
// generated warehouse of 300,000 curated records of one pair (about 1.3 GB),
// through the host method as the Style Bible screen calls it: the first
// search of a new warehouse state (ordered by SQLite while the pair's order is
// read in the background), that background read itself, the first search
// after a restart (the order from its file), then, with the order kept, the
// first page, a page deep behind a cursor, and a page narrowed by genre and
// query; last, the narrowed page of a new state, ordered by SQLite. Then the
// pair's text index: its background build, and a query that no record holds
// answered through it, beside its floor in the same run (the first page
// without a query, from the kept order) and the scan it replaces (the same
// query walked through the kept order, every text tested). Each search
// benchmark reports the process's peak resident memory (maxRssMB).
// Prints figures only; nothing here asserts a speed.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <sys/resource.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "core/json.hpp"
#include "db/gold_sample_bridge.hpp"
#include "db/gold_sample_order.hpp"
#include "db/gold_sample_selection.hpp"
#include "db/gold_sample_store.hpp"
#include "db/gold_sample_text_index.hpp"
#include "db/sqlite.hpp"

namespace bench_gold_samples {

using talmosk::core::Json;
using talmosk::db::GoldSampleRecord;

constexpr int kGoldBenchRecords = 10'000;

const std::vector<GoldSampleRecord>& curated_records() {
  static const std::vector<GoldSampleRecord> records = [] {
    static const char* const kKinds[] = {"narration", "dialogue", "internal_monologue", "description"};
    static const char* const kGenres[] = {"romance", "thriller", "fantasy", "historical"};
    std::vector<GoldSampleRecord> list;
    list.reserve(kGoldBenchRecords);
    for (int n = 0; n < kGoldBenchRecords; ++n) {
      GoldSampleRecord record;
      record.id = "gs-" + std::to_string(n);
      record.pair_id = "en-mm-literary";
      if (n % 5 != 0) record.genre_ids = {kGenres[n % 4]};
      record.kind = kKinds[n % 4];
      record.label = "Example " + std::to_string(n);
      record.text = "မိုးရွာနေသည်။ The lantern swung over harbour " + std::to_string(n) +
                    " while she counted the boats, her voice low and certain, the tide turning slowly.";
      record.ref_id = "book-" + std::to_string(n % 40);
      record.row_ref = "row-" + std::to_string(n);
      record.editorial_status = "curated";
      record.quality_score = 1 + n % 10;
      record.created_at = "2026-01-01T00:00:00Z";
      record.updated_at = "2026-01-01T00:00:" + std::to_string(10 + n % 50) + "Z";
      list.push_back(std::move(record));
    }
    return list;
  }();
  return records;
}

Json gold_bench_request() {
  std::string match;
  for (int n = 0; n < 200; ++n) match += "The lantern swung over the harbour while the tide turned. ";
  Json excludes = Json::array();
  for (int n = 0; n < 20; ++n) excludes.push_back("Narration: an example the style bible already holds " + std::to_string(n));
  return Json{{"pairId", "en-mm-literary"}, {"genreId", "romance"}, {"matchText", match}, {"excludeTexts", excludes},
              {"limit", 4}};
}

void BM_GoldSelectForCompile(benchmark::State& state) {
  const auto& records = curated_records();
  const Json request = gold_bench_request();
  for (auto _ : state) benchmark::DoNotOptimize(talmosk::db::select_gold_samples_for_compile(records, request));
  state.SetItemsProcessed(state.iterations() * kGoldBenchRecords);
}
BENCHMARK(BM_GoldSelectForCompile)->Unit(benchmark::kMillisecond);

void BM_GoldSelectForRemediation(benchmark::State& state) {
  const auto& records = curated_records();
  Json request = gold_bench_request();
  request.erase("limit");
  request["issueCodes"] = {"H_OUT_NO_BURMESE_SCRIPT", "H_OUT_SHORT_RATIO"};
  for (auto _ : state) benchmark::DoNotOptimize(talmosk::db::select_gold_samples_for_remediation(records, request));
  state.SetItemsProcessed(state.iterations() * kGoldBenchRecords);
}
BENCHMARK(BM_GoldSelectForRemediation)->Unit(benchmark::kMillisecond);

constexpr std::int64_t kWarehouseRecords = 300'000;
constexpr std::int64_t kWarehouseTextBytes = 4'000;

// The warehouse as the curators' tooling writes it: the version-1 tables and
// indexes, rows made in SQL alone (qualities cycling 1 to 10, 600 update
// times, one genre of four on four records in five).
constexpr const char* kWarehouseSchema = R"sql(
CREATE TABLE warehouse_meta (key TEXT PRIMARY KEY, value TEXT NOT NULL);
INSERT INTO warehouse_meta (key, value) VALUES ('schema', '1');
CREATE TABLE gold_sample_records (
  id TEXT PRIMARY KEY, pair_id TEXT NOT NULL, kind TEXT NOT NULL, label TEXT NOT NULL, text TEXT NOT NULL,
  source_text TEXT, ref_id TEXT NOT NULL, row_ref TEXT NOT NULL, license_note TEXT NOT NULL DEFAULT '',
  editorial_status TEXT NOT NULL DEFAULT 'candidate', quality_score INTEGER NOT NULL DEFAULT 5,
  created_at TEXT NOT NULL, updated_at TEXT NOT NULL);
CREATE TABLE gold_sample_genres (
  record_id TEXT NOT NULL REFERENCES gold_sample_records(id) ON DELETE CASCADE, genre_id TEXT NOT NULL,
  PRIMARY KEY (record_id, genre_id));
)sql";

constexpr const char* kWarehouseRows = R"sql(
WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i + 1 < ?1)
INSERT INTO gold_sample_records (id, pair_id, kind, label, text, source_text, ref_id, row_ref, license_note,
                                 editorial_status, quality_score, created_at, updated_at)
SELECT 'gs-' || i, 'en-mm-literary',
       CASE i % 4 WHEN 0 THEN 'narration' WHEN 1 THEN 'dialogue' WHEN 2 THEN 'internal_monologue' ELSE 'description' END,
       'Example ' || i,
       substr(replace(printf('%.*c', ?2 / 40 + 1, '.'), '.', 'The lantern swung over the harbour wall. '), 1, ?2)
         || ' harbour ' || i,
       NULL, 'book-' || (i % 40), 'row-' || i, '', 'curated', 1 + i % 10, '2026-01-01T00:00:00Z',
       printf('2026-01-01T%02d:%02d:00Z', (i / 7) % 10, (i / 3) % 60)
FROM n
)sql";

constexpr const char* kWarehouseGenresAndIndexes = R"sql(
INSERT INTO gold_sample_genres (record_id, genre_id)
SELECT id, CASE rowid % 4 WHEN 0 THEN 'romance' WHEN 1 THEN 'thriller' WHEN 2 THEN 'fantasy' ELSE 'historical' END
FROM gold_sample_records WHERE rowid % 5 != 0;
CREATE INDEX idx_gsr_pair_status ON gold_sample_records(pair_id, editorial_status);
CREATE INDEX idx_gsr_kind ON gold_sample_records(kind);
CREATE INDEX idx_gsr_quality ON gold_sample_records(quality_score DESC);
CREATE INDEX idx_gsg_genre ON gold_sample_genres(genre_id);
)sql";

// The generated warehouse in its own temporary folder, named to the search
// through GOLD_SAMPLE_DB_PATH; removed when the process ends. The error is
// set when it could not be made.
class GeneratedWarehouse {
 public:
  GeneratedWarehouse() {
    std::string pattern = (std::filesystem::temp_directory_path() / "tal-mosk-bench-gold-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
      error_ = "could not make a temporary folder";
      return;
    }
    dir_ = pattern;
    const std::filesystem::path file = dir_ / "gold-samples.db";
    auto connection = talmosk::db::Connection::open(file, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    if (!connection) {
      error_ = connection.error();
      return;
    }
    auto made = connection->execute_batch("PRAGMA journal_mode = OFF; PRAGMA synchronous = OFF;");
    if (made) made = connection->execute_batch(kWarehouseSchema);
    if (made) {
      auto rows = connection->execute(kWarehouseRows, kWarehouseRecords, kWarehouseTextBytes);
      if (!rows) made = talmosk::core::fail(rows.error());
    }
    if (made) made = connection->execute_batch(kWarehouseGenresAndIndexes);
    if (!made) {
      error_ = made.error();
      return;
    }
    ::setenv("GOLD_SAMPLE_DB_PATH", file.c_str(), 1);
    // The searches' order files go to a data folder of the bench's own.
    ::setenv("XDG_DATA_HOME", (dir_ / "data").c_str(), 1);
  }
  ~GeneratedWarehouse() {
    std::error_code ignored;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ignored);
  }
  GeneratedWarehouse(const GeneratedWarehouse&) = delete;
  GeneratedWarehouse& operator=(const GeneratedWarehouse&) = delete;

  const std::string& error() const { return error_; }

 private:
  std::filesystem::path dir_;
  std::string error_;
};

const GeneratedWarehouse& generated_warehouse() {
  static const GeneratedWarehouse warehouse;
  return warehouse;
}

double peak_resident_mb() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

// Searches until the pair's order and text index of the warehouse's present
// state are at hand; the error of a search that fails otherwise than by
// being prepared.
std::optional<std::string> warm_gold_search(const Json& request) {
  for (int round = 0; round < 2; ++round) {
    auto warm = talmosk::db::dispatch_gold_sample_host_method("host_gold_sample_search", request);
    if (!warm && warm.error() != talmosk::db::kGoldSearchPreparing) return warm.error();
    talmosk::db::wait_for_gold_order_reads();
    talmosk::db::wait_for_gold_text_index_builds();
  }
  return std::nullopt;
}

void run_gold_search(benchmark::State& state, const Json& request) {
  if (const std::string& error = generated_warehouse().error(); !error.empty()) {
    state.SkipWithError(error.c_str());
    return;
  }
  // The pages measured here find the pair's order and text index kept (the
  // search before they are at hand is reported apart, by
  // BM_GoldSearchFirstOfAPair and BM_GoldTextIndexBuild).
  if (auto error = warm_gold_search(request)) {
    state.SkipWithError(error->c_str());
    return;
  }
  for (auto _ : state) {
    auto page = talmosk::db::dispatch_gold_sample_host_method("host_gold_sample_search", request);
    if (!page) {
      state.SkipWithError(page.error().c_str());
      return;
    }
    benchmark::DoNotOptimize(page);
  }
  state.counters["maxRssMB"] = peak_resident_mb();
}

// The first search after the warehouse was opened or written: no order is at
// hand, so SQLite orders the page and the pair's order is read in the
// background (waited for after the timing). One iteration.
void BM_GoldSearchFirstOfAPair(benchmark::State& state) {
  if (const std::string& error = generated_warehouse().error(); !error.empty()) {
    state.SkipWithError(error.c_str());
    return;
  }
  for (auto _ : state) {
    auto page = talmosk::db::dispatch_gold_sample_host_method("host_gold_sample_search", Json{{"pairId", "en-mm-literary"}});
    if (!page) {
      state.SkipWithError(page.error().c_str());
      return;
    }
  }
  talmosk::db::wait_for_gold_order_reads();
  state.counters["maxRssMB"] = peak_resident_mb();
}
BENCHMARK(BM_GoldSearchFirstOfAPair)->Unit(benchmark::kMillisecond)->Iterations(1);

// The background read of a pair's order, once per warehouse state. One
// iteration, with no other order kept, as in the studio.
void BM_GoldOrderRead(benchmark::State& state) {
  if (const std::string& error = generated_warehouse().error(); !error.empty()) {
    state.SkipWithError(error.c_str());
    return;
  }
  talmosk::db::forget_kept_gold_orders();
  auto store = talmosk::db::open_gold_sample_store();
  if (!store) {
    state.SkipWithError(store.error().c_str());
    return;
  }
  for (auto _ : state) {
    auto order = talmosk::db::read_gold_search_order(*store, "en-mm-literary");
    if (!order) {
      state.SkipWithError(order.error().c_str());
      return;
    }
    benchmark::DoNotOptimize(order);
  }
  state.counters["maxRssMB"] = peak_resident_mb();
}
BENCHMARK(BM_GoldOrderRead)->Unit(benchmark::kMillisecond)->Iterations(1);

// The first search after a restart, the warehouse unchanged: the order comes
// from the file the first search wrote.
void BM_GoldSearchFirstAfterARestart(benchmark::State& state) {
  if (const std::string& error = generated_warehouse().error(); !error.empty()) {
    state.SkipWithError(error.c_str());
    return;
  }
  const Json request{{"pairId", "en-mm-literary"}};
  if (auto first = talmosk::db::dispatch_gold_sample_host_method("host_gold_sample_search", request); !first) {
    state.SkipWithError(first.error().c_str());
    return;
  }
  talmosk::db::wait_for_gold_order_reads();  // the order file is written
  for (auto _ : state) {
    talmosk::db::forget_kept_gold_orders();
    auto page = talmosk::db::dispatch_gold_sample_host_method("host_gold_sample_search", request);
    if (!page) {
      state.SkipWithError(page.error().c_str());
      return;
    }
  }
  state.counters["maxRssMB"] = peak_resident_mb();
}
BENCHMARK(BM_GoldSearchFirstAfterARestart)->Unit(benchmark::kMillisecond);

void BM_GoldSearchFirstPage(benchmark::State& state) {
  run_gold_search(state, Json{{"pairId", "en-mm-literary"}, {"limit", 20}});
}
BENCHMARK(BM_GoldSearchFirstPage)->Unit(benchmark::kMillisecond);

// Behind a cursor in the middle of the second-best quality tier.
void BM_GoldSearchDeepPage(benchmark::State& state) {
  run_gold_search(state, Json{{"pairId", "en-mm-literary"}, {"cursor", "gs-150008"}, {"limit", 50}});
}
BENCHMARK(BM_GoldSearchDeepPage)->Unit(benchmark::kMillisecond);

const Json kGenreAndQueryRequest{{"pairId", "en-mm-literary"}, {"genreId", "romance"}, {"query", "Harbour 9"}, {"limit", 20}};

void BM_GoldSearchGenreAndQuery(benchmark::State& state) { run_gold_search(state, kGenreAndQueryRequest); }
BENCHMARK(BM_GoldSearchGenreAndQuery)->Unit(benchmark::kMillisecond);

// The generated warehouse opened; none (the benchmark skipped with the
// error) when it could not be made or opened.
std::optional<talmosk::db::GoldSampleStore> open_generated_warehouse(benchmark::State& state) {
  if (const std::string& error = generated_warehouse().error(); !error.empty()) {
    state.SkipWithError(error.c_str());
    return std::nullopt;
  }
  auto store = talmosk::db::open_gold_sample_store();
  if (!store) {
    state.SkipWithError(store.error().c_str());
    return std::nullopt;
  }
  return std::move(*store);
}

// The pair's order read from the generated warehouse now; none (the
// benchmark skipped with the error) when it could not be read.
std::optional<talmosk::db::GoldSearchOrder> read_generated_order(benchmark::State& state,
                                                                 talmosk::db::GoldSampleStore& store) {
  auto order = talmosk::db::read_gold_search_order(store, "en-mm-literary");
  if (!order) {
    state.SkipWithError(order.error().c_str());
    return std::nullopt;
  }
  return std::move(*order);
}

// The same page before the order of a new state is at hand: ordered by
// SQLite. One iteration.
void BM_GoldSearchGenreAndQueryOfANewState(benchmark::State& state) {
  auto store = open_generated_warehouse(state);
  if (!store) return;
  const talmosk::db::GoldSampleSearchFilter filter{"en-mm-literary", "romance", "", "harbour 9"};
  for (auto _ : state) {
    auto page = talmosk::db::page_curated_gold_samples_in_sql(*store, filter, std::nullopt, 21);
    if (!page) {
      state.SkipWithError(page.error().c_str());
      return;
    }
    benchmark::DoNotOptimize(page);
  }
  state.counters["maxRssMB"] = peak_resident_mb();
}
BENCHMARK(BM_GoldSearchGenreAndQueryOfANewState)->Unit(benchmark::kMillisecond)->Iterations(1);

// The background build of the pair's text index, once per warehouse state:
// every text of the pair read and its three-byte sequences listed. One
// iteration; indexMB is the index's size in memory and in its file.
void BM_GoldTextIndexBuild(benchmark::State& state) {
  auto store = open_generated_warehouse(state);
  if (!store) return;
  auto order = read_generated_order(state, *store);
  if (!order) return;
  double index_mb = 0;
  for (auto _ : state) {
    auto index = talmosk::db::build_gold_text_index(*store, *order);
    if (!index) {
      state.SkipWithError(index.error().c_str());
      return;
    }
    index_mb = static_cast<double>(index->postings.size() + index->keys.size() * 4 + index->offsets.size() * 8) /
               (1024.0 * 1024.0);
  }
  state.counters["indexMB"] = index_mb;
  state.counters["records"] = static_cast<double>(kWarehouseRecords);
  state.counters["maxRssMB"] = peak_resident_mb();
}
BENCHMARK(BM_GoldTextIndexBuild)->Unit(benchmark::kMillisecond)->Iterations(1);

double milliseconds_of(const std::function<void()>& run) {
  const auto start = std::chrono::steady_clock::now();
  run();
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// A query no record holds, on the 300,000-record pair, through the text
// index (goal: at most 100 ms). "xylophone" has a sequence no text holds;
// every sequence of "harbour 3000000" is held by some text, so the records
// holding all of them are read and tested. floorMs: the first page without a
// query in the same run (the mean of 20); scanMs: the same query walked
// through the kept order without the index (one call), as every search with
// a query ran before.
void run_gold_no_match_search(benchmark::State& state, const std::string& query) {
  const Json request{{"pairId", "en-mm-literary"}, {"query", query}, {"limit", 20}};
  run_gold_search(state, request);
  if (state.error_occurred()) return;
  auto store = open_generated_warehouse(state);
  if (!store) return;
  auto order = read_generated_order(state, *store);
  if (!order) return;
  const Json first_page{{"pairId", "en-mm-literary"}, {"limit", 20}};
  double floor_ms = 0;
  for (int n = 0; n < 20; ++n) {
    floor_ms += milliseconds_of([&] {
      benchmark::DoNotOptimize(talmosk::db::dispatch_gold_sample_host_method("host_gold_sample_search", first_page));
    });
  }
  state.counters["floorMs"] = floor_ms / 20;
  const talmosk::db::GoldSampleSearchFilter filter{"en-mm-literary", "", "", query};
  state.counters["scanMs"] = milliseconds_of([&] {
    benchmark::DoNotOptimize(talmosk::db::page_curated_gold_samples_in_order(*store, *order, filter, std::nullopt, 21));
  });
}

void BM_GoldSearchNoMatchQuery(benchmark::State& state) { run_gold_no_match_search(state, "xylophone"); }
BENCHMARK(BM_GoldSearchNoMatchQuery)->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_GoldSearchNoMatchQueryOfHeldSequences(benchmark::State& state) {
  run_gold_no_match_search(state, "harbour 3000000");
}
BENCHMARK(BM_GoldSearchNoMatchQueryOfHeldSequences)->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace bench_gold_samples
