// The search order of a warehouse's curated records, kept between calls.
//
// A search page is ordered by quality, then updatedAt, then row. In a large
// warehouse those columns lie behind each record's text, and the warehouse
// has no index on updatedAt that the studio could use (it never writes the
// file), so ordering a pair in SQL reads every record of a quality tier the
// page reaches, and the whole order of 300,000 records takes seconds. The
// order of a pair (quality, updatedAt, row id and kind of each curated record
// and the records of each genre, some tens of bytes a record) is therefore
// read once and kept while the file is unchanged; a page then reads only the
// records it walks past.
//
// "Unchanged" is the file's identity, size and modification time, the change
// counter in its header, and the size and modification time of its write-ahead
// log: any write by the curators' tooling changes one of them, and the next
// call has the order read afresh. At most four orders (warehouse and pair) are
// kept; the oldest goes first.
//
// Each order read is also written to a file in the studio's data folder
// (`gold-order-cache/`), under the stamp it was read with and a SHA-256 of its
// bytes, so the first search after a restart need not read the order again:
// a file is taken only when its stamp is the warehouse's present stamp, its
// digest holds and its entries are in search order; any other file is read
// past and replaced.
//
// No search waits for an order to be read: a search that finds none at hand
// is ordered by SQLite (gold_sample_store.hpp) while the order is read in the
// background.
//
// Thread-safety: any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "db/gold_sample_store.hpp"

namespace talmosk::db {

// Where a record stands in the search order: what a cursor's record is
// placed by.
struct GoldOrderEntry {
  std::int64_t quality_score = 0;
  std::string updated_at;
  std::int64_t row = 0;
};

// One curated record of a kept order; its updatedAt lies in the order's
// `updated_at_texts` (one buffer rather than a string each, which would take
// about twice the memory).
struct GoldOrderPlace {
  std::int64_t quality_score = 0;
  std::int64_t row = 0;
  std::uint32_t updated_at_offset = 0;
  std::uint32_t updated_at_size = 0;
  std::uint32_t kind = 0;  // index into GoldSearchOrder::kinds
};

// A pair's curated records in search order, with their kinds and genres, so
// that a page narrowed by genre or kind passes over the other records without
// reading them.
struct GoldSearchOrder {
  std::vector<GoldOrderPlace> places;  // in search order
  std::string updated_at_texts;
  std::vector<std::string> kinds;  // distinct
  // Each genre's records, as ascending positions in `places`.
  std::map<std::string, std::vector<std::uint32_t>, std::less<>> genres;

  std::string_view updated_at(const GoldOrderPlace& place) const {
    return std::string_view(updated_at_texts).substr(place.updated_at_offset, place.updated_at_size);
  }
  // The position of the first place that comes after `entry`.
  std::size_t first_after(const GoldOrderEntry& entry) const;
};

// The entry of a row whose first three columns are quality_score,
// updated_at and rowid.
core::Result<GoldOrderEntry> read_gold_order_entry(const Statement& row);

// Drops the orders kept in memory, as a restart does; the order files stay.
void forget_kept_gold_orders();

// Reads the order of `pair_id` from the store's warehouse now.
core::Result<GoldSearchOrder> read_gold_search_order(GoldSampleStore& store, std::string_view pair_id);

// The order of `pair_id` for the warehouse's present state when it is at
// hand, kept in memory or in its file; otherwise none, and the order is read
// in the background on a connection of its own (one read at a time for a
// warehouse and pair), kept and written to its file for later searches.
// Fails only when the warehouse file cannot be looked at.
core::Result<std::shared_ptr<const GoldSearchOrder>> kept_gold_search_order(GoldSampleStore& store,
                                                                            std::string_view pair_id);

// Blocks until no background read of an order runs.
void wait_for_gold_order_reads();

}  // namespace talmosk::db
