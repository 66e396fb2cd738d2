// Cost of opening an existing, up-to-date app.db: the connection settings
// plus the migration checks that run on every open (the shared handle pays
// this once, every worker callback pays it again).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "db/app_db.hpp"

namespace bench_app_db {

std::filesystem::path make_bench_folder() {
  std::string pattern = (std::filesystem::temp_directory_path() / "tal-mosk-bench-XXXXXX").string();
  if (!mkdtemp(pattern.data())) std::abort();
  return pattern;
}

void BM_OpenExistingAppDb(benchmark::State& state) {
  const auto folder = make_bench_folder();
  const auto path = folder / "app.db";
  if (!talmosk::db::open_app_db_at(path)) {
    state.SkipWithError("first open failed");
    return;
  }
  for (auto _ : state) {
    auto db = talmosk::db::open_app_db_at(path);
    if (!db) state.SkipWithError(db.error().c_str());
    benchmark::DoNotOptimize(db);
  }
  std::filesystem::remove_all(folder);
}
BENCHMARK(BM_OpenExistingAppDb)->Unit(benchmark::kMicrosecond);

void BM_OpenFreshAppDb(benchmark::State& state) {
  const auto folder = make_bench_folder();
  int round = 0;
  for (auto _ : state) {
    auto db = talmosk::db::open_app_db_at(folder / ("app-" + std::to_string(round++) + ".db"));
    if (!db) state.SkipWithError(db.error().c_str());
    benchmark::DoNotOptimize(db);
  }
  std::filesystem::remove_all(folder);
}
BENCHMARK(BM_OpenFreshAppDb)->Unit(benchmark::kMillisecond);

}  // namespace bench_app_db
