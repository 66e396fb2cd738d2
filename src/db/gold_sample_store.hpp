// The gold-sample warehouse: a SQLite database of curated translation
// examples (`gold-samples.db`) that the studio finds, opens and reads, but
// never creates and never writes records into.
//
// Where the file is, worked out afresh at every open (first rule that holds):
//  1. GOLD_SAMPLE_DB_PATH, trimmed, names the database file;
//  2. TAL_MOSK_GSW_WAREHOUSE_DIR, trimmed, names the warehouse folder; its
//     `warehouse.json` member `store` (a string) is joined to the folder, else
//     the file is `gold-samples.db` in the folder; a manifest that exists but
//     cannot be read or parsed fails the open with that error's text;
//  3. `<local data>/TalMoskStudio/gold-samples.db`, with "." standing in for
//     the local data folder when the platform knows none.
// A variable that is unset, not UTF-8 or blank counts as absent.
//
// Opening never creates or writes anything: the connection is read-only, so a
// file removed between the existence check and the open is an open error, not
// a new empty database, and a warehouse the user may only read still answers.
// A file without the record tables (an empty file, say) reads as an empty
// warehouse. GOLD_SAMPLE_DB_KEY (encrypted warehouses) is refused; its value
// is only tested for blankness and never kept, shown or logged.
//
// Ownership: a GoldSampleStore belongs to the one call that opened it and
// closes its connection when it ends; no connection outlives its call (the
// search order does: gold_sample_order.hpp).
// Thread-safety: a store stays on the thread that opened it; separate calls
// on separate threads each open their own connection (SQLite's locking and a
// 5000 ms busy wait coordinate them with the curators' tooling).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "core/result.hpp"
#include "db/sqlite.hpp"

namespace talmosk::db {

inline constexpr std::string_view kGoldSampleDbPathEnv = "GOLD_SAMPLE_DB_PATH";
inline constexpr std::string_view kGoldSampleWarehouseDirEnv = "TAL_MOSK_GSW_WAREHOUSE_DIR";
inline constexpr std::string_view kGoldSampleDbKeyEnv = "GOLD_SAMPLE_DB_KEY";
inline constexpr std::string_view kGoldSampleKeyRefusal =
    "GOLD_SAMPLE_DB_KEY is set but this build was compiled without the gsw-sqlcipher feature";

// One warehouse record as the studio reads it.
struct GoldSampleRecord {
  std::string id;
  std::string pair_id;
  std::vector<std::string> genre_ids;  // ascending
  std::string kind;
  std::string label;
  std::string text;
  std::optional<std::string> source_text;
  std::string ref_id;
  std::string row_ref;
  std::string license_note;
  std::string editorial_status;
  std::int64_t quality_score = 0;
  std::string created_at;
  std::string updated_at;
  bool operator==(const GoldSampleRecord&) const = default;
};

// The record's JSON form: id, pairId, genreIds, kind, label, text,
// sourceText (null when absent), refId, rowRef, licenseNote,
// editorialStatus, qualityScore, createdAt, updatedAt.
core::Json gold_sample_record_json(const GoldSampleRecord& record);

// The members a record and a search row share: id, pairId, genreIds, kind,
// label, refId, qualityScore.
core::Json gold_sample_heading_json(const GoldSampleRecord& record);

// The opened warehouse: its file and one connection.
struct GoldSampleStore {
  std::filesystem::path path;
  Connection connection;
};

// The trimmed value of an environment variable, when it is set, UTF-8 and not
// blank.
std::optional<std::string> gold_sample_env_value(std::string_view name);

// The database file by the rules above; fails only on a manifest that exists
// but cannot be read or parsed.
core::Result<std::filesystem::path> resolve_gold_sample_db_path();

// A read-only connection on the warehouse file at `path` (so a missing file
// is an open error and nothing is created), URI names off, with the 5000 ms
// busy wait.
core::Result<Connection> open_gold_sample_connection(const std::filesystem::path& path);

// Opens the warehouse: "Gold sample warehouse database not found at <path>"
// when nothing is there, the library's text when it cannot be opened, the key
// refusal, or the error of reading its table list.
core::Result<GoldSampleStore> open_gold_sample_store();

// Opens the warehouse file at `path` as above, without the existence check
// (a missing file is the library's open error).
core::Result<GoldSampleStore> open_gold_sample_store_at(const std::filesystem::path& path);

// The record with `id` (already trimmed) and its genres; none when no record
// has that id or it is not curated.
core::Result<std::optional<GoldSampleRecord>> get_gold_sample_record(GoldSampleStore& store, std::string_view id);

// The curated records (of `pair_id` when given), in the database's order,
// each with its genres: two queries however many records there are.
core::Result<std::vector<GoldSampleRecord>> list_curated_gold_samples(GoldSampleStore& store,
                                                                      std::optional<std::string_view> pair_id);

// What a search page asks for: curated records of `pair_id` carrying
// `genre_id`, of `kind`, whose lower-cased label and text hold `query` (each
// of the three only when not empty; `query` already trimmed and lower-cased
// with core::to_lower_full).
struct GoldSampleSearchFilter {
  std::string pair_id;
  std::string genre_id;
  std::string kind;
  std::string query;
};

struct GoldSearchOrder;  // gold_sample_order.hpp
struct GoldTextIndex;    // gold_sample_text_index.hpp

// The text a search's query is looked for in: the lower-cased label, a space
// and the lower-cased text.
std::string gold_sample_haystack(std::string_view label, std::string_view text);

// Whether gold_sample_haystack(label, text) holds `query` (already
// lower-cased): the query filter, which lower-cases a text without case (or
// with ASCII letters only) without the full mapping's round trip.
bool gold_sample_haystack_holds(std::string_view label, std::string_view text, std::string_view query);

// A search with a query whose page is not found among this many records,
// before the pair's text index of the warehouse's present state is at hand,
// answers that the search is being prepared instead of testing every text.
inline constexpr std::size_t kGoldQueryTestsBeforeIndex = 500;
inline constexpr std::string_view kGoldSearchPreparing =
    "The sample search is being prepared for this warehouse. Try again in a moment.";

// Up to `count` records matching `filter`, each with its genres, in search
// order: higher quality first, then the later updatedAt, then the
// warehouse's row order. With `after_id`, the page starts just past that
// record, and is empty when no matching record has that id. The page walks
// the pair's kept order when it is at hand for the warehouse's present state
// (gold_sample_order.hpp), reading only the records it walks past; otherwise
// SQLite orders the page through the quality index, reading the records of
// the quality tiers the page reaches, while the order is read in the
// background. With a query, the page tests only the records the pair's text
// index names (gold_sample_text_index.hpp) once it is at hand, reading each
// one's label and text, on threads of their own past the first ones; before
// that, or while its file proves damaged, the search fails with
// kGoldSearchPreparing when its page is not found among
// kGoldQueryTestsBeforeIndex records, and the index is built in the
// background (or, while a failed build holds the next one off, with
// gold_search_unprepared_text of the failure's reason). All give the same rows in the same order; memory stays with the
// page and the kept order however large the pair (the index is read from its
// file as a query needs it).
core::Result<std::vector<GoldSampleRecord>> page_curated_gold_samples(GoldSampleStore& store,
                                                                      const GoldSampleSearchFilter& filter,
                                                                      const std::optional<std::string>& after_id,
                                                                      std::size_t count);

// The same page from a given kept order (with its text index), and ordered
// by SQLite alone; none of them limits the records tested.
core::Result<std::vector<GoldSampleRecord>> page_curated_gold_samples_in_order(
    GoldSampleStore& store, const GoldSearchOrder& order, const GoldSampleSearchFilter& filter,
    const std::optional<std::string>& after_id, std::size_t count);
core::Result<std::vector<GoldSampleRecord>> page_curated_gold_samples_indexed(
    GoldSampleStore& store, const GoldSearchOrder& order, GoldTextIndex& index, const GoldSampleSearchFilter& filter,
    const std::optional<std::string>& after_id, std::size_t count);
core::Result<std::vector<GoldSampleRecord>> page_curated_gold_samples_in_sql(GoldSampleStore& store,
                                                                             const GoldSampleSearchFilter& filter,
                                                                             const std::optional<std::string>& after_id,
                                                                             std::size_t count);

// The text of a column of the current row as SQLite holds it (empty for
// NULL); valid until the statement steps or is reset.
std::string_view gold_column_text(sqlite3_stmt* statement, int column);

// A read transaction on a warehouse connection while it lives, so that a
// run of reads takes the file's lock once rather than once a read (and sees
// one state of the file). A writer of the warehouse waits for it, as for any
// reader.
class GoldReadTransaction {
 public:
  explicit GoldReadTransaction(Connection& connection);
  ~GoldReadTransaction();
  GoldReadTransaction(const GoldReadTransaction&) = delete;
  GoldReadTransaction& operator=(const GoldReadTransaction&) = delete;

 private:
  Connection& connection_;
  bool open_ = false;
};

// One row of the record query (columns id ... updated_at by position), with
// an empty genre list; a NULL outside source_text or a wrong type fails.
core::Result<GoldSampleRecord> read_gold_sample_row(const Statement& row);

// The `version` string of `<folder>/warehouse.json`; none without a folder or
// when the file is missing, unreadable, not JSON or has no string version.
std::optional<std::string> read_warehouse_manifest_version(const std::optional<std::filesystem::path>& folder);

// The 'schema' row of warehouse_meta as a signed decimal integer; 1 when the
// row is missing, the query fails or the value is not such an integer.
std::int64_t read_gold_sample_schema_version(GoldSampleStore& store);

}  // namespace talmosk::db
