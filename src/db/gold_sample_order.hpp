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
// (`gold-order-cache/`), under the stamp it was read with and a checksum of its
// bytes, so the first search after a restart need not read the order again:
// a file is taken only when its stamp is the warehouse's present stamp, its
// checksum holds and its entries are in search order; any other file is read
// past and replaced.
//
// No search waits for an order to be read: a search that finds none at hand
// is ordered by SQLite (gold_sample_store.hpp) while the order is read in the
// background.
//
// Thread-safety: any thread.
#pragma once

#include <sys/types.h>

#include <algorithm>
#include <array>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <exception>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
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
// about twice the memory). The order file holds places as they lie in
// memory, so every byte of one is a field.
struct GoldOrderPlace {
  std::int64_t quality_score = 0;
  std::int64_t row = 0;
  std::uint32_t updated_at_offset = 0;
  std::uint32_t updated_at_size = 0;
  std::uint32_t kind = 0;    // index into GoldSearchOrder::kinds
  std::uint32_t unused = 0;  // written as 0
};
static_assert(sizeof(GoldOrderPlace) == 32);

// A pair's curated records in search order, with their kinds and genres, so
// that a page narrowed by genre or kind passes over the other records without
// reading them. The places, texts and genre positions are views into
// `storage`: the vectors of an order read from the warehouse, or the order
// file mapped as it lies (the first search after a restart copies nothing).
struct GoldSearchOrder {
  std::span<const GoldOrderPlace> places;  // in search order
  std::string_view updated_at_texts;
  std::vector<std::string> kinds;  // distinct
  // Each genre's records, as ascending positions in `places`.
  std::map<std::string, std::span<const std::uint32_t>, std::less<>> genres;
  std::shared_ptr<const void> storage;

  std::string_view updated_at(const GoldOrderPlace& place) const {
    return updated_at_texts.substr(place.updated_at_offset, place.updated_at_size);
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
// Fails only when the warehouse file cannot be looked at. With `stamp`, an
// order at hand comes with the warehouse state it belongs to.
struct GoldFileStamp;
core::Result<std::shared_ptr<const GoldSearchOrder>> kept_gold_search_order(GoldSampleStore& store,
                                                                            std::string_view pair_id,
                                                                            GoldFileStamp* stamp = nullptr);

// Blocks until no background read of an order runs.
void wait_for_gold_order_reads();

// ---- the warehouse state and the cache folder (shared with the text index,
// gold_sample_text_index.hpp) ----

// What tells one state of the warehouse file from another.
struct GoldFileStamp {
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  std::int64_t modified_ns = 0;
  std::array<unsigned char, 4> change_counter{};
  off_t wal_size = -1;
  std::int64_t wal_modified_ns = 0;
  bool operator==(const GoldFileStamp&) const = default;
};

// The present state of the warehouse file at `path`.
core::Result<GoldFileStamp> read_gold_file_stamp(const std::filesystem::path& path);

// What a cache file of one warehouse state and pair begins with: `magic` (a
// line naming the file's kind and layout), the warehouse path, the pair and
// the stamp.
std::string gold_cache_file_head(std::string_view magic, std::string_view path, std::string_view pair_id,
                                 const GoldFileStamp& stamp);

// The cache file of a warehouse and pair in the studio's data folder
// (`gold-order-cache/`, named by a SHA-256 of both, then `extension`); none
// when the data folder cannot be found. The first call for a folder in the
// process removes what cut-short writes left there (temporaries no process
// holds locked) and the files of a retired layout.
std::optional<std::filesystem::path> gold_cache_file_path(std::string_view path, std::string_view pair_id,
                                                          std::string_view extension);

// How the error of a temporary that another process holds ends.
inline constexpr std::string_view kGoldCacheFileBusyTail = " is being written elsewhere.";

// A file being written beside its final name in the cache folder (`.tmp`,
// or `.building` for a database): created, or emptied when a cut-short
// write left it, and locked while this handle lives, so that the first use
// of the folder by another process (which removes the temporaries nobody
// holds: gold_cache_file_path) leaves it alone. Removed when the handle ends
// unless it was renamed over its final name.
class GoldCacheTemporary {
 public:
  // Fails when another process holds the file, or it cannot be made.
  static core::Result<GoldCacheTemporary> create(std::filesystem::path path);
  GoldCacheTemporary(GoldCacheTemporary&& other) noexcept;
  GoldCacheTemporary& operator=(GoldCacheTemporary&&) = delete;
  ~GoldCacheTemporary();

  const std::filesystem::path& path() const { return path_; }
  int fd() const { return fd_; }
  // Flushes the file to disk and renames it over `file`; false when either
  // fails (the temporary is then removed when the handle ends).
  bool rename_over(const std::filesystem::path& file);

 private:
  GoldCacheTemporary(std::filesystem::path path, int fd) : path_(std::move(path)), fd_(fd) {}
  std::filesystem::path path_;
  int fd_ = -1;
};

// Background work on a warehouse and pair (reading its order, building its
// text index): one piece at a time for a warehouse and pair, each on a thread
// of its own. Thread-safety: any thread.
class GoldBackgroundWork {
 public:
  // Runs `work` on a thread of its own unless work for this warehouse and
  // pair already runs. Work that fails (out of memory, say) or finds no
  // thread is started again by a later search.
  void start(const std::string& path, const std::string& pair_id, std::function<void()> work) {
    const std::lock_guard<std::mutex> lock(mutex_);
    auto [running, started] = running_.emplace(path, pair_id);
    if (!started) return;
    try {
      std::thread([this, key = *running, work = std::move(work)]() noexcept {
        try {
          work();
        } catch (const std::exception&) {
        }
        const std::lock_guard<std::mutex> done(mutex_);
        running_.erase(key);
        done_.notify_all();
      }).detach();
    } catch (const std::exception&) {
      running_.erase(running);
    }
  }

  // Blocks until no work runs.
  void wait() {
    std::unique_lock<std::mutex> lock(mutex_);
    done_.wait(lock, [&] { return running_.empty(); });
  }

 private:
  std::mutex mutex_;
  std::set<std::pair<std::string, std::string>> running_;
  std::condition_variable done_;
};

// What is kept of each warehouse and pair for one warehouse state (its
// order), with the background work that makes it: at most `capacity` values,
// the oldest going first. Thread-safety: any thread.
template <class T>
class GoldStateCache {
 public:
  explicit GoldStateCache(std::size_t capacity) : capacity_(capacity) {}

  // The value kept for the warehouse and pair in the state `stamp`; one of
  // an earlier state is dropped.
  std::shared_ptr<const T> find(std::string_view path, std::string_view pair_id, const GoldFileStamp& stamp) {
    const std::lock_guard<std::mutex> lock(mutex_);
    const auto found = std::find_if(kept_.begin(), kept_.end(), [&](const Kept& kept) {
      return kept.path == path && kept.pair_id == pair_id;
    });
    if (found == kept_.end()) return nullptr;
    if (found->stamp == stamp) return found->value;
    kept_.erase(found);
    return nullptr;
  }

  void keep(std::string path, std::string pair_id, const GoldFileStamp& stamp, std::shared_ptr<const T> value) {
    const std::lock_guard<std::mutex> lock(mutex_);
    std::erase_if(kept_, [&](const Kept& kept) { return kept.path == path && kept.pair_id == pair_id; });
    if (kept_.size() >= capacity_) kept_.pop_front();
    kept_.push_back({std::move(path), std::move(pair_id), stamp, std::move(value)});
  }

  // Drops every value kept, as a restart does.
  void clear() {
    const std::lock_guard<std::mutex> lock(mutex_);
    kept_.clear();
  }

  GoldBackgroundWork& work() { return work_; }

 private:
  struct Kept {
    std::string path;
    std::string pair_id;
    GoldFileStamp stamp;
    std::shared_ptr<const T> value;
  };
  const std::size_t capacity_;
  std::mutex mutex_;
  std::deque<Kept> kept_;  // newest last
  GoldBackgroundWork work_;
};

}  // namespace talmosk::db
