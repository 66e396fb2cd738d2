// Gold-sample warehouses for tests: a SQLite file with the warehouse's
// version-1 tables and the records a test asks for, written the way the
// curators' tooling would (the studio itself never writes one).
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace talmosk::testing {

struct GoldFixtureRecord {
  std::string id;
  std::string pair_id = "en-mm-literary";
  std::vector<std::string> genre_ids;
  std::string kind = "narration";
  std::string label = "Sample";
  std::string text;
  std::optional<std::string> source_text;
  std::string ref_id = "ref";
  std::string row_ref = "row";
  std::string license_note = "";
  std::string editorial_status = "curated";
  std::int64_t quality_score = 5;
  std::string created_at = "2026-01-01T00:00:00Z";
  std::string updated_at = "2026-01-01T00:00:00Z";
};

// One curated narration record with `id` and `text`, then `adjust` applied.
GoldFixtureRecord gold_fixture_record(std::string id, std::string text,
                                      const std::function<void(GoldFixtureRecord&)>& adjust = {});

// `count` curated narration records of `pair_id` with ids "<prefix>-0000",
// "<prefix>-0001", ...: distinct texts, quality scores cycling 9 down to 1,
// distinct updatedAt times, and the genre "romance" on every third record.
std::vector<GoldFixtureRecord> generate_gold_fixture_records(std::size_t count,
                                                             const std::string& pair_id = "en-mm-literary",
                                                             const std::string& prefix = "gs");

// Creates the warehouse file at `path` (parent folders too) with the schema
// and `records`; `schema_value` replaces the 'schema' row's value when given.
// Fails the current test on any database error.
void write_gold_sample_warehouse(const std::filesystem::path& path, const std::vector<GoldFixtureRecord>& records,
                                 const std::optional<std::string>& schema_value = std::nullopt);

}  // namespace talmosk::testing
