// The text index of a pair's kept search order: which records' search text
// (the lower-cased label, a space and the lower-cased text, exactly what the
// query filter looks in) holds each three-byte sequence, so that a search
// with a query reads only the records that can hold it instead of testing
// every text of the pair.
//
// A record whose search text holds the query holds every three-byte
// sequence of the query, so the records whose lists all name it are a
// superset of the matches; each is then judged by the query filter itself
// when its row is read. The search text is indexed with two bytes past its
// end (0xFF, which lower-cased UTF-8 never holds) so that every byte of it
// starts a sequence: a query of one or two bytes then takes the records of
// the sequences that begin with it. Records are named by their position in
// the kept order, so the candidates come in search order.
//
// An index belongs to one warehouse state and pair, like the order it
// follows: it is built in the background on a connection of its own (one
// build at a time for a warehouse and pair; a search with a query that finds
// no order at hand has it built once the order is read), kept in memory (at
// most two) and written beside the order file (`.text-index`) under the same
// stamp; it is never taken for another state. Building reads every text of
// the pair once; the warehouse is never written.
//
// Thread-safety: any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "db/gold_sample_order.hpp"
#include "db/gold_sample_store.hpp"

namespace talmosk::db {

// Each sequence's positions in the kept order, ascending, as varint gaps.
struct GoldTextIndex {
  std::uint32_t places = 0;            // the order's size
  std::vector<std::uint32_t> keys;     // ascending; a sequence's three bytes, first byte highest
  std::vector<std::uint64_t> offsets;  // keys.size() + 1 offsets into `postings`
  std::string postings;
};

// Builds the index of `order` from the store's warehouse now.
core::Result<GoldTextIndex> build_gold_text_index(GoldSampleStore& store, const GoldSearchOrder& order);

// The ascending positions whose search text may hold `query` (lower-cased,
// not empty); none when the index cannot narrow it down cheaply (a query of
// one or two bytes that starts very many sequences, so its matches are
// plenty and a walk in order fills a page soon).
std::optional<std::vector<std::uint32_t>> gold_text_index_candidates(const GoldTextIndex& index,
                                                                     std::string_view query);

// The index of `order`, the pair's kept order for the warehouse state
// `stamp` (as kept_gold_search_order gave both), when it is at hand, kept in
// memory or in its file; otherwise none, and the index is built in the
// background.
std::shared_ptr<const GoldTextIndex> kept_gold_text_index(GoldSampleStore& store, std::string_view pair_id,
                                                          const std::shared_ptr<const GoldSearchOrder>& order,
                                                          const GoldFileStamp& stamp);

// Has the index of the pair made ready in the background while its order is
// not yet at hand: once the order is read (gold_sample_order.hpp), the index
// of that state is taken from its file or built.
void prepare_gold_text_index(GoldSampleStore& store, std::string_view pair_id);

// Drops the indexes kept in memory, as a restart does; their files stay.
void forget_kept_gold_text_indexes();

// Blocks until no background build of an index runs.
void wait_for_gold_text_index_builds();

}  // namespace talmosk::db
