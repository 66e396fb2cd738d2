#include "db/gold_sample_store.hpp"

#include <algorithm>
#include <cstring>
#include <deque>
#include <exception>
#include <map>
#include <memory>
#include <thread>
#include <system_error>

#include "core/decimal_text.hpp"
#include "core/env.hpp"
#include "core/files.hpp"
#include "core/unicode.hpp"
#include "db/gold_sample_order.hpp"
#include "db/gold_sample_text_index.hpp"
#include "platform/known_folders.hpp"

namespace talmosk::db {

using core::Json;

namespace {

constexpr std::string_view kGoldManifestName = "warehouse.json";
constexpr std::string_view kGoldDefaultStoreName = "gold-samples.db";
constexpr int kGoldBusyWaitMs = 5000;

// Read-only: the studio never writes the warehouse, so concurrent calls never
// wait on each other's write locks, a warehouse the user may only read still
// answers, and a file removed between the existence check and the open is an
// open error, never a new empty database. URI parsing stays off so the
// configured path is always a file name.
constexpr int kGoldOpenFlags = SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX;

// The record tables of the version-1 warehouse. A file that lacks them (an
// empty file, say) reads as an empty warehouse: empty stand-ins go into the
// connection's own temporary schema, and the file is left as it is.
constexpr std::string_view kGoldRecordsTable = "gold_sample_records";
constexpr std::string_view kGoldGenresTable = "gold_sample_genres";
constexpr std::string_view kGoldRecordsStandIn = R"sql(
CREATE TEMP TABLE gold_sample_records (
  id TEXT PRIMARY KEY,
  pair_id TEXT NOT NULL,
  kind TEXT NOT NULL,
  label TEXT NOT NULL,
  text TEXT NOT NULL,
  source_text TEXT,
  ref_id TEXT NOT NULL,
  row_ref TEXT NOT NULL,
  license_note TEXT NOT NULL DEFAULT '',
  editorial_status TEXT NOT NULL DEFAULT 'candidate',
  quality_score INTEGER NOT NULL DEFAULT 5,
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL
);
)sql";
constexpr std::string_view kGoldGenresStandIn = R"sql(
CREATE TEMP TABLE gold_sample_genres (
  record_id TEXT NOT NULL,
  genre_id TEXT NOT NULL,
  PRIMARY KEY (record_id, genre_id)
);
)sql";

// The SQL function the search's query filter calls: whether the lower-cased
// label, a space and the lower-cased text hold the (already lower-cased)
// query. Lower-casing is the full Unicode mapping, which SQLite's own lower()
// does not do.
constexpr std::string_view kGoldHaystackFunction = "tal_gold_haystack_has";

constexpr std::string_view kGoldRecordColumns =
    "SELECT id, pair_id, kind, label, text, source_text, ref_id, row_ref, license_note, editorial_status, "
    "quality_score, created_at, updated_at FROM gold_sample_records";

bool gold_path_exists(const std::filesystem::path& path) {
  std::error_code error;
  return std::filesystem::exists(path, error);
}

// The warehouse folder's manifest, parsed; none when the folder has none.
core::Result<std::optional<Json>> read_gold_manifest(const std::filesystem::path& folder) {
  const std::filesystem::path manifest = folder / kGoldManifestName;
  if (!gold_path_exists(manifest)) return std::optional<Json>();
  auto text = core::read_utf8_file(manifest);
  if (!text) return core::fail(text.error());
  auto document = core::parse_json(*text);
  if (!document) return core::fail(document.error());
  return std::optional<Json>(std::move(*document));
}

// The database file named by the warehouse folder's manifest.
core::Result<std::filesystem::path> gold_store_in_folder(const std::filesystem::path& folder) {
  auto manifest = read_gold_manifest(folder);
  if (!manifest) return core::fail(manifest.error());
  if (*manifest) {
    if (auto store = core::string_at(**manifest, "store")) return folder / *store;
  }
  return folder / kGoldDefaultStoreName;
}

// A record's genre list read separately; ascending.
core::Result<std::vector<std::string>> read_gold_record_genres(Connection& connection, std::string_view id) {
  auto statement = connection.prepare("SELECT genre_id FROM gold_sample_genres WHERE record_id = ?1 ORDER BY genre_id");
  if (!statement) return core::fail(statement.error());
  if (auto bound = statement->bind(1, id); !bound) return core::fail(bound.error());
  std::vector<std::string> genres;
  while (true) {
    auto row = statement->step();
    if (!row) return core::fail(row.error());
    if (!*row) break;
    auto genre = statement->text(0);
    if (!genre) return core::fail(genre.error());
    genres.push_back(std::move(*genre));
  }
  return genres;
}

// Every row of a record query, each with an empty genre list.
core::Result<std::vector<GoldSampleRecord>> read_gold_sample_rows(Statement& statement) {
  std::vector<GoldSampleRecord> records;
  while (true) {
    auto row = statement.step();
    if (!row) return core::fail(row.error());
    if (!*row) break;
    auto record = read_gold_sample_row(statement);
    if (!record) return core::fail(record.error());
    records.push_back(std::move(*record));
  }
  return records;
}

core::Result<bool> gold_table_exists(Connection& connection, std::string_view name) {
  auto statement = connection.prepare("SELECT 1 FROM main.sqlite_master WHERE type = 'table' AND name = ?1");
  if (!statement) return core::fail(statement.error());
  if (auto bound = statement->bind(1, name); !bound) return core::fail(bound.error());
  return statement->step();
}

// Empty temporary stand-ins for the record tables the file lacks; nothing is
// written to the file.
core::Result<void> stand_in_missing_gold_tables(Connection& connection) {
  const std::pair<std::string_view, std::string_view> tables[] = {{kGoldRecordsTable, kGoldRecordsStandIn},
                                                                  {kGoldGenresTable, kGoldGenresStandIn}};
  for (const auto& [name, stand_in] : tables) {
    auto exists = gold_table_exists(connection, name);
    if (!exists) return core::fail(exists.error());
    if (*exists) continue;
    if (auto created = connection.execute_batch(stand_in); !created) return core::fail(created.error());
  }
  return {};
}

// Which code points of the Basic Multilingual Plane lower-case to
// themselves: most of any text, and every letter of the scripts without case
// (Burmese, Thai). Worked out once from the full lower-casing itself, one
// code point at a time; the only mapping that depends on its neighbours
// (final sigma) is of a code point that changes anyway.
class GoldCaselessCodePoints {
 public:
  GoldCaselessCodePoints() : caseless_(0x10000, false) {
    for (char32_t code_point = 0; code_point < 0x10000; ++code_point) {
      if (code_point >= 0xD800 && code_point <= 0xDFFF) continue;  // surrogates are never well-formed
      const std::string text = core::from_code_points(std::u32string_view(&code_point, 1));
      caseless_[code_point] = core::to_lower_full(text) == text;
    }
  }
  bool holds(char32_t code_point) const { return code_point < caseless_.size() && caseless_[code_point]; }

 private:
  std::vector<bool> caseless_;
};

const GoldCaselessCodePoints& gold_caseless_code_points() {
  static const GoldCaselessCodePoints table;
  return table;
}

// Lower-cases, in place, the bytes of `text` whose full lower case is the
// text with its ASCII letters lowered: false (and `text` partly changed)
// when it holds a code point that lower-cases otherwise, one past the Basic
// Multilingual Plane, or bytes that are not well-formed UTF-8 (which the full
// lower-casing replaces).
bool lower_caseless_text(char* text, std::size_t size) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
  constexpr std::uint64_t kHighBits = 0x8080808080808080ULL;
  const GoldCaselessCodePoints& caseless = gold_caseless_code_points();
  std::size_t at = 0;
  while (at < size) {
    // Eight ASCII bytes at a time: 0x20 added to each of A to Z.
    while (at + 8 <= size) {
      std::uint64_t block = 0;
      std::memcpy(&block, text + at, 8);
      if ((block & kHighBits) != 0) break;
      const std::uint64_t from_a = block + kOnes * (0x80 - 'A');
      const std::uint64_t past_z = block + kOnes * (0x80 - 'Z' - 1);
      block |= ((from_a & ~past_z) & kHighBits) >> 2;
      std::memcpy(text + at, &block, 8);
      at += 8;
    }
    if (at >= size) break;
    const auto lead = static_cast<unsigned char>(text[at]);
    if (lead < 0x80) {
      text[at] = core::to_lower_ascii(text[at]);
      ++at;
      continue;
    }
    char32_t code_point = 0;
    if (lead >= 0xC2 && lead <= 0xDF && at + 2 <= size) {
      const auto next = static_cast<unsigned char>(text[at + 1]);
      if ((next & 0xC0) != 0x80) return false;
      code_point = (char32_t{lead} & 0x1F) << 6 | (next & 0x3F);
      at += 2;
    } else if (lead >= 0xE0 && lead <= 0xEF && at + 3 <= size) {
      const auto second = static_cast<unsigned char>(text[at + 1]);
      const auto third = static_cast<unsigned char>(text[at + 2]);
      const unsigned char low = lead == 0xE0 ? 0xA0 : 0x80;
      const unsigned char high = lead == 0xED ? 0x9F : 0xBF;
      if (second < low || second > high || (third & 0xC0) != 0x80) return false;
      code_point = (char32_t{lead} & 0x0F) << 12 | (char32_t{second} & 0x3F) << 6 | (third & 0x3F);
      at += 3;
    } else {
      return false;
    }
    if (!caseless.holds(code_point)) return false;
  }
  return true;
}

}  // namespace

std::string_view gold_column_text(sqlite3_stmt* statement, int column) {
  const unsigned char* text = sqlite3_column_text(statement, column);
  if (text == nullptr) return {};
  return {reinterpret_cast<const char*>(text), static_cast<std::size_t>(sqlite3_column_bytes(statement, column))};
}

GoldReadTransaction::GoldReadTransaction(Connection& connection) : connection_(connection) {
  open_ = static_cast<bool>(connection_.execute_batch("BEGIN"));
}

GoldReadTransaction::~GoldReadTransaction() {
  if (open_) (void)connection_.execute_batch("COMMIT");
}

namespace {

std::string_view gold_sql_text(sqlite3_value* value) {
  const unsigned char* text = sqlite3_value_text(value);
  if (text == nullptr) return {};
  return {reinterpret_cast<const char*>(text), static_cast<std::size_t>(sqlite3_value_bytes(value))};
}

// How many more texts the query filter may test on this thread, while a
// search before the text index limits them (a store stays on its thread).
struct GoldQueryTests {
  bool limited = false;
  std::size_t left = 0;
  bool ran_out = false;
};
thread_local GoldQueryTests gold_query_tests;

// Limits the texts the query filter tests on this thread while it lives.
class GoldQueryTestLimit {
 public:
  explicit GoldQueryTestLimit(std::size_t tests) { gold_query_tests = {true, tests, false}; }
  ~GoldQueryTestLimit() { gold_query_tests = {}; }
  GoldQueryTestLimit(const GoldQueryTestLimit&) = delete;
  GoldQueryTestLimit& operator=(const GoldQueryTestLimit&) = delete;
  bool ran_out() const { return gold_query_tests.ran_out; }
};

// Called by SQLite, so nothing may be thrown out of it. A test past the
// limit fails the statement.
void gold_haystack_has(sqlite3_context* context, int, sqlite3_value** values) noexcept {
  try {
    if (gold_query_tests.limited) {
      if (gold_query_tests.left == 0) {
        gold_query_tests.ran_out = true;
        sqlite3_result_error(context, kGoldSearchPreparing.data(), static_cast<int>(kGoldSearchPreparing.size()));
        return;
      }
      --gold_query_tests.left;
    }
    const bool holds = gold_sample_haystack_holds(gold_sql_text(values[0]), gold_sql_text(values[1]),
                                                  gold_sql_text(values[2]));
    sqlite3_result_int(context, holds ? 1 : 0);
  } catch (const std::exception&) {
    sqlite3_result_error_nomem(context);
  }
}

core::Result<void> register_gold_functions(Connection& connection) {
  const int registered = sqlite3_create_function_v2(connection.raw(), kGoldHaystackFunction.data(), 3,
                                                    SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr, gold_haystack_has,
                                                    nullptr, nullptr, nullptr);
  if (registered != SQLITE_OK) return core::fail(connection.last_error());
  return {};
}

// The search's filter, with ?1 the pair and ?2 to ?4 the genre, kind and
// query when they are asked for. The unary plus keeps SQLite from reaching
// the rows through the pair or kind index: every statement that carries the
// filter finds its rows by id, by row, or in search order through the
// quality index, which lets an ordered page stop after the quality tiers it
// needs instead of sorting the whole pair.
std::string gold_search_conditions(const GoldSampleSearchFilter& filter) {
  std::string sql = " WHERE +editorial_status = 'curated' AND +pair_id = ?1";
  if (!filter.genre_id.empty()) {
    sql += " AND EXISTS (SELECT 1 FROM gold_sample_genres AS g WHERE g.record_id = gold_sample_records.id "
           "AND g.genre_id = ?2)";
  }
  if (!filter.kind.empty()) sql += " AND +kind = ?3";
  if (!filter.query.empty()) sql += " AND " + std::string(kGoldHaystackFunction) + "(label, text, ?4)";
  return sql;
}

core::Result<void> bind_gold_search_filter(Statement& statement, const GoldSampleSearchFilter& filter) {
  if (auto bound = statement.bind(1, filter.pair_id); !bound) return bound;
  if (!filter.genre_id.empty()) {
    if (auto bound = statement.bind(2, filter.genre_id); !bound) return bound;
  }
  if (!filter.kind.empty()) {
    if (auto bound = statement.bind(3, filter.kind); !bound) return bound;
  }
  if (!filter.query.empty()) {
    if (auto bound = statement.bind(4, filter.query); !bound) return bound;
  }
  return {};
}

// Where a matching record stands in the search order.
core::Result<std::optional<GoldOrderEntry>> gold_search_position(Connection& connection,
                                                                 const GoldSampleSearchFilter& filter,
                                                                 std::string_view id) {
  auto statement = connection.prepare("SELECT quality_score, updated_at, rowid FROM gold_sample_records" +
                                      gold_search_conditions(filter) + " AND id = ?5");
  if (!statement) return core::fail(statement.error());
  if (auto bound = bind_gold_search_filter(*statement, filter); !bound) return core::fail(bound.error());
  if (auto bound = statement->bind(5, id); !bound) return core::fail(bound.error());
  auto row = statement->step();
  if (!row) return core::fail(row.error());
  if (!*row) return std::optional<GoldOrderEntry>();
  auto entry = read_gold_order_entry(*statement);
  if (!entry) return core::fail(entry.error());
  return std::optional<GoldOrderEntry>(std::move(*entry));
}

core::Result<void> read_genres_of(Connection& connection, std::vector<GoldSampleRecord>& records) {
  for (GoldSampleRecord& record : records) {
    auto genres = read_gold_record_genres(connection, record.id);
    if (!genres) return core::fail(genres.error());
    record.genre_ids = std::move(*genres);
  }
  return {};
}

// The positions of the kept order a page may take, from `start` on: every
// one, or only those of the genre and kind asked for. The record at each is
// still judged by the whole filter when it is read.
class GoldOrderWalk {
 public:
  GoldOrderWalk(const GoldSearchOrder& order, const GoldSampleSearchFilter& filter, std::size_t start)
      : order_(order), next_(start) {
    if (!filter.genre_id.empty()) {
      const auto genre = order.genres.find(filter.genre_id);
      if (genre == order.genres.end()) {
        next_ = order.places.size();
        none_ = true;
        return;
      }
      genre_ = &genre->second;
      genre_next_ = std::lower_bound(genre_->begin(), genre_->end(), start);
    }
    if (!filter.kind.empty()) {
      const auto kind = std::find(order.kinds.begin(), order.kinds.end(), filter.kind);
      if (kind == order.kinds.end()) {
        next_ = order.places.size();
        genre_ = nullptr;
        none_ = true;
        return;
      }
      kind_ = static_cast<std::uint32_t>(kind - order.kinds.begin());
    }
  }

  // The next position, or none past the last.
  std::optional<std::size_t> next() {
    while (true) {
      std::size_t position = 0;
      if (genre_ != nullptr) {
        if (genre_next_ == genre_->end()) return std::nullopt;
        position = *genre_next_++;
      } else {
        if (next_ >= order_.places.size()) return std::nullopt;
        position = next_++;
      }
      if (!kind_ || order_.places[position].kind == *kind_) return position;
    }
  }

  // Whether the place at `position` is of the genre and kind asked for.
  bool takes(std::size_t position) const {
    if (none_ || position >= order_.places.size()) return false;
    if (kind_ && order_.places[position].kind != *kind_) return false;
    return genre_ == nullptr || std::binary_search(genre_->begin(), genre_->end(), position);
  }

 private:
  const GoldSearchOrder& order_;
  std::size_t next_;
  const std::span<const std::uint32_t>* genre_ = nullptr;
  std::span<const std::uint32_t>::iterator genre_next_;
  std::optional<std::uint32_t> kind_;
  bool none_ = false;  // no place is of the genre or kind asked for
};

// Appends the record at `row` when it matches the whole filter as it stands.
core::Result<void> read_matching_row(GoldSampleStore& store, const GoldSampleSearchFilter& filter, std::int64_t row,
                                     std::vector<GoldSampleRecord>& records) {
  auto statement =
      store.connection.prepare_cached(std::string(kGoldRecordColumns) + gold_search_conditions(filter) + " AND rowid = ?5");
  if (!statement) return core::fail(statement.error());
  if (auto bound = bind_gold_search_filter(*statement, filter); !bound) return bound;
  if (auto bound = statement->bind(5, row); !bound) return bound;
  auto rows = read_gold_sample_rows(*statement);
  if (!rows) return core::fail(rows.error());
  for (GoldSampleRecord& record : *rows) records.push_back(std::move(record));
  return {};
}

// The page's records with their genres.
core::Result<std::vector<GoldSampleRecord>> with_genres(Connection& connection, std::vector<GoldSampleRecord> records) {
  if (auto genres = read_genres_of(connection, records); !genres) return core::fail(genres.error());
  return records;
}

// The page `page` makes from just past the cursor's record (from the start
// without a cursor); empty when the cursor names no matching record.
template <class Page>
core::Result<std::vector<GoldSampleRecord>> page_after(GoldSampleStore& store, const GoldSampleSearchFilter& filter,
                                                       const std::optional<std::string>& after_id, const Page& page) {
  const GoldReadTransaction transaction(store.connection);
  if (!after_id) return page(std::nullopt);
  auto position = gold_search_position(store.connection, filter, *after_id);
  if (!position) return core::fail(position.error());
  if (!*position) return std::vector<GoldSampleRecord>();
  return page(*position);
}

// A page from the pair's kept order: walked from just past `after`, each
// record of the genre and kind asked for read by its row with the whole
// filter, until `count` match. A record that changed since the order was read
// is judged as it stands now (one that left the pair or the curated state is
// passed over).
core::Result<std::vector<GoldSampleRecord>> page_in_order(GoldSampleStore& store, const GoldSearchOrder& order,
                                                          const GoldSampleSearchFilter& filter,
                                                          const std::optional<GoldOrderEntry>& after,
                                                          std::size_t count) {
  const std::size_t start = after ? order.first_after(*after) : 0;
  std::vector<GoldSampleRecord> records;
  GoldOrderWalk walk(order, filter, start);
  while (records.size() < count) {
    const auto position = walk.next();
    if (!position) break;
    if (auto read = read_matching_row(store, filter, order.places[*position].row, records); !read) {
      return core::fail(read.error());
    }
  }
  return with_genres(store.connection, std::move(records));
}

// ---- testing the candidates of a query ----

// What a page through the text index fails with when the index proves
// damaged (its database cannot be read as one).
constexpr std::string_view kGoldTextIndexDamaged = "The gold-sample text index is damaged.";

// Candidates tested one by one on the page's own connection before the rest
// are shared among threads: a page of a query that many records hold fills
// among these.
constexpr std::size_t kGoldSerialTests = 64;
// Candidates the threads test together in one round, and the most threads.
constexpr std::size_t kGoldRoundTests = 8'192;
constexpr unsigned kGoldMostTestThreads = 8;

// Whether the record at a row holds the query, on one connection: only its
// label and text are read.
class GoldHaystackTest {
 public:
  explicit GoldHaystackTest(Connection& connection) : connection_(connection) {}

  core::Result<bool> holds(std::int64_t row, std::string_view query) {
    if (!statement_) {
      auto prepared = connection_.prepare("SELECT label, text FROM gold_sample_records WHERE rowid = ?1");
      if (!prepared) return core::fail(prepared.error());
      statement_.emplace(std::move(*prepared));
    }
    if (auto bound = statement_->bind(1, row); !bound) return core::fail(bound.error());
    auto found = statement_->step();
    if (!found) return core::fail(found.error());
    const bool holds = *found && gold_sample_haystack_holds(gold_column_text(statement_->raw(), 0),
                                                            gold_column_text(statement_->raw(), 1), query);
    if (sqlite3_reset(statement_->raw()) != SQLITE_OK) return core::fail(connection_.last_error());
    return holds;
  }

 private:
  Connection& connection_;
  std::optional<Statement> statement_;
};

// The positions of `candidates` in order whose record holds the query (of
// the genre and kind the walk takes): the first ones tested on the page's own
// connection, then rounds shared among threads, each on a connection of its
// own in a read transaction, until the page has what it needs. Within a round
// each thread reads its records by row order, which keeps the pages it reads
// together.
class GoldQueryMatches {
 public:
  GoldQueryMatches(GoldSampleStore& store, const GoldSearchOrder& order, GoldTextCandidates& candidates,
                   const GoldOrderWalk& walk, std::string_view query)
      : store_(store), order_(order), candidates_(candidates), walk_(walk), query_(query), test_(store.connection) {}

  // The next matching position, or none past the last candidate.
  core::Result<std::optional<std::uint32_t>> next() {
    while (found_.empty() && !exhausted_) {
      if (auto filled = refill(); !filled) return core::fail(filled.error());
    }
    if (found_.empty()) return std::optional<std::uint32_t>();
    const std::uint32_t position = found_.front();
    found_.pop_front();
    return std::optional<std::uint32_t>(position);
  }

 private:
  // One connection's share of a round: positions to test, and what it found.
  struct Share {
    std::vector<std::pair<std::int64_t, std::uint32_t>> rows;  // (row, position)
    std::vector<std::uint32_t> found;
    core::Result<void> outcome;
  };

  core::Result<void> refill() {
    const std::size_t wanted = tested_ < kGoldSerialTests ? kGoldSerialTests - tested_ : kGoldRoundTests;
    std::vector<std::uint32_t> batch;
    while (batch.size() < wanted) {
      auto next = candidates_.next();
      if (!next) return core::fail(std::string(kGoldTextIndexDamaged));
      if (!*next) {
        exhausted_ = true;
        break;
      }
      if (walk_.takes(**next)) batch.push_back(**next);
    }
    tested_ += batch.size();
    if (batch.empty()) return {};
    const std::size_t threads = wanted == kGoldRoundTests ? helpers() + 1 : 1;
    std::vector<Share> shares(threads);
    for (std::size_t n = 0; n < batch.size(); ++n) {
      // Contiguous runs of the order, so the shares' finds join in order.
      shares[n * threads / batch.size()].rows.emplace_back(order_.places[batch[n]].row, batch[n]);
    }
    std::vector<std::thread> running;
    for (std::size_t n = 1; n < threads; ++n) {
      try {
        running.emplace_back([this, &shares, n] { test_share(*helper_tests_[n - 1], shares[n]); });
      } catch (const std::exception&) {
        test_share(test_, shares[n]);  // no thread to be had: tested here
      }
    }
    test_share(test_, shares[0]);
    for (std::thread& thread : running) thread.join();
    for (Share& share : shares) {
      if (!share.outcome) return share.outcome;
      found_.insert(found_.end(), share.found.begin(), share.found.end());
    }
    return {};
  }

  void test_share(GoldHaystackTest& test, Share& share) const {
    std::sort(share.rows.begin(), share.rows.end());
    for (const auto& [row, position] : share.rows) {
      auto holds = test.holds(row, query_);
      if (!holds) {
        share.outcome = core::fail(holds.error());
        return;
      }
      if (*holds) share.found.push_back(position);
    }
    std::sort(share.found.begin(), share.found.end());
  }

  // The connections of the helping threads, opened at the first round; as
  // many as can be opened, up to the machine's threads.
  std::size_t helpers() {
    if (!helpers_opened_) {
      helpers_opened_ = true;
      const unsigned threads = std::clamp(std::thread::hardware_concurrency(), 1u, kGoldMostTestThreads);
      for (unsigned n = 1; n < threads; ++n) {
        auto store = open_gold_sample_store_at(store_.path);
        if (!store) break;
        helper_stores_.push_back(std::make_unique<GoldSampleStore>(std::move(*store)));
        helper_transactions_.push_back(std::make_unique<GoldReadTransaction>(helper_stores_.back()->connection));
        helper_tests_.push_back(std::make_unique<GoldHaystackTest>(helper_stores_.back()->connection));
      }
    }
    return helper_tests_.size();
  }

  GoldSampleStore& store_;
  const GoldSearchOrder& order_;
  GoldTextCandidates& candidates_;
  const GoldOrderWalk& walk_;
  std::string_view query_;
  GoldHaystackTest test_;
  std::deque<std::uint32_t> found_;
  std::size_t tested_ = 0;
  bool exhausted_ = false;
  bool helpers_opened_ = false;
  // Destroyed in reverse: tests, then transactions, then connections.
  std::vector<std::unique_ptr<GoldSampleStore>> helper_stores_;
  std::vector<std::unique_ptr<GoldReadTransaction>> helper_transactions_;
  std::vector<std::unique_ptr<GoldHaystackTest>> helper_tests_;
};

// A page of the records that may hold the query (ascending positions of the
// kept order, from the cursor's place): those of the genre and kind asked for
// tested for the query (GoldQueryMatches), and each that holds it read by its
// row with the whole filter until `count` match.
core::Result<std::vector<GoldSampleRecord>> page_in_candidates(GoldSampleStore& store, const GoldSearchOrder& order,
                                                               GoldTextCandidates& candidates,
                                                               const GoldSampleSearchFilter& filter, std::size_t start,
                                                               std::size_t count) {
  const GoldOrderWalk walk(order, filter, start);
  GoldQueryMatches matches(store, order, candidates, walk, filter.query);
  std::vector<GoldSampleRecord> records;
  while (records.size() < count) {
    auto next = matches.next();
    if (!next) return core::fail(next.error());
    if (!*next) break;
    if (auto read = read_matching_row(store, filter, order.places[**next].row, records); !read) {
      return core::fail(read.error());
    }
  }
  return with_genres(store.connection, std::move(records));
}

// A page ordered by SQLite: the rows of the page in search order, just past
// `after`, then each record read by its row. Through the quality index SQLite
// sorts one quality tier at a time and stops after the tier that fills the
// page, so the records read are those of the tiers the page reaches.
core::Result<std::vector<GoldSampleRecord>> page_in_sql(GoldSampleStore& store, const GoldSampleSearchFilter& filter,
                                                        const std::optional<GoldOrderEntry>& after, std::size_t count) {
  std::string sql = "SELECT rowid FROM gold_sample_records" + gold_search_conditions(filter);
  if (after) {
    sql += " AND quality_score <= ?6 AND (quality_score < ?6 OR (quality_score = ?6 AND (updated_at < ?7 OR "
           "(updated_at = ?7 AND rowid > ?8))))";
  }
  sql += " ORDER BY quality_score DESC, updated_at DESC, rowid LIMIT ?9";
  auto statement = store.connection.prepare(sql);
  if (!statement) return core::fail(statement.error());
  if (auto bound = bind_gold_search_filter(*statement, filter); !bound) return core::fail(bound.error());
  auto bound = after ? statement->bind(6, after->quality_score) : core::Result<void>();
  if (bound && after) bound = statement->bind(7, after->updated_at);
  if (bound && after) bound = statement->bind(8, after->row);
  if (bound) bound = statement->bind(9, static_cast<std::int64_t>(count));
  if (!bound) return core::fail(bound.error());
  std::vector<std::int64_t> rows;
  while (true) {
    auto row = statement->step();
    if (!row) return core::fail(row.error());
    if (!*row) break;
    auto rowid = statement->integer(0);
    if (!rowid) return core::fail(rowid.error());
    rows.push_back(*rowid);
  }
  std::vector<GoldSampleRecord> records;
  for (const std::int64_t row : rows) {
    if (auto read = read_matching_row(store, filter, row, records); !read) return core::fail(read.error());
  }
  return with_genres(store.connection, std::move(records));
}

// What a search answers while its text index is not at hand: that it is
// being prepared, or why it cannot be while a failed build holds the next
// one off.
std::string search_not_ready_text(GoldSampleStore& store, std::string_view pair_id) {
  if (auto failure = gold_text_index_failure(store.path.string(), pair_id)) {
    return gold_search_unprepared_text(*failure);
  }
  return std::string(kGoldSearchPreparing);
}

// A page with the query before the text index is at hand: as without one, but
// failing with kGoldSearchPreparing once the query filter has tested
// kGoldQueryTestsBeforeIndex texts.
core::Result<std::vector<GoldSampleRecord>> page_before_index(GoldSampleStore& store, const GoldSearchOrder* order,
                                                              const GoldSampleSearchFilter& filter,
                                                              const std::optional<GoldOrderEntry>& after,
                                                              std::size_t count) {
  const GoldQueryTestLimit limit(kGoldQueryTestsBeforeIndex);
  auto page = order != nullptr ? page_in_order(store, *order, filter, after, count)
                               : page_in_sql(store, filter, after, count);
  if (!page && limit.ran_out()) return core::fail(search_not_ready_text(store, filter.pair_id));
  return page;
}

// A page through the kept order and its text index: without a query the
// whole order; with one, the records the index names for it (every record
// for a query it cannot narrow down), each tested for the query. Fails with
// kGoldTextIndexDamaged when the index proves damaged.
core::Result<std::vector<GoldSampleRecord>> page_with_index(GoldSampleStore& store, const GoldSearchOrder& order,
                                                            GoldTextIndex& index, const GoldSampleSearchFilter& filter,
                                                            const std::optional<GoldOrderEntry>& after,
                                                            std::size_t count) {
  if (filter.query.empty()) return page_in_order(store, order, filter, after, count);
  const std::size_t start = after ? order.first_after(*after) : 0;
  auto candidates = gold_text_index_candidates(index, filter.query, start);
  if (!candidates) return core::fail(std::string(kGoldTextIndexDamaged));
  return page_in_candidates(store, order, *candidates, filter, start, count);
}

}  // namespace

Json gold_sample_heading_json(const GoldSampleRecord& record) {
  return Json{{"id", record.id},
              {"pairId", record.pair_id},
              {"genreIds", record.genre_ids},
              {"kind", record.kind},
              {"label", record.label},
              {"refId", record.ref_id},
              {"qualityScore", record.quality_score}};
}

Json gold_sample_record_json(const GoldSampleRecord& record) {
  Json json = gold_sample_heading_json(record);
  json["text"] = record.text;
  json["sourceText"] = core::text_or_null(record.source_text);
  json["rowRef"] = record.row_ref;
  json["licenseNote"] = record.license_note;
  json["editorialStatus"] = record.editorial_status;
  json["createdAt"] = record.created_at;
  json["updatedAt"] = record.updated_at;
  return json;
}

std::string gold_sample_haystack(std::string_view label, std::string_view text) {
  return core::to_lower_full(label) + " " + core::to_lower_full(text);
}

bool gold_sample_haystack_holds(std::string_view label, std::string_view text, std::string_view query) {
  // Lower-cased in a buffer kept by the thread: the filter runs on every
  // text a search tests.
  thread_local std::string haystack;
  haystack.assign(label);
  haystack.push_back(' ');
  haystack.append(text);
  if (!lower_caseless_text(haystack.data(), haystack.size())) haystack = gold_sample_haystack(label, text);
  if (query.empty()) return true;
  return ::memmem(haystack.data(), haystack.size(), query.data(), query.size()) != nullptr;
}

std::optional<std::string> gold_sample_env_value(std::string_view name) {
  const auto value = core::read_env_text(std::string(name).c_str());
  if (!value) return std::nullopt;
  const std::string_view trimmed = core::trim_white_space(*value);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

core::Result<std::filesystem::path> resolve_gold_sample_db_path() {
  if (auto path = gold_sample_env_value(kGoldSampleDbPathEnv)) return std::filesystem::path(*path);
  if (auto folder = gold_sample_env_value(kGoldSampleWarehouseDirEnv)) return gold_store_in_folder(*folder);
  const std::filesystem::path base = platform::local_app_data_dir().value_or(std::filesystem::path("."));
  return base / "TalMoskStudio" / kGoldDefaultStoreName;
}

core::Result<Connection> open_gold_sample_connection(const std::filesystem::path& path) {
  auto connection = Connection::open(path, kGoldOpenFlags);
  if (!connection) return core::fail(connection.error());
  sqlite3_busy_timeout(connection->raw(), kGoldBusyWaitMs);
  return connection;
}

core::Result<GoldSampleStore> open_gold_sample_store() {
  auto path = resolve_gold_sample_db_path();
  if (!path) return core::fail(path.error());
  if (!gold_path_exists(*path)) return core::fail("Gold sample warehouse database not found at " + path->string());
  return open_gold_sample_store_at(*path);
}

core::Result<GoldSampleStore> open_gold_sample_store_at(const std::filesystem::path& path) {
  auto connection = open_gold_sample_connection(path);
  if (!connection) return core::fail(connection.error());

  // Only blankness is tested: the key itself is never kept, shown or logged.
  // Encrypted warehouses are not supported, so a key refuses every open.
  if (gold_sample_env_value(kGoldSampleDbKeyEnv)) return core::fail(std::string(kGoldSampleKeyRefusal));

  if (auto tables = stand_in_missing_gold_tables(*connection); !tables) return core::fail(tables.error());
  if (auto functions = register_gold_functions(*connection); !functions) return core::fail(functions.error());
  return GoldSampleStore{path, std::move(*connection)};
}

core::Result<GoldSampleRecord> read_gold_sample_row(const Statement& row) {
  GoldSampleRecord record;
  std::string* const texts[] = {&record.id, &record.pair_id, &record.kind, &record.label, &record.text};
  for (int column = 0; column < 5; ++column) {
    auto value = row.text(column);
    if (!value) return core::fail(value.error());
    *texts[column] = std::move(*value);
  }
  auto source_text = row.nullable_text(5);
  if (!source_text) return core::fail(source_text.error());
  record.source_text = std::move(*source_text);
  std::string* const provenance[] = {&record.ref_id, &record.row_ref, &record.license_note, &record.editorial_status};
  for (int column = 6; column < 10; ++column) {
    auto value = row.text(column);
    if (!value) return core::fail(value.error());
    *provenance[column - 6] = std::move(*value);
  }
  auto quality = row.integer(10);
  if (!quality) return core::fail(quality.error());
  record.quality_score = *quality;
  auto created = row.text(11);
  if (!created) return core::fail(created.error());
  record.created_at = std::move(*created);
  auto updated = row.text(12);
  if (!updated) return core::fail(updated.error());
  record.updated_at = std::move(*updated);
  return record;
}

core::Result<std::optional<GoldSampleRecord>> get_gold_sample_record(GoldSampleStore& store, std::string_view id) {
  auto statement = store.connection.prepare(std::string(kGoldRecordColumns) + " WHERE id = ?1");
  if (!statement) return core::fail(statement.error());
  if (auto bound = statement->bind(1, id); !bound) return core::fail(bound.error());
  auto row = statement->step();
  if (!row) return core::fail(row.error());
  if (!*row) return std::optional<GoldSampleRecord>();
  auto record = read_gold_sample_row(*statement);
  if (!record) return core::fail(record.error());
  auto genres = read_gold_record_genres(store.connection, id);
  if (!genres) return core::fail(genres.error());
  record->genre_ids = std::move(*genres);
  if (record->editorial_status != "curated") return std::optional<GoldSampleRecord>();
  return std::optional<GoldSampleRecord>(std::move(*record));
}

core::Result<std::vector<GoldSampleRecord>> list_curated_gold_samples(GoldSampleStore& store,
                                                                      std::optional<std::string_view> pair_id) {
  std::string sql = std::string(kGoldRecordColumns) + " WHERE editorial_status = 'curated'";
  if (pair_id) sql += " AND pair_id = ?1";
  auto statement = store.connection.prepare(sql);
  if (!statement) return core::fail(statement.error());
  if (pair_id) {
    if (auto bound = statement->bind(1, *pair_id); !bound) return core::fail(bound.error());
  }
  auto records = read_gold_sample_rows(*statement);
  if (!records || records->empty()) return records;

  auto genres = store.connection.prepare("SELECT record_id, genre_id FROM gold_sample_genres ORDER BY record_id, genre_id");
  if (!genres) return core::fail(genres.error());
  std::map<std::string, std::vector<std::string>, std::less<>> by_record;
  while (true) {
    auto row = genres->step();
    if (!row) return core::fail(row.error());
    if (!*row) break;
    auto record_id = genres->text(0);
    if (!record_id) return core::fail(record_id.error());
    auto genre_id = genres->text(1);
    if (!genre_id) return core::fail(genre_id.error());
    by_record[std::move(*record_id)].push_back(std::move(*genre_id));
  }
  for (GoldSampleRecord& record : *records) {
    if (auto found = by_record.find(record.id); found != by_record.end()) record.genre_ids = found->second;
  }
  return records;
}

core::Result<std::vector<GoldSampleRecord>> page_curated_gold_samples(GoldSampleStore& store,
                                                                      const GoldSampleSearchFilter& filter,
                                                                      const std::optional<std::string>& after_id,
                                                                      std::size_t count) {
  return page_after(store, filter, after_id, [&](const std::optional<GoldOrderEntry>& after) {
    using Page = core::Result<std::vector<GoldSampleRecord>>;
    GoldFileStamp stamp;
    auto kept = kept_gold_search_order(store, filter.pair_id, &stamp);
    if (!kept) return Page(core::fail(kept.error()));
    if (filter.query.empty()) {
      if (*kept) return page_in_order(store, **kept, filter, after, count);
      return page_in_sql(store, filter, after, count);
    }
    const std::string path = store.path.string();
    if (!gold_text_index_can_be_kept(path, filter.pair_id)) {
      // Without a data folder no index can be kept: every text is tested.
      if (!*kept) return page_in_sql(store, filter, after, count);
      const std::size_t start = after ? (*kept)->first_after(*after) : 0;
      GoldTextCandidates every = GoldTextCandidates::every(start, (*kept)->places.size());
      return page_in_candidates(store, **kept, every, filter, start, count);
    }
    if (!*kept) {
      prepare_gold_text_index(store, filter.pair_id);
      return page_before_index(store, nullptr, filter, after, count);
    }
    auto index = kept_gold_text_index(store, filter.pair_id, *kept, stamp);
    if (!index) return page_before_index(store, kept->get(), filter, after, count);
    auto page = page_with_index(store, **kept, *index, filter, after, count);
    if (page || page.error() != kGoldTextIndexDamaged) return page;
    // An index whose pages prove damaged is built anew; meanwhile the search
    // is being prepared, as before any index.
    rebuild_damaged_gold_text_index(store, filter.pair_id, *kept, stamp);
    return Page(core::fail(search_not_ready_text(store, filter.pair_id)));
  });
}

core::Result<std::vector<GoldSampleRecord>> page_curated_gold_samples_indexed(
    GoldSampleStore& store, const GoldSearchOrder& order, GoldTextIndex& index, const GoldSampleSearchFilter& filter,
    const std::optional<std::string>& after_id, std::size_t count) {
  return page_after(store, filter, after_id, [&](const std::optional<GoldOrderEntry>& after) {
    return page_with_index(store, order, index, filter, after, count);
  });
}

core::Result<std::vector<GoldSampleRecord>> page_curated_gold_samples_in_order(
    GoldSampleStore& store, const GoldSearchOrder& order, const GoldSampleSearchFilter& filter,
    const std::optional<std::string>& after_id, std::size_t count) {
  return page_after(store, filter, after_id, [&](const std::optional<GoldOrderEntry>& after) {
    return page_in_order(store, order, filter, after, count);
  });
}

core::Result<std::vector<GoldSampleRecord>> page_curated_gold_samples_in_sql(GoldSampleStore& store,
                                                                             const GoldSampleSearchFilter& filter,
                                                                             const std::optional<std::string>& after_id,
                                                                             std::size_t count) {
  return page_after(store, filter, after_id, [&](const std::optional<GoldOrderEntry>& after) {
    return page_in_sql(store, filter, after, count);
  });
}

std::optional<std::string> read_warehouse_manifest_version(const std::optional<std::filesystem::path>& folder) {
  if (!folder) return std::nullopt;
  auto manifest = read_gold_manifest(*folder);
  if (!manifest || !*manifest) return std::nullopt;
  return core::string_at(**manifest, "version");
}

std::int64_t read_gold_sample_schema_version(GoldSampleStore& store) {
  auto statement = store.connection.prepare("SELECT value FROM warehouse_meta WHERE key = 'schema'");
  if (!statement) return 1;
  auto row = statement->step();
  if (!row || !*row) return 1;
  auto value = statement->text(0);
  if (!value) return 1;
  return core::parse_signed_decimal(*value).value_or(1);
}

}  // namespace talmosk::db
