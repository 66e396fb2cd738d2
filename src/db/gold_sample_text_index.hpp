// The text index of a pair's kept search order: an SQLite FTS5 table of the
// records' search texts (the lower-cased label, a space and the lower-cased
// text, exactly what the query filter looks in), tokenized by a tokenizer of
// its own into sequences of four code points with nothing but the records
// that hold each one (`detail=none`, contentless), so that a search with a
// query reads only the records that can hold it instead of testing every
// text of the pair.
//
// A record whose search text holds the query holds every four-code-point
// sequence of the query, so the records that all of them name are a
// superset of the matches; each is then tested by the query filter itself
// (gold_sample_store.hpp). Sequences of four rather than three: a query of
// common words ("the wa the") has common three-code-point sequences that a
// third of the records hold together, but rarer four-code-point ones, so
// far fewer candidates are read, for an index somewhat larger (still less
// than the text). The texts are indexed as they are lower-cased for the
// filter, so the tokenizer folds nothing. Every search text is indexed with
// three U+FFFD past its end, so that each of its code points starts a
// sequence: a query of one to three code points takes the records of the
// sequences that begin with it (when they are few enough to be worth it).
// Records are named by their position in the kept order (the row id is the
// position plus one), so candidates come in search order and a page behind a
// cursor starts at the cursor's place.
//
// An index belongs to one warehouse state and pair, like the order it
// follows: it lives in a database of its own beside the order file
// (`gold-order-cache/<name>.text-index.db`), whose state row names that
// state and the order's size; a file of another state, of another kind or
// damaged is never taken, and is built anew. SQLite reads it page by page as
// queries need it, so nothing of it is held in memory between searches.
// It is built in the background on connections of its own (one build at a
// time for a warehouse and pair; a search with a query that finds no order at
// hand has it built once the order is read; after a build that failed, none
// for a while, and the searches say why) into `<file>.building`, locked
// while it is written and renamed over the file once whole, so a build that
// is cut short never leaves a file that could be taken; the next use of the
// cache folder removes what it left. The warehouse is never written.
//
// Thread-safety: any thread; a GoldTextIndex belongs to the call that opened
// it.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "db/gold_sample_order.hpp"
#include "db/gold_sample_store.hpp"
#include "db/sqlite.hpp"

namespace talmosk::db {

// An index opened for reading: its database, and the order size it was
// built for.
struct GoldTextIndex {
  Connection connection;
  std::uint32_t places = 0;
};

// The positions, from a start on and ascending, whose search text may hold a
// query: the records an index names for it, or every position when the index
// cannot narrow the query down cheaply.
class GoldTextCandidates {
 public:
  // Every position from `start` to `places`.
  static GoldTextCandidates every(std::size_t start, std::size_t places);
  // The given positions (ascending) from `start` on.
  static GoldTextCandidates listed(std::vector<std::uint32_t> positions, std::size_t start);
  // The rows a query statement of the index gives (row id = position + 1).
  static GoldTextCandidates stepped(Statement statement);

  // The next position, or none past the last.
  core::Result<std::optional<std::uint32_t>> next();

 private:
  enum class Kind { Every, Listed, Stepped };
  explicit GoldTextCandidates(Kind kind) : kind_(kind) {}
  Kind kind_;
  std::size_t next_ = 0;
  std::size_t end_ = 0;
  std::vector<std::uint32_t> positions_;
  std::optional<Statement> statement_;
};

// Builds the index of `order`, the pair's order of the warehouse state that
// `head` names, from the store's warehouse into `file`: written into
// `<file>.building` and renamed over `file` once whole. Fails (and leaves
// nothing) when the warehouse changes from `stamp` while it is read.
core::Result<void> build_gold_text_index_file(GoldSampleStore& store, const GoldSearchOrder& order,
                                              const std::filesystem::path& file, std::string_view head,
                                              const GoldFileStamp& stamp);

// The index in `file` when it was built under exactly `head` for an order of
// `places` positions; an error when it is missing, of another state or
// kind, or damaged.
core::Result<GoldTextIndex> open_gold_text_index(const std::filesystem::path& file, std::string_view head,
                                                 std::size_t places);

// The positions from `start` on whose search text may hold `query`
// (lower-cased, not empty). An error means the index is damaged.
core::Result<GoldTextCandidates> gold_text_index_candidates(GoldTextIndex& index, std::string_view query,
                                                            std::size_t start);

// The index of `order`, the pair's kept order for the warehouse state
// `stamp` (as kept_gold_search_order gave both), when its file is at hand
// and whole; otherwise none, and the index is built in the background.
std::optional<GoldTextIndex> kept_gold_text_index(GoldSampleStore& store, std::string_view pair_id,
                                                  const std::shared_ptr<const GoldSearchOrder>& order,
                                                  const GoldFileStamp& stamp);

// Whether the pair's index can be kept at all: false when the studio's data
// folder is unknown, so no cache file can be written.
bool gold_text_index_can_be_kept(std::string_view path, std::string_view pair_id);

// Drops the index file of the state `stamp` that a search found damaged and
// has it built anew in the background.
void rebuild_damaged_gold_text_index(GoldSampleStore& store, std::string_view pair_id,
                                     std::shared_ptr<const GoldSearchOrder> order, const GoldFileStamp& stamp);

// Has the index of the pair made ready in the background while its order is
// not yet at hand: once the order is read (gold_sample_order.hpp), the index
// of that state is taken from its file or built.
void prepare_gold_text_index(GoldSampleStore& store, std::string_view pair_id);

// Blocks until no background build of an index runs.
void wait_for_gold_text_index_builds();

// After a build of a pair's index failed for a reason that does not pass by
// itself (a full disk, a folder it may not write), no build of that
// warehouse and pair starts for this long, by the active clock: a search
// that would start one says why instead. A new start of the studio tries
// again at once.
inline constexpr std::chrono::minutes kGoldTextIndexRetryAfter{10};

// Why the last build of the pair's index failed, while no new build may
// start (kGoldTextIndexRetryAfter); none otherwise.
std::optional<std::string> gold_text_index_failure(std::string_view path, std::string_view pair_id);

// "The sample search could not be prepared: <reason>." — a search's answer
// while the index cannot be built.
std::string gold_search_unprepared_text(std::string_view reason);

}  // namespace talmosk::db
