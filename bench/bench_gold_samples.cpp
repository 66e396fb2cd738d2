// Gold-sample selection over 10,000 curated records of one pair, in memory as
// the warehouse's two list queries hand them over: the compile selection with
// a genre and a chapter-sized match text and twenty exclude texts, and the
// remediation selection of a script issue.
//
// Then search pages read from generated warehouses of varied text (English
// from many distinct words, Burmese and Thai without spaces between words,
// about 4 KB a record), of 30,000 and 300,000 curated records of one pair,
// through the host method as the Style Bible screen calls it. For each size:
// the pair's text index built in the background as the first search with a
// query has it built (its time, what it adds to the resident memory at its
// peak and once built over the idle figure, its bytes beside the text's),
// the first search with a query after a restart, a query no record holds
// whose every sequence many records hold (with how many), and the first
// search while the index file is damaged; each beside its floor in the same
// run, the first page without a query. At 300,000 records also the pages
// without the index: the first search of a new warehouse state (ordered by
// SQLite while the pair's order is read in the background), that read
// itself, the first search after a restart, a deep page, a page narrowed by
// genre and query, and that page of a new state.
//
// The warehouses are written once and kept in $TAL_MOSK_BENCH_GOLD_DIR when
// it names a folder (the 300,000 records take about 1.2 GB, their index
// about 0.5 GB), otherwise in a temporary folder removed at the end; the
// studio's data folder (the order and index files) lies beside them, made
// anew by the build's benchmark (a run that leaves that out reuses it).
// Prints figures only; nothing here asserts a speed.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "core/json.hpp"
#include "core/unicode.hpp"
#include "db/gold_sample_bridge.hpp"
#include "db/gold_sample_order.hpp"
#include "db/gold_sample_selection.hpp"
#include "db/gold_sample_store.hpp"
#include "db/gold_sample_text_index.hpp"
#include "db/sqlite.hpp"
#include "process_memory.hpp"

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

// ---- warehouses of varied text ----

constexpr const char* kBenchPair = "en-mm-literary";
constexpr std::size_t kRecordTextBytes = 4'000;
constexpr std::string_view kGeneratorVersion = "varied text 1";

// The warehouse as the curators' tooling writes it: the version-1 tables and
// indexes.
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

// One genre of four on four records in five, and the warehouse's indexes.
constexpr const char* kWarehouseGenresAndIndexes = R"sql(
INSERT INTO gold_sample_genres (record_id, genre_id)
SELECT id, CASE rowid % 4 WHEN 0 THEN 'romance' WHEN 1 THEN 'thriller' WHEN 2 THEN 'fantasy' ELSE 'historical' END
FROM gold_sample_records WHERE rowid % 5 != 0;
CREATE INDEX idx_gsr_pair_status ON gold_sample_records(pair_id, editorial_status);
CREATE INDEX idx_gsr_kind ON gold_sample_records(kind);
CREATE INDEX idx_gsr_quality ON gold_sample_records(quality_score DESC);
CREATE INDEX idx_gsg_genre ON gold_sample_genres(genre_id);
)sql";

// Prose made of many distinct words, a few of them far more often than the
// rest: English words of one to three syllables among the commonest English
// words, capitals at the start of sentences; Burmese words of one to three
// syllables run together into phrases, with the sentence mark; Thai words
// run together into phrases. The same seed gives the same text.
class VariedText {
 public:
  explicit VariedText(std::uint64_t seed) : random_(seed) {
    english_ = distinct_words(20'000, [&] { return english_syllable(); });
    burmese_ = distinct_words(15'000, [&] { return burmese_syllable(); });
    thai_ = distinct_words(15'000, [&] { return thai_syllable(); });
  }

  // The `rank`th English word of the vocabulary (0 is the commonest).
  const std::string& english_word(std::size_t rank) const { return english_[rank % english_.size()]; }

  std::string english(std::size_t bytes) {
    static const char* const kCommon[] = {"the", "and", "was", "of",  "to",   "a",   "in",   "he",   "she", "it",
                                          "her", "his", "that", "with", "for", "as",  "had",  "but",  "at",  "on",
                                          "said", "not", "they", "be",  "were", "by", "this", "from"};
    std::string out;
    bool sentence_start = true;
    while (out.size() < bytes) {
      std::string word = chance(35) ? kCommon[below(std::size(kCommon))] : english_[skewed(english_.size())];
      if (sentence_start) word[0] = static_cast<char>(word[0] - 'a' + 'A');
      out += word;
      sentence_start = chance(8);
      if (sentence_start) {
        out += '.';
      } else if (chance(4)) {
        out += ',';
      }
      out += ' ';
    }
    return out;
  }

  std::string burmese(std::size_t bytes) {
    std::string out;
    while (out.size() < bytes) {
      for (std::size_t words = 1 + below(4); words > 0; --words) out += burmese_[skewed(burmese_.size())];
      out += chance(10) ? "\xE1\x81\x8B " : " ";  // U+104B, the sentence mark
    }
    return out;
  }

  std::string thai(std::size_t bytes) {
    std::string out;
    while (out.size() < bytes) {
      for (std::size_t words = 2 + below(5); words > 0; --words) out += thai_[skewed(thai_.size())];
      out += ' ';
    }
    return out;
  }

 private:
  std::size_t below(std::size_t n) { return static_cast<std::size_t>(random_() % n); }
  bool chance(std::size_t percent) { return below(100) < percent; }
  // An index into a list of `size` words, the first ones far more often.
  std::size_t skewed(std::size_t size) {
    const double u = std::uniform_real_distribution<double>(0.0, 1.0)(random_);
    return std::min(size - 1, static_cast<std::size_t>(static_cast<double>(size) * u * u * u));
  }
  static std::string utf8(std::u32string_view code_points) { return talmosk::core::from_code_points(code_points); }

  std::string english_syllable() {
    static constexpr std::string_view kOnsets = "bcdfghjklmnprstvwyz";
    static constexpr std::string_view kVowels = "aeiou";
    static constexpr std::string_view kCodas = "nrstlm";
    std::string syllable{kOnsets[below(kOnsets.size())], kVowels[below(kVowels.size())]};
    if (chance(30)) syllable += kCodas[below(kCodas.size())];
    return syllable;
  }
  std::string burmese_syllable() {
    static constexpr char32_t kSigns[] = {0x102B, 0x102C, 0x102D, 0x102E, 0x102F, 0x1030,
                                          0x1031, 0x1032, 0x1036, 0x1037, 0x1038};
    std::u32string syllable{static_cast<char32_t>(0x1000 + below(0x21))};
    for (std::size_t signs = below(3); signs > 0; --signs) syllable += kSigns[below(std::size(kSigns))];
    if (chance(20)) syllable += U'\u103A';
    return utf8(syllable);
  }
  std::string thai_syllable() {
    std::u32string syllable;
    if (chance(30)) syllable += static_cast<char32_t>(0x0E40 + below(5));  // a vowel written first
    syllable += static_cast<char32_t>(0x0E01 + below(0x2E));
    if (chance(60)) {
      syllable += chance(60) ? static_cast<char32_t>(0x0E30 + below(10)) : static_cast<char32_t>(0x0E47 + below(6));
    }
    return utf8(syllable);
  }
  template <class Syllable>
  std::vector<std::string> distinct_words(std::size_t count, const Syllable& syllable) {
    std::set<std::string> words;
    while (words.size() < count) {
      std::string word;
      for (std::size_t syllables = 1 + below(3); syllables > 0; --syllables) word += syllable();
      words.insert(std::move(word));
    }
    std::vector<std::string> list(words.begin(), words.end());
    std::shuffle(list.begin(), list.end(), random_);  // the commonest are not the first in byte order
    return list;
  }

  std::mt19937_64 random_;
  std::vector<std::string> english_;
  std::vector<std::string> burmese_;
  std::vector<std::string> thai_;
};

// The queries of the search benchmarks, drawn from the generator's own
// vocabulary: a word of middling frequency, which fills a page.
std::string held_query() {
  static const std::string query = VariedText(7).english_word(2'000);
  return query;
}
// No generated text holds an x, so no record holds "xyl".
constexpr const char* kRareQuery = "xylophone";
// Every sequence of it is in most English records, and "e w", " wa" and
// "wa " in many, but the generator never writes the whole.
constexpr const char* kCommonNoMatchQuery = "the wa the";

// Where the benchmark's files go: the warehouses in $TAL_MOSK_BENCH_GOLD_DIR
// (kept) or in a temporary folder, and the studio's data folders in a
// temporary folder; the temporary ones are removed at the end.
class BenchFolders {
 public:
  BenchFolders() {
    std::string pattern = (std::filesystem::temp_directory_path() / "tal-mosk-bench-gold-XXXXXX").string();
    if (::mkdtemp(pattern.data()) != nullptr) temporary_ = pattern;
    const char* kept = std::getenv("TAL_MOSK_BENCH_GOLD_DIR");
    warehouses_ = kept != nullptr && *kept != '\0' ? std::filesystem::path(kept) : temporary_;
  }
  ~BenchFolders() {
    std::error_code ignored;
    if (!temporary_.empty()) std::filesystem::remove_all(temporary_, ignored);
  }
  BenchFolders(const BenchFolders&) = delete;
  BenchFolders& operator=(const BenchFolders&) = delete;

  const std::filesystem::path& warehouses() const { return warehouses_; }
  const std::filesystem::path& temporary() const { return temporary_; }

 private:
  std::filesystem::path temporary_;
  std::filesystem::path warehouses_;
};

const BenchFolders& bench_folders() {
  static const BenchFolders folders;
  return folders;
}

// A generated warehouse of `records` curated records of one pair, and the
// studio data folder its searches use. The error is set when it could not be
// made.
struct BenchWarehouse {
  std::filesystem::path file;
  std::filesystem::path data_home;
  std::int64_t records = 0;
  std::int64_t text_bytes = 0;
  std::string error;
};

// The text bytes of a warehouse this generator wrote with `records`
// records; none when the file is another.
std::optional<std::int64_t> reusable_warehouse(const std::filesystem::path& file, std::int64_t records) {
  std::error_code error;
  if (!std::filesystem::exists(file, error)) return std::nullopt;
  auto connection = talmosk::db::Connection::open(file, SQLITE_OPEN_READONLY);
  if (!connection) return std::nullopt;
  auto meta = connection->prepare("SELECT key, value FROM warehouse_meta WHERE key LIKE 'bench-%'");
  if (!meta) return std::nullopt;
  std::map<std::string, std::string> values;
  while (true) {
    auto row = meta->step();
    if (!row || !*row) break;
    auto key = meta->text(0);
    auto value = meta->text(1);
    if (key && value) values[*key] = *value;
  }
  if (values["bench-generator"] != kGeneratorVersion || values["bench-records"] != std::to_string(records)) {
    return std::nullopt;
  }
  return std::stoll(values["bench-text-bytes"]);
}

// Writes a warehouse of `records` records into the new file `writing`; the
// error text on failure.
std::optional<std::string> write_warehouse(const std::filesystem::path& writing, std::int64_t records,
                                           std::int64_t& text_bytes) {
  auto connection = talmosk::db::Connection::open(writing, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  if (!connection) return connection.error();
  auto made = connection->execute_batch("PRAGMA journal_mode = OFF; PRAGMA synchronous = OFF;");
  if (made) made = connection->execute_batch(kWarehouseSchema);
  if (made) made = connection->execute_batch("BEGIN");
  if (!made) return made.error();
  auto insert = connection->prepare(
      "INSERT INTO gold_sample_records (id, pair_id, kind, label, text, ref_id, row_ref, editorial_status, "
      "quality_score, created_at, updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, 'curated', ?8, "
      "'2026-01-01T00:00:00Z', ?9)");
  if (!insert) return insert.error();
  static const char* const kKinds[] = {"narration", "dialogue", "internal_monologue", "description"};
  VariedText words(7);
  text_bytes = 0;
  for (std::int64_t n = 0; n < records; ++n) {
    std::string text;
    switch (n % 10) {
      case 0: case 1: case 2: case 3: text = words.english(kRecordTextBytes); break;
      case 4: case 5: case 6: text = words.burmese(kRecordTextBytes); break;
      default: text = words.thai(kRecordTextBytes); break;
    }
    std::string label = words.english_word(static_cast<std::size_t>(n * 7919));
    label[0] = static_cast<char>(label[0] - 'a' + 'A');
    label += " " + std::to_string(n);
    text_bytes += static_cast<std::int64_t>(text.size());
    char updated[32];
    std::snprintf(updated, sizeof updated, "2026-01-01T%02d:%02d:%02dZ", static_cast<int>((n / 7) % 24),
                  static_cast<int>((n / 3) % 60), static_cast<int>(n % 60));
    auto bound = insert->bind_all("gs-" + std::to_string(n), std::string(kBenchPair), std::string(kKinds[n % 4]),
                                  label, text, "book-" + std::to_string(n % 40), "row-" + std::to_string(n),
                                  1 + n % 10, std::string(updated));
    if (!bound) return bound.error();
    if (auto inserted = insert->execute(); !inserted) return inserted.error();
    sqlite3_reset(insert->raw());
  }
  made = connection->execute_batch(kWarehouseGenresAndIndexes);
  if (made) {
    auto meta = connection->execute(
        "INSERT INTO warehouse_meta (key, value) VALUES ('bench-generator', ?1), ('bench-records', ?2), "
        "('bench-text-bytes', ?3)",
        std::string(kGeneratorVersion), std::to_string(records), std::to_string(text_bytes));
    if (!meta) return meta.error();
    made = connection->execute_batch("COMMIT");
  }
  if (!made) return made.error();
  return std::nullopt;
}

// Writes the warehouse beside `file` and renames it into place, so a cut-short
// write is never reused; the error text on failure.
std::optional<std::string> generate_warehouse(const std::filesystem::path& file, std::int64_t records,
                                              std::int64_t& text_bytes) {
  const std::filesystem::path writing = file.string() + ".writing";
  std::error_code error;
  std::filesystem::create_directories(file.parent_path(), error);
  std::filesystem::remove(writing, error);
  if (auto failed = write_warehouse(writing, records, text_bytes)) return failed;
  std::filesystem::rename(writing, file, error);
  if (error) return error.message();
  return std::nullopt;
}

const BenchWarehouse& bench_warehouse(std::int64_t records) {
  static std::map<std::int64_t, BenchWarehouse> warehouses;
  auto [found, added] = warehouses.try_emplace(records);
  BenchWarehouse& warehouse = found->second;
  if (!added) return warehouse;
  const BenchFolders& folders = bench_folders();
  if (folders.temporary().empty()) {
    warehouse.error = "could not make a temporary folder";
    return warehouse;
  }
  warehouse.records = records;
  warehouse.file = folders.warehouses() / ("gold-samples-" + std::to_string(records) + ".db");
  // Beside the warehouse: a run that leaves the build out reuses the index an
  // earlier run built.
  warehouse.data_home = folders.warehouses() / ("data-" + std::to_string(records));
  if (auto bytes = reusable_warehouse(warehouse.file, records)) {
    warehouse.text_bytes = *bytes;
  } else if (auto error = generate_warehouse(warehouse.file, records, warehouse.text_bytes)) {
    warehouse.error = *error;
  }
  malloc_trim(0);  // the generator's memory is not the studio's
  return warehouse;
}

// The warehouse for the searches that follow, or none (the benchmark skipped
// with the error).
const BenchWarehouse* use_warehouse(benchmark::State& state) {
  const BenchWarehouse& warehouse = bench_warehouse(state.range(0));
  if (!warehouse.error.empty()) {
    state.SkipWithError(warehouse.error.c_str());
    return nullptr;
  }
  ::setenv("GOLD_SAMPLE_DB_PATH", warehouse.file.c_str(), 1);
  ::setenv("XDG_DATA_HOME", warehouse.data_home.c_str(), 1);
  return &warehouse;
}

std::filesystem::path cache_folder(const BenchWarehouse& warehouse) {
  return warehouse.data_home / "TalMoskStudio" / "gold-order-cache";
}

// The pair's text index file, once built.
std::optional<std::filesystem::path> index_file(const BenchWarehouse& warehouse) {
  std::error_code error;
  for (std::filesystem::directory_iterator entry(cache_folder(warehouse), error), end; !error && entry != end;
       entry.increment(error)) {
    if (entry->path().filename().string().ends_with(".text-index.db")) return entry->path();
  }
  return std::nullopt;
}

double mib(double bytes) { return bytes / (1024.0 * 1024.0); }

// The process's processor time so far, every thread's, in milliseconds.
double process_cpu_ms() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  const auto ms = [](const timeval& time) { return static_cast<double>(time.tv_sec) * 1e3 + time.tv_usec / 1e3; };
  return ms(usage.ru_utime) + ms(usage.ru_stime);
}

double milliseconds_of(const std::function<void()>& run) {
  const auto start = std::chrono::steady_clock::now();
  run();
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// The search request the Style Bible screen sends (the query left out when
// blank).
talmosk::core::Result<Json> gold_search(const std::string& query, const Json& more = Json::object()) {
  Json request{{"pairId", kBenchPair}, {"limit", 20}};
  if (!query.empty()) request["query"] = query;
  for (const auto& [key, value] : more.items()) request[key] = value;
  return talmosk::db::dispatch_gold_sample_host_method("host_gold_sample_search", request);
}

// The floor beside a search's figure: the first page without a query, from
// the kept order, the mean of ten.
double floor_ms() {
  double total = 0;
  for (int n = 0; n < 10; ++n) total += milliseconds_of([] { benchmark::DoNotOptimize(gold_search("")); });
  return total / 10;
}

// The pair's order and text index of the warehouse's present state at hand,
// as after the build; false (the benchmark skipped) when a search fails
// otherwise than by being prepared.
bool ready_index(benchmark::State& state) {
  for (int round = 0; round < 2; ++round) {
    auto search = gold_search(kRareQuery);
    if (!search && search.error() != talmosk::db::kGoldSearchPreparing) {
      state.SkipWithError(search.error().c_str());
      return false;
    }
    talmosk::db::wait_for_gold_order_reads();
    talmosk::db::wait_for_gold_text_index_builds();
  }
  return true;
}

// ---- the text index at 30,000 and 300,000 records ----

// The build of the pair's text index as the first search with a query starts
// it, after the page opened without one (which has the order read): the
// build's time (manual time), and over the resident memory before the first
// search of the pair (after the warehouse was written: the idle figure), the
// peak while the order was read and the index built and what stays once built
// (the order kept, 20 to 40 bytes a record, included). indexMB and
// indexPerText: the index file, and its size over the texts' bytes.
void BM_GoldTextIndexBuild(benchmark::State& state) {
  const BenchWarehouse* warehouse = use_warehouse(state);
  if (warehouse == nullptr) return;
  std::error_code ignored;
  std::filesystem::remove_all(warehouse->data_home, ignored);
  talmosk::db::forget_kept_gold_orders();
  malloc_trim(0);
  const std::size_t idle_kib = ::bench::status_kib("VmRSS");
  ::bench::reset_peak();
  for (auto _ : state) {
    if (auto opened = gold_search(""); !opened) {
      state.SkipWithError(opened.error().c_str());
      return;
    }
    talmosk::db::wait_for_gold_order_reads();
    const double build_ms = milliseconds_of([&] {
      auto first = gold_search(kRareQuery);
      if (first || first.error() != talmosk::db::kGoldSearchPreparing) {
        state.SkipWithError("the first search with a query was not told that the search is being prepared");
      }
      talmosk::db::wait_for_gold_text_index_builds();
    });
    state.SetIterationTime(build_ms / 1000.0);
  }
  const std::size_t peak_kib = ::bench::status_kib("VmHWM");
  const std::size_t held_kib = ::bench::status_kib("VmRSS");
  const auto file = index_file(*warehouse);
  if (!file) {
    state.SkipWithError("no text index was built");
    return;
  }
  const auto index_bytes = static_cast<double>(std::filesystem::file_size(*file, ignored));
  state.counters["records"] = static_cast<double>(warehouse->records);
  state.counters["textMB"] = mib(static_cast<double>(warehouse->text_bytes));
  state.counters["indexMB"] = mib(index_bytes);
  state.counters["indexPerText"] = index_bytes / static_cast<double>(warehouse->text_bytes);
  state.counters["peakRssDeltaMB"] = static_cast<double>(peak_kib - std::min(peak_kib, idle_kib)) / 1024.0;
  state.counters["heldRssDeltaMB"] =
      (static_cast<double>(held_kib) - static_cast<double>(idle_kib)) / 1024.0;
}
BENCHMARK(BM_GoldTextIndexBuild)->Arg(30'000)->Arg(300'000)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

// The first search with a query after a restart (the order from its file,
// the index opened from its file): a query records hold, and one no record
// holds. Five restarts; rows: the page's rows; cpuMs: the processor time of
// the search, every thread's (the machine's load stretches the time more).
void run_first_query_after_restart(benchmark::State& state, const std::string& query) {
  if (use_warehouse(state) == nullptr || !ready_index(state)) return;
  double rows = 0;
  double cpu_ms = 0;
  for (auto _ : state) {
    state.PauseTiming();
    talmosk::db::forget_kept_gold_orders();  // a restart: nothing is kept in memory
    const double cpu_before = process_cpu_ms();
    state.ResumeTiming();
    auto page = gold_search(query);
    if (!page) {
      state.SkipWithError(page.error().c_str());
      return;
    }
    cpu_ms += process_cpu_ms() - cpu_before;
    rows = static_cast<double>(page->at("rows").size());
  }
  state.counters["rows"] = rows;
  state.counters["cpuMs"] = cpu_ms / static_cast<double>(state.iterations());
  state.counters["floorMs"] = floor_ms();
}

void BM_GoldFirstQueryAfterRestart(benchmark::State& state) { run_first_query_after_restart(state, held_query()); }
BENCHMARK(BM_GoldFirstQueryAfterRestart)->Arg(30'000)->Arg(300'000)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_GoldFirstNoMatchQueryAfterRestart(benchmark::State& state) {
  run_first_query_after_restart(state, kRareQuery);
}
BENCHMARK(BM_GoldFirstNoMatchQueryAfterRestart)->Arg(30'000)->Arg(300'000)->Unit(benchmark::kMillisecond)->Iterations(5);

// A query no record holds whose every sequence many records hold: every
// record the index names for it is tested, by as many threads as the machine
// has (up to eight). candidates: how many records hold all its sequences;
// cpuMs: the processor time of a search, every thread's.
void BM_GoldNoMatchQueryOfCommonSequences(benchmark::State& state) {
  const BenchWarehouse* warehouse = use_warehouse(state);
  if (warehouse == nullptr || !ready_index(state)) return;
  const double cpu_before = process_cpu_ms();
  for (auto _ : state) {
    auto page = gold_search(kCommonNoMatchQuery);
    if (!page || !page->at("rows").empty()) {
      state.SkipWithError(page ? "a record holds the query" : page.error().c_str());
      return;
    }
  }
  state.counters["cpuMs"] = (process_cpu_ms() - cpu_before) / static_cast<double>(state.iterations());
  state.counters["floorMs"] = floor_ms();
  auto store = talmosk::db::open_gold_sample_store();
  talmosk::db::GoldFileStamp stamp;
  auto order = store ? talmosk::db::kept_gold_search_order(*store, kBenchPair, &stamp)
                     : talmosk::core::Result<std::shared_ptr<const talmosk::db::GoldSearchOrder>>(
                           talmosk::core::fail(store.error()));
  if (!order || !*order) return;
  auto index = talmosk::db::kept_gold_text_index(*store, kBenchPair, *order, stamp);
  if (!index) return;
  auto candidates = talmosk::db::gold_text_index_candidates(*index, kCommonNoMatchQuery, 0);
  double count = 0;
  while (candidates) {
    auto next = candidates->next();
    if (!next || !*next) break;
    ++count;
  }
  state.counters["candidates"] = count;
}
BENCHMARK(BM_GoldNoMatchQueryOfCommonSequences)->Arg(30'000)->Arg(300'000)->Unit(benchmark::kMillisecond)->Iterations(5);

// The first search with a query while the index file is damaged (bytes that
// are no database): it answers that the search is being prepared, without
// reading the file. The rebuild it starts is held off here, as when another
// studio process builds the index, and the whole file is put back after.
void BM_GoldQueryWithADamagedIndex(benchmark::State& state) {
  const BenchWarehouse* warehouse = use_warehouse(state);
  if (warehouse == nullptr || !ready_index(state)) return;
  const auto file = index_file(*warehouse);
  if (!file) {
    state.SkipWithError("no text index was built");
    return;
  }
  const std::filesystem::path whole = file->string() + ".whole";
  std::filesystem::rename(*file, whole);
  {
    std::ofstream damaged(*file, std::ios::binary);
    damaged << std::string(4 << 20, 'x');
  }
  auto held_off = talmosk::db::GoldCacheTemporary::create(file->string() + ".building");
  for (auto _ : state) {
    auto page = gold_search(kRareQuery);
    if (page || page.error() != talmosk::db::kGoldSearchPreparing) {
      state.SkipWithError("a search with a damaged index was not told that the search is being prepared");
      break;
    }
  }
  talmosk::db::wait_for_gold_text_index_builds();
  std::filesystem::rename(whole, *file);
  state.counters["floorMs"] = floor_ms();
}
BENCHMARK(BM_GoldQueryWithADamagedIndex)->Arg(30'000)->Arg(300'000)->Unit(benchmark::kMillisecond)->Iterations(5);

// ---- pages without the index, at 300,000 records ----

// The pair's order read from the warehouse now, as the background read after
// the first search of a new state does.
void BM_GoldOrderRead(benchmark::State& state) {
  if (use_warehouse(state) == nullptr) return;
  auto store = talmosk::db::open_gold_sample_store();
  if (!store) {
    state.SkipWithError(store.error().c_str());
    return;
  }
  for (auto _ : state) {
    auto order = talmosk::db::read_gold_search_order(*store, kBenchPair);
    if (!order) {
      state.SkipWithError(order.error().c_str());
      return;
    }
    benchmark::DoNotOptimize(order);
  }
}
BENCHMARK(BM_GoldOrderRead)->Arg(300'000)->Unit(benchmark::kMillisecond)->Iterations(1);

// The first page of a new warehouse state, before its order is at hand:
// ordered by SQLite; without a query, and narrowed by genre and query.
void run_page_of_a_new_state(benchmark::State& state, const talmosk::db::GoldSampleSearchFilter& filter) {
  if (use_warehouse(state) == nullptr) return;
  auto store = talmosk::db::open_gold_sample_store();
  if (!store) {
    state.SkipWithError(store.error().c_str());
    return;
  }
  for (auto _ : state) {
    auto page = talmosk::db::page_curated_gold_samples_in_sql(*store, filter, std::nullopt, 21);
    if (!page) {
      state.SkipWithError(page.error().c_str());
      return;
    }
    benchmark::DoNotOptimize(page);
  }
}

void BM_GoldFirstPageOfANewState(benchmark::State& state) {
  run_page_of_a_new_state(state, {kBenchPair, "", "", ""});
}
BENCHMARK(BM_GoldFirstPageOfANewState)->Arg(300'000)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_GoldGenreAndQueryPageOfANewState(benchmark::State& state) {
  run_page_of_a_new_state(state, {kBenchPair, "romance", "", held_query()});
}
BENCHMARK(BM_GoldGenreAndQueryPageOfANewState)->Arg(300'000)->Unit(benchmark::kMillisecond)->Iterations(1);

// Pages with the order and the index kept: the first page (the floor of the
// others), a page deep behind a cursor, and a page narrowed by genre and
// query.
void run_kept_page(benchmark::State& state, const std::string& query, const Json& more) {
  if (use_warehouse(state) == nullptr || !ready_index(state)) return;
  for (auto _ : state) {
    auto page = gold_search(query, more);
    if (!page) {
      state.SkipWithError(page.error().c_str());
      return;
    }
    benchmark::DoNotOptimize(page);
  }
}

void BM_GoldFirstPage(benchmark::State& state) { run_kept_page(state, "", Json::object()); }
BENCHMARK(BM_GoldFirstPage)->Arg(300'000)->Unit(benchmark::kMillisecond);

// Behind a cursor in the middle of the second-best quality tier.
void BM_GoldDeepPage(benchmark::State& state) {
  run_kept_page(state, "", Json{{"cursor", "gs-150008"}, {"limit", 50}});
}
BENCHMARK(BM_GoldDeepPage)->Arg(300'000)->Unit(benchmark::kMillisecond);

void BM_GoldGenreAndQueryPage(benchmark::State& state) {
  run_kept_page(state, held_query(), Json{{"genreId", "romance"}});
}
BENCHMARK(BM_GoldGenreAndQueryPage)->Arg(300'000)->Unit(benchmark::kMillisecond);

}  // namespace bench_gold_samples
