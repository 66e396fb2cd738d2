// Gold-sample selection over 10,000 curated records of one pair, in memory as
// the warehouse's two list queries hand them over: the compile selection with
// a genre and a chapter-sized match text and twenty exclude texts, the
// remediation selection of a script issue, and one search page with a query.
// Prints times only; nothing here asserts a speed.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "core/json.hpp"
#include "db/gold_sample_selection.hpp"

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

void BM_GoldSearchPage(benchmark::State& state) {
  const auto& records = curated_records();
  const Json request{{"pairId", "en-mm-literary"}, {"query", "harbour 99"}, {"limit", 20}};
  for (auto _ : state) benchmark::DoNotOptimize(talmosk::db::search_gold_samples(records, request));
  state.SetItemsProcessed(state.iterations() * kGoldBenchRecords);
}
BENCHMARK(BM_GoldSearchPage)->Unit(benchmark::kMillisecond);

}  // namespace bench_gold_samples
