#include "db/gold_sample_text_index.hpp"

#include <sqlite3.h>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <set>
#include <utility>

#include "core/clock.hpp"
#include "core/log.hpp"

namespace talmosk::db {
namespace {

constexpr std::string_view kIndexFileMagic = "tal-mosk gold text index 3\n";
constexpr std::string_view kIndexFileExtension = ".text-index.db";
constexpr std::string_view kBuildingSuffix = ".building";

// The index's own tokenizer (GoldSequenceTokenizer below): the sequences of
// kSequencePoints code points of the lower-cased search text as it is.
// Contentless: the texts stay in the warehouse, and the index holds only
// which records hold each sequence.
constexpr std::size_t kSequencePoints = 4;
constexpr const char* kTokenizerName = "tal_gold_sequences";
constexpr std::string_view kIndexSchema = R"sql(
CREATE VIRTUAL TABLE gold_texts USING fts5(
  haystack, content = '', tokenize = 'tal_gold_sequences', detail = none);
CREATE TABLE gold_text_index_state (key TEXT PRIMARY KEY, value BLOB NOT NULL);
)sql";

// Three code points past the end of every search text, so that each of its
// code points starts a sequence (a query of one to three code points looks
// for the sequences that begin with it). U+FFFD: a text or query that holds
// one may find more candidates through them, never fewer, and every
// candidate is tested by the filter.
constexpr std::string_view kTextEnd = "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD";

// Warehouse records read in one read transaction while building: a writer
// of the warehouse waits at most for one such batch.
constexpr std::size_t kBuildBatch = 2'000;

// Sequences of a query looked up at most: any of them names a superset of
// the matches, so a very long query is narrowed by its first ones.
constexpr std::size_t kQuerySequencesUsed = 256;
// A query shorter than a sequence starts many sequences; it is answered
// through them only when each names at most 1/16 of the records (a common
// one fills a page soon when every record is tested in order) and all of
// them together are few enough to read.
constexpr std::size_t kShortQueryShare = 16;
constexpr std::int64_t kShortQueryRecords = 1'000'000;
constexpr std::size_t kShortQuerySequences = 4'000;

// The text the index holds for one record: the search text and the code
// points past its end.
std::string indexed_text(std::string_view label, std::string_view text) {
  std::string haystack = gold_sample_haystack(label, text);
  haystack.append(kTextEnd);
  return haystack;
}

// Where each code point of `text` begins (a lead byte and the continuation
// bytes after it; the first byte always begins one), and the text's end
// last.
void code_point_starts(std::string_view text, std::vector<std::uint32_t>& starts) {
  starts.clear();
  for (std::size_t at = 0; at < text.size(); ++at) {
    if (at == 0 || (static_cast<unsigned char>(text[at]) & 0xC0) != 0x80) starts.push_back(static_cast<std::uint32_t>(at));
  }
  starts.push_back(static_cast<std::uint32_t>(text.size()));
}

// The FTS5 tokenizer of the index: every sequence of kSequencePoints code
// points of a text, as its bytes (the text comes lower-cased, so nothing is
// folded). A record's text gives each of its distinct sequences once: with
// detail=none the index keeps only which records hold a sequence, so a
// repeat would only cost FTS5 a lookup. A query's text (a quoted string of
// one sequence) gives its sequences as they come.
class GoldSequenceTokenizer {
 public:
  using TokenCallback = int (*)(void*, int, const char*, int, int, int);

  int tokenize(void* context, int flags, std::string_view text, TokenCallback token) {
    if (text.size() > std::numeric_limits<std::uint32_t>::max() / 2) return SQLITE_TOOBIG;
    code_point_starts(text, starts_);
    const std::size_t points = starts_.size() - 1;
    if (points < kSequencePoints) return SQLITE_OK;
    const std::size_t sequences = points - kSequencePoints + 1;
    const bool distinct = (flags & FTS5_TOKENIZE_DOCUMENT) != 0;
    if (distinct) clear_seen(sequences);
    for (std::size_t at = 0; at < sequences; ++at) {
      const std::uint32_t begin = starts_[at];
      const std::uint32_t end = starts_[at + kSequencePoints];
      if (distinct && !first_sight(text, begin, end)) continue;
      const int rc = token(context, 0, text.data() + begin, static_cast<int>(end - begin), static_cast<int>(begin),
                           static_cast<int>(end));
      if (rc != SQLITE_OK) return rc;
    }
    return SQLITE_OK;
  }

 private:
  // A table of the sequences seen in the text: open addressing over the
  // sequences' places, twice as many slots as sequences or more.
  struct Seen {
    std::uint32_t begin = 0;
    std::uint32_t end = 0;  // 0: an empty slot (no sequence ends at 0)
  };

  void clear_seen(std::size_t sequences) {
    std::size_t slots = 64;
    while (slots < sequences * 2) slots *= 2;
    seen_.assign(slots, Seen{});
  }

  // Whether the sequence text[begin, end) is seen here for the first time
  // (it is then kept as seen).
  bool first_sight(std::string_view text, std::uint32_t begin, std::uint32_t end) {
    const std::string_view sequence = text.substr(begin, end - begin);
    std::uint64_t hash = 0xcbf29ce484222325ULL;  // FNV-1a
    for (const char c : sequence) hash = (hash ^ static_cast<unsigned char>(c)) * 0x100000001b3ULL;
    const std::size_t mask = seen_.size() - 1;
    for (std::size_t slot = static_cast<std::size_t>(hash ^ (hash >> 29)) & mask;; slot = (slot + 1) & mask) {
      Seen& held = seen_[slot];
      if (held.end == 0) {
        held = {begin, end};
        return true;
      }
      if (text.substr(held.begin, held.end - held.begin) == sequence) return false;
    }
  }

  std::vector<std::uint32_t> starts_;
  std::vector<Seen> seen_;
};

// FTS5 calls these; nothing may be thrown out of them.
int create_sequence_tokenizer(void*, const char**, int arguments, Fts5Tokenizer** out) noexcept {
  if (arguments != 0) return SQLITE_ERROR;
  auto* tokenizer = new (std::nothrow) GoldSequenceTokenizer();
  if (tokenizer == nullptr) return SQLITE_NOMEM;
  *out = reinterpret_cast<Fts5Tokenizer*>(tokenizer);
  return SQLITE_OK;
}

void delete_sequence_tokenizer(Fts5Tokenizer* tokenizer) noexcept {
  delete reinterpret_cast<GoldSequenceTokenizer*>(tokenizer);
}

int tokenize_sequences(Fts5Tokenizer* tokenizer, void* context, int flags, const char* text, int size,
                       GoldSequenceTokenizer::TokenCallback token) noexcept {
  try {
    return reinterpret_cast<GoldSequenceTokenizer*>(tokenizer)->tokenize(
        context, flags, std::string_view(text, size > 0 ? static_cast<std::size_t>(size) : 0), token);
  } catch (const std::bad_alloc&) {
    return SQLITE_NOMEM;
  }
}

// Makes the index's tokenizer known to a connection, before the index's
// table is made or read there.
core::Result<void> register_sequence_tokenizer(Connection& connection) {
  auto statement = connection.prepare("SELECT fts5(?1)");
  if (!statement) return core::fail(statement.error());
  fts5_api* api = nullptr;
  if (sqlite3_bind_pointer(statement->raw(), 1, static_cast<void*>(&api), "fts5_api_ptr", nullptr) != SQLITE_OK) {
    return core::fail(connection.last_error());
  }
  if (auto stepped = statement->step(); !stepped) return core::fail(stepped.error());
  if (api == nullptr || api->iVersion < 2) return core::fail("SQLite's full-text search is not at hand.");
  fts5_tokenizer tokenizer{create_sequence_tokenizer, delete_sequence_tokenizer, tokenize_sequences};
  if (api->xCreateTokenizer(api, kTokenizerName, nullptr, &tokenizer, nullptr) != SQLITE_OK) {
    return core::fail(connection.last_error());
  }
  return {};
}

// The code points of `text` as byte ranges.
std::vector<std::string_view> code_points_of(std::string_view text) {
  std::vector<std::uint32_t> starts;
  code_point_starts(text, starts);
  std::vector<std::string_view> points;
  for (std::size_t n = 0; n + 1 < starts.size(); ++n) points.push_back(text.substr(starts[n], starts[n + 1] - starts[n]));
  return points;
}

// A sequence as a string of the full-text query syntax.
std::string match_string(std::string_view sequence) {
  std::string out = "\"";
  for (const char c : sequence) {
    if (c == '"') out.push_back('"');
    out.push_back(c);
  }
  out.push_back('"');
  return out;
}

constexpr std::string_view kWarehouseChangedWhileBuilt =
    "The gold-sample warehouse changed while its text index was built.";

// Writes the index of `order` into the empty database `building`.
core::Result<void> write_gold_text_index(GoldSampleStore& store, const GoldSearchOrder& order, Connection& building,
                                         std::string_view head, const GoldFileStamp& stamp) {
  if (auto made = building.execute_batch("PRAGMA journal_mode = OFF; PRAGMA synchronous = OFF;"); !made) return made;
  if (auto registered = register_sequence_tokenizer(building); !registered) return registered;
  if (auto made = building.execute_batch(kIndexSchema); !made) return made;
  if (auto begun = building.execute_batch("BEGIN"); !begun) return begun;
  auto insert = building.prepare("INSERT INTO gold_texts (rowid, haystack) VALUES (?1, ?2)");
  if (!insert) return core::fail(insert.error());
  auto read = store.connection.prepare("SELECT label, text FROM gold_sample_records WHERE rowid = ?1");
  if (!read) return core::fail(read.error());
  std::string text;
  for (std::size_t first = 0; first < order.places.size(); first += kBuildBatch) {
    {
      const GoldReadTransaction transaction(store.connection);
      const std::size_t last = std::min(order.places.size(), first + kBuildBatch);
      for (std::size_t position = first; position < last; ++position) {
        if (auto bound = read->bind(1, order.places[position].row); !bound) return bound;
        auto row = read->step();
        if (!row) return core::fail(row.error());
        // A record gone since the order was read holds nothing.
        text = *row ? indexed_text(gold_column_text(read->raw(), 0), gold_column_text(read->raw(), 1)) : std::string(kTextEnd);
        if (sqlite3_reset(read->raw()) != SQLITE_OK) return core::fail(store.connection.last_error());
        auto bound = insert->bind(1, static_cast<std::int64_t>(position) + 1);
        if (bound) bound = insert->bind(2, BorrowedText{text});
        if (!bound) return bound;
        if (auto inserted = insert->execute(); !inserted) return core::fail(inserted.error());
        if (sqlite3_reset(insert->raw()) != SQLITE_OK) return core::fail(building.last_error());
      }
    }
    // An index is of one state: a warehouse written meanwhile has it built
    // again for its new state by the next search.
    auto now = read_gold_file_stamp(store.path);
    if (!now) return core::fail(now.error());
    if (!(*now == stamp)) return core::fail(std::string(kWarehouseChangedWhileBuilt));
  }
  // One segment: a query then looks each sequence up once.
  if (auto merged = building.execute("INSERT INTO gold_texts (gold_texts) VALUES ('optimize')"); !merged) {
    return core::fail(merged.error());
  }
  // The state row comes last: a database without it was never finished.
  auto state = building.prepare("INSERT INTO gold_text_index_state (key, value) VALUES ('head', ?1), ('places', ?2)");
  if (!state) return core::fail(state.error());
  if (sqlite3_bind_blob(state->raw(), 1, head.data(), static_cast<int>(head.size()), SQLITE_STATIC) != SQLITE_OK) {
    return core::fail(building.last_error());
  }
  if (auto bound = state->bind(2, static_cast<std::int64_t>(order.places.size())); !bound) return bound;
  if (auto stored = state->execute(); !stored) return core::fail(stored.error());
  return building.execute_batch("COMMIT");
}

// How a build ended: built; cut short by something that passes by itself
// (the warehouse written meanwhile, another process building the same
// file), which the next search tries again; or failed for a reason the
// writer must hear of (a full disk), which holds the next build off.
struct GoldIndexBuildOutcome {
  enum Kind { Built, Passing, Failed } kind = Built;
  std::string reason;
};

GoldIndexBuildOutcome passing(std::string reason) { return {GoldIndexBuildOutcome::Passing, std::move(reason)}; }
GoldIndexBuildOutcome failed(std::string reason) { return {GoldIndexBuildOutcome::Failed, std::move(reason)}; }

// Why a write into the index database failed, in the system's words where
// SQLite had them: a full disk is SQLite's "database or disk is full", which
// says less to a writer than the system's own text.
std::string write_failure_reason(Connection& building, const std::string& fallback) {
  const int code = sqlite3_extended_errcode(building.raw());
  if ((code & 0xff) == SQLITE_FULL) return core::errno_text(ENOSPC);
  if ((code & 0xff) == SQLITE_IOERR || (code & 0xff) == SQLITE_CANTOPEN) {
    if (const int system = sqlite3_system_errno(building.raw()); system != 0) return core::errno_text(system);
  }
  return fallback;
}

GoldIndexBuildOutcome build_index_file(GoldSampleStore& store, const GoldSearchOrder& order,
                                       const std::filesystem::path& file, std::string_view head,
                                       const GoldFileStamp& stamp) {
  auto temporary = GoldCacheTemporary::create(file.string() + std::string(kBuildingSuffix));
  if (!temporary) {
    if (temporary.error().ends_with(kGoldCacheFileBusyTail)) return passing(temporary.error());
    return failed(temporary.error());
  }
  {
    auto building = Connection::open(temporary->path(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX);
    if (!building) return failed(building.error());
    if (auto written = write_gold_text_index(store, order, *building, head, stamp); !written) {
      if (written.error() == kWarehouseChangedWhileBuilt) return passing(written.error());
      return failed(write_failure_reason(*building, written.error()));
    }
  }  // closed before it is flushed and renamed
  errno = 0;
  if (!temporary->rename_over(file)) {
    return failed(errno != 0 ? core::errno_text(errno) : "The gold-sample text index could not be put in place.");
  }
  return {};
}

// What a background build needs, all taken when it was started; without an
// order, the build waits for the order to be read and takes that.
struct GoldIndexBuild {
  std::string path;
  std::string pair_id;
  GoldFileStamp stamp;  // the state the order was read in
  std::shared_ptr<const GoldSearchOrder> order;
  std::optional<std::filesystem::path> file;
  std::string head;
};

// Where the index of the state `stamp` is kept, and what its state row
// holds.
void name_index_file(GoldIndexBuild& build) {
  build.file = gold_cache_file_path(build.path, build.pair_id, kIndexFileExtension);
  build.head = gold_cache_file_head(kIndexFileMagic, build.path, build.pair_id, build.stamp);
}

// Never destroyed: a background build may still run while the process ends.
GoldBackgroundWork& gold_index_builds() {
  static auto* const builds = new GoldBackgroundWork();
  return *builds;
}

// The builds that failed, by warehouse and pair: why, and when. Never
// destroyed, like the builds that record into it; a new start forgets them
// and tries again.
struct FailedGoldIndexBuilds {
  struct Failure {
    std::string reason;
    core::SystemTime at;
  };
  std::mutex mutex;
  std::map<std::pair<std::string, std::string>, Failure, std::less<>> failures;
};

FailedGoldIndexBuilds& failed_gold_index_builds() {
  static auto* const failed = new FailedGoldIndexBuilds();
  return *failed;
}

void record_build_outcome(const GoldIndexBuild& build, const GoldIndexBuildOutcome& outcome) {
  FailedGoldIndexBuilds& failed = failed_gold_index_builds();
  const std::lock_guard<std::mutex> lock(failed.mutex);
  auto key = std::make_pair(build.path, build.pair_id);
  if (outcome.kind == GoldIndexBuildOutcome::Built) {
    failed.failures.erase(key);
  } else if (outcome.kind == GoldIndexBuildOutcome::Failed) {
    core::log_linef("The gold-sample text index of {} could not be built: {}", build.pair_id, outcome.reason);
    failed.failures[std::move(key)] = {outcome.reason, core::now()};
  }
}

void build_gold_text_index_of(GoldIndexBuild build) {
  auto store = open_gold_sample_store_at(build.path);
  if (!store) return;
  if (!build.order) {
    wait_for_gold_order_reads();
    auto order = kept_gold_search_order(*store, build.pair_id, &build.stamp);
    if (!order || !*order) return;  // a later search starts another build
    build.order = *order;
    name_index_file(build);
    // After a restart the index of this very state may lie in its file.
    if (build.file && open_gold_text_index(*build.file, build.head, build.order->places.size())) return;
  }
  if (!build.file) return;
  record_build_outcome(build, build_index_file(*store, *build.order, *build.file, build.head, build.stamp));
}

void run_gold_index_build(GoldIndexBuild build) {
  build_gold_text_index_of(std::move(build));
#if defined(__GLIBC__)
  // What the build freed goes back to the system: left in this thread's
  // arena it would count as the studio's memory long after.
  malloc_trim(0);
#endif
}

// Builds the index in the background unless a build of this warehouse and
// pair already runs, or the last one failed less than the back-off ago.
void start_gold_index_build(GoldIndexBuild build) {
  if (gold_text_index_failure(build.path, build.pair_id)) return;
  const std::string path = build.path;
  const std::string pair_id = build.pair_id;
  gold_index_builds().start(path, pair_id,
                            [build = std::move(build)]() mutable { run_gold_index_build(std::move(build)); });
}

}  // namespace

GoldTextCandidates GoldTextCandidates::every(std::size_t start, std::size_t places) {
  GoldTextCandidates candidates(Kind::Every);
  candidates.next_ = start;
  candidates.end_ = places;
  return candidates;
}

GoldTextCandidates GoldTextCandidates::listed(std::vector<std::uint32_t> positions, std::size_t start) {
  GoldTextCandidates candidates(Kind::Listed);
  candidates.next_ = static_cast<std::size_t>(std::lower_bound(positions.begin(), positions.end(), start) -
                                              positions.begin());
  candidates.positions_ = std::move(positions);
  return candidates;
}

GoldTextCandidates GoldTextCandidates::stepped(Statement statement) {
  GoldTextCandidates candidates(Kind::Stepped);
  candidates.statement_.emplace(std::move(statement));
  return candidates;
}

core::Result<std::optional<std::uint32_t>> GoldTextCandidates::next() {
  switch (kind_) {
    case Kind::Every:
      if (next_ >= end_) return std::optional<std::uint32_t>();
      return std::optional<std::uint32_t>(static_cast<std::uint32_t>(next_++));
    case Kind::Listed:
      if (next_ >= positions_.size()) return std::optional<std::uint32_t>();
      return std::optional<std::uint32_t>(positions_[next_++]);
    case Kind::Stepped: {
      if (!statement_) return std::optional<std::uint32_t>();
      auto row = statement_->step();
      if (!row) return core::fail(row.error());
      if (!*row) {
        statement_.reset();
        return std::optional<std::uint32_t>();
      }
      const std::int64_t rowid = sqlite3_column_int64(statement_->raw(), 0);
      if (rowid < 1 || rowid > std::numeric_limits<std::uint32_t>::max()) {
        return core::fail("The gold-sample text index names a record outside its order.");
      }
      return std::optional<std::uint32_t>(static_cast<std::uint32_t>(rowid - 1));
    }
  }
  return std::optional<std::uint32_t>();
}

core::Result<void> build_gold_text_index_file(GoldSampleStore& store, const GoldSearchOrder& order,
                                              const std::filesystem::path& file, std::string_view head,
                                              const GoldFileStamp& stamp) {
  GoldIndexBuildOutcome outcome = build_index_file(store, order, file, head, stamp);
  if (outcome.kind == GoldIndexBuildOutcome::Built) return {};
  return core::fail(std::move(outcome.reason));
}

core::Result<GoldTextIndex> open_gold_text_index(const std::filesystem::path& file, std::string_view head,
                                                 std::size_t places) {
  std::error_code error;
  if (!std::filesystem::exists(file, error)) return core::fail("No gold-sample text index is at hand.");
  auto connection = Connection::open(file, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX);
  if (!connection) return core::fail(connection.error());
  if (auto registered = register_sequence_tokenizer(*connection); !registered) return core::fail(registered.error());
  auto state = connection->prepare("SELECT key, value FROM gold_text_index_state");
  if (!state) return core::fail(state.error());
  bool head_holds = false;
  bool places_hold = false;
  while (true) {
    auto row = state->step();
    if (!row) return core::fail(row.error());
    if (!*row) break;
    const std::string_view key = gold_column_text(state->raw(), 0);
    if (key == "head") {
      const void* bytes = sqlite3_column_blob(state->raw(), 1);
      const auto size = static_cast<std::size_t>(sqlite3_column_bytes(state->raw(), 1));
      head_holds = size == head.size() && (size == 0 || std::memcmp(bytes, head.data(), size) == 0);
    } else if (key == "places") {
      places_hold = sqlite3_column_type(state->raw(), 1) == SQLITE_INTEGER &&
                    sqlite3_column_int64(state->raw(), 1) == static_cast<std::int64_t>(places);
    }
  }
  if (!head_holds || !places_hold) return core::fail("The gold-sample text index is of another warehouse state.");
  return GoldTextIndex{std::move(*connection), static_cast<std::uint32_t>(places)};
}

core::Result<GoldTextCandidates> gold_text_index_candidates(GoldTextIndex& index, std::string_view query,
                                                            std::size_t start) {
  // The query syntax reads a quoted string up to a NUL; such a query is
  // tested against every text.
  if (query.empty() || query.find('\0') != std::string_view::npos) {
    return GoldTextCandidates::every(start, index.places);
  }
  const std::vector<std::string_view> points = code_points_of(query);
  if (points.size() >= kSequencePoints) {
    std::string match;
    std::set<std::string_view> used;
    for (std::size_t at = 0; at + kSequencePoints <= points.size() && used.size() < kQuerySequencesUsed; ++at) {
      const std::string_view last = points[at + kSequencePoints - 1];
      const std::string_view sequence(points[at].data(),
                                      static_cast<std::size_t>(last.data() + last.size() - points[at].data()));
      if (!used.insert(sequence).second) continue;
      if (!match.empty()) match += " AND ";
      match += match_string(sequence);
    }
    auto statement = index.connection.prepare(
        "SELECT rowid FROM gold_texts WHERE gold_texts MATCH ?1 AND rowid > ?2 ORDER BY rowid");
    if (!statement) return core::fail(statement.error());
    auto bound = statement->bind(1, match);
    if (bound) bound = statement->bind(2, static_cast<std::int64_t>(start));
    if (!bound) return core::fail(bound.error());
    return GoldTextCandidates::stepped(std::move(*statement));
  }

  // Fewer code points than a sequence: the sequences that begin with them.
  if (auto vocabulary = index.connection.execute_batch(
          "CREATE VIRTUAL TABLE IF NOT EXISTS temp.gold_text_sequences USING fts5vocab(main, gold_texts, row)");
      !vocabulary) {
    return core::fail(vocabulary.error());
  }
  std::string after(query);
  after.back() = static_cast<char>(static_cast<unsigned char>(after.back()) + 1);  // never past 0xF4 in UTF-8
  auto sequences = index.connection.prepare(
      "SELECT term, doc FROM temp.gold_text_sequences WHERE term >= ?1 AND term < ?2");
  if (!sequences) return core::fail(sequences.error());
  auto bound = sequences->bind(1, query);
  if (bound) bound = sequences->bind(2, after);
  if (!bound) return core::fail(bound.error());
  std::vector<std::string> terms;
  std::int64_t records = 0;
  while (true) {
    auto row = sequences->step();
    if (!row) return core::fail(row.error());
    if (!*row) break;
    const std::int64_t holding = sqlite3_column_int64(sequences->raw(), 1);
    records += holding;
    if (static_cast<std::size_t>(holding) * kShortQueryShare >= index.places || records > kShortQueryRecords ||
        terms.size() >= kShortQuerySequences) {
      return GoldTextCandidates::every(start, index.places);
    }
    terms.emplace_back(gold_column_text(sequences->raw(), 0));
  }
  std::vector<std::uint32_t> positions;
  positions.reserve(static_cast<std::size_t>(records));
  auto holders = index.connection.prepare("SELECT rowid FROM gold_texts WHERE gold_texts MATCH ?1");
  if (!holders) return core::fail(holders.error());
  for (const std::string& term : terms) {
    if (auto bound_term = holders->bind(1, match_string(term)); !bound_term) return core::fail(bound_term.error());
    while (true) {
      auto row = holders->step();
      if (!row) return core::fail(row.error());
      if (!*row) break;
      const std::int64_t rowid = sqlite3_column_int64(holders->raw(), 0);
      if (rowid < 1 || rowid > static_cast<std::int64_t>(index.places)) {
        return core::fail("The gold-sample text index names a record outside its order.");
      }
      positions.push_back(static_cast<std::uint32_t>(rowid - 1));
    }
    if (sqlite3_reset(holders->raw()) != SQLITE_OK) return core::fail(index.connection.last_error());
  }
  std::sort(positions.begin(), positions.end());
  positions.erase(std::unique(positions.begin(), positions.end()), positions.end());
  return GoldTextCandidates::listed(std::move(positions), start);
}

std::optional<GoldTextIndex> kept_gold_text_index(GoldSampleStore& store, std::string_view pair_id,
                                                  const std::shared_ptr<const GoldSearchOrder>& order,
                                                  const GoldFileStamp& stamp) {
  GoldIndexBuild build{store.path.string(), std::string(pair_id), stamp, order, std::nullopt, ""};
  name_index_file(build);
  if (!build.file) return std::nullopt;
  if (auto opened = open_gold_text_index(*build.file, build.head, order->places.size())) return std::move(*opened);
  start_gold_index_build(std::move(build));
  return std::nullopt;
}

bool gold_text_index_can_be_kept(std::string_view path, std::string_view pair_id) {
  return gold_cache_file_path(path, pair_id, kIndexFileExtension).has_value();
}

void rebuild_damaged_gold_text_index(GoldSampleStore& store, std::string_view pair_id,
                                     std::shared_ptr<const GoldSearchOrder> order, const GoldFileStamp& stamp) {
  GoldIndexBuild build{store.path.string(), std::string(pair_id), stamp, std::move(order), std::nullopt, ""};
  name_index_file(build);
  if (build.file) start_gold_index_build(std::move(build));
}

void prepare_gold_text_index(GoldSampleStore& store, std::string_view pair_id) {
  start_gold_index_build(GoldIndexBuild{store.path.string(), std::string(pair_id), {}, nullptr, std::nullopt, ""});
}

void wait_for_gold_text_index_builds() { gold_index_builds().wait(); }

std::optional<std::string> gold_text_index_failure(std::string_view path, std::string_view pair_id) {
  FailedGoldIndexBuilds& failed = failed_gold_index_builds();
  const std::lock_guard<std::mutex> lock(failed.mutex);
  const auto found = failed.failures.find(std::make_pair(std::string(path), std::string(pair_id)));
  if (found == failed.failures.end() || core::now() >= found->second.at + kGoldTextIndexRetryAfter) return std::nullopt;
  return found->second.reason;
}

std::string gold_search_unprepared_text(std::string_view reason) {
  std::string text = "The sample search could not be prepared: " + std::string(reason);
  if (!text.ends_with('.')) text += '.';
  return text;
}

}  // namespace talmosk::db
