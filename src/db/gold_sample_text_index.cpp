#include "db/gold_sample_text_index.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <utility>

namespace talmosk::db {
namespace {

constexpr std::size_t kGoldIndexesKept = 2;
constexpr std::uint32_t kKeySpace = 1u << 24;
// Two bytes past the end of every search text; never a byte of lower-cased
// UTF-8, so these sequences never stand for a query's own bytes.
constexpr char kTextEnd = '\xFF';
// A query of one or two bytes whose sequences' lists hold more than this
// many bytes is too common to narrow down: a page walked in order fills
// sooner than the lists are read.
constexpr std::size_t kShortQueryListBytes = 1u << 20;

constexpr std::string_view kIndexFileMagic = "tal-mosk gold text index 1\n";
constexpr std::string_view kIndexFileExtension = ".text-index";

std::uint32_t sequence_key(unsigned char a, unsigned char b, unsigned char c) {
  return (std::uint32_t{a} << 16) | (std::uint32_t{b} << 8) | std::uint32_t{c};
}

void put_varint(std::string& out, std::uint32_t value) {
  while (value >= 0x80) {
    out.push_back(static_cast<char>((value & 0x7F) | 0x80));
    value >>= 7;
  }
  out.push_back(static_cast<char>(value));
}

// One sequence's list while the index is built: the gaps so far and the
// last position (plus one) it names.
struct GrowingList {
  std::uint32_t key = 0;
  std::uint32_t last = 0;
  std::string gaps;
};

std::string_view column_text(sqlite3_stmt* statement, int column) {
  const unsigned char* text = sqlite3_column_text(statement, column);
  if (text == nullptr) return {};
  return {reinterpret_cast<const char*>(text), static_cast<std::size_t>(sqlite3_column_bytes(statement, column))};
}

// The positions a list names, in the index's bounds; a damaged list ends at
// its first gap that leaves them.
std::vector<std::uint32_t> decode_list(const GoldTextIndex& index, std::size_t key_at) {
  const std::string_view gaps =
      std::string_view(index.postings).substr(index.offsets[key_at], index.offsets[key_at + 1] - index.offsets[key_at]);
  std::vector<std::uint32_t> positions;
  std::uint64_t value = 0;  // the last position plus one
  std::uint64_t gap = 0;
  int shift = 0;
  for (const char byte : gaps) {
    const auto bits = static_cast<unsigned char>(byte);
    if (shift > 28) break;
    gap |= std::uint64_t{bits & 0x7Fu} << shift;
    if ((bits & 0x80u) != 0) {
      shift += 7;
      continue;
    }
    value += gap;
    if (gap == 0 || value > index.places) break;
    positions.push_back(static_cast<std::uint32_t>(value - 1));
    gap = 0;
    shift = 0;
  }
  return positions;
}

std::size_t list_bytes(const GoldTextIndex& index, std::size_t key_at) {
  return index.offsets[key_at + 1] - index.offsets[key_at];
}

// The positions of the lists whose keys lie in [first, last], merged.
std::optional<std::vector<std::uint32_t>> union_of_range(const GoldTextIndex& index, std::uint32_t first,
                                                         std::uint32_t last) {
  const auto begin = std::lower_bound(index.keys.begin(), index.keys.end(), first);
  const auto end = std::upper_bound(begin, index.keys.end(), last);
  std::size_t bytes = 0;
  for (auto key = begin; key != end; ++key) {
    bytes += list_bytes(index, static_cast<std::size_t>(key - index.keys.begin()));
  }
  if (bytes > kShortQueryListBytes) return std::nullopt;
  std::vector<std::uint32_t> merged;
  for (auto key = begin; key != end; ++key) {
    const std::vector<std::uint32_t> list = decode_list(index, static_cast<std::size_t>(key - index.keys.begin()));
    merged.insert(merged.end(), list.begin(), list.end());
  }
  std::sort(merged.begin(), merged.end());
  merged.erase(std::unique(merged.begin(), merged.end()), merged.end());
  return merged;
}

// The positions every sequence of `query` (three bytes or more) names.
std::vector<std::uint32_t> intersection_of_sequences(const GoldTextIndex& index, std::string_view query) {
  std::vector<std::size_t> lists;
  for (std::size_t at = 0; at + 3 <= query.size(); ++at) {
    const std::uint32_t key = sequence_key(query[at], query[at + 1], query[at + 2]);
    const auto found = std::lower_bound(index.keys.begin(), index.keys.end(), key);
    if (found == index.keys.end() || *found != key) return {};  // no record holds this sequence
    lists.push_back(static_cast<std::size_t>(found - index.keys.begin()));
  }
  std::sort(lists.begin(), lists.end());
  lists.erase(std::unique(lists.begin(), lists.end()), lists.end());
  // The shortest list first: the candidates never outgrow it.
  std::sort(lists.begin(), lists.end(),
            [&](std::size_t a, std::size_t b) { return list_bytes(index, a) < list_bytes(index, b); });
  std::vector<std::uint32_t> candidates = decode_list(index, lists.front());
  for (std::size_t n = 1; n < lists.size() && !candidates.empty(); ++n) {
    const std::vector<std::uint32_t> list = decode_list(index, lists[n]);
    std::vector<std::uint32_t> kept;
    std::set_intersection(candidates.begin(), candidates.end(), list.begin(), list.end(), std::back_inserter(kept));
    candidates = std::move(kept);
  }
  return candidates;
}

// ---- the index file ----
//
// After the head (gold_cache_file_head): the order's size, the key count,
// the 32-bit keys, the 64-bit offsets (one more than the keys), the postings'
// length and bytes; then the digest.

std::string index_file_bytes(std::string head, const GoldTextIndex& index) {
  std::string bytes = std::move(head);
  put_gold_u64(bytes, index.places);
  put_gold_u64(bytes, index.keys.size());
  for (const std::uint32_t key : index.keys) put_gold_u32(bytes, key);
  for (const std::uint64_t offset : index.offsets) put_gold_u64(bytes, offset);
  put_gold_u64(bytes, index.postings.size());
  bytes.append(index.postings);
  return bytes;
}

// The index in a file written under exactly `head` for an order of `places`
// positions; none when it is missing, of another state or damaged.
std::optional<GoldTextIndex> read_index_file(const std::filesystem::path& file, std::string_view head,
                                             std::size_t places) {
  const auto body = read_gold_cache_file(file, head);
  if (!body) return std::nullopt;
  GoldByteReader reader(*body);
  GoldTextIndex index;
  std::uint64_t stored_places = 0;
  std::uint64_t keys = 0;
  if (!reader.u64(stored_places) || stored_places != places || !read_gold_count(reader, keys, 12)) return std::nullopt;
  index.places = static_cast<std::uint32_t>(places);
  index.keys.resize(keys);
  for (std::uint32_t& key : index.keys) {
    if (!reader.u32(key) || key >= kKeySpace) return std::nullopt;
  }
  index.offsets.resize(keys + 1);
  for (std::uint64_t& offset : index.offsets) {
    if (!reader.u64(offset)) return std::nullopt;
  }
  std::uint64_t size = 0;
  std::string_view postings;
  if (!reader.u64(size) || !reader.bytes(size, postings) || !reader.done()) return std::nullopt;
  if (std::adjacent_find(index.keys.begin(), index.keys.end(), std::greater_equal<>()) != index.keys.end() ||
      index.offsets.front() != 0 || index.offsets.back() != size ||
      !std::is_sorted(index.offsets.begin(), index.offsets.end())) {
    return std::nullopt;
  }
  index.postings.assign(postings);
  return index;
}

// ---- indexes kept between searches, and their background builds ----

// Never destroyed: a background build may still run while the process ends.
GoldStateCache<GoldTextIndex>& gold_indexes() {
  static auto* const indexes = new GoldStateCache<GoldTextIndex>(kGoldIndexesKept);
  return *indexes;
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

// Where the index of the state `stamp` is kept on disk, and what its file
// begins with.
void name_index_file(GoldIndexBuild& build) {
  build.file = gold_cache_file_path(build.path, build.pair_id, kIndexFileExtension);
  build.head = gold_cache_file_head(kIndexFileMagic, build.path, build.pair_id, build.stamp);
}

void run_gold_index_build(GoldIndexBuild build) {
  auto store = open_gold_sample_store_at(build.path);
  if (!store) return;
  std::optional<GoldTextIndex> index;
  if (!build.order) {
    wait_for_gold_order_reads();
    auto order = kept_gold_search_order(*store, build.pair_id, &build.stamp);
    if (!order || !*order) return;  // a later search starts another build
    build.order = *order;
    name_index_file(build);
    // After a restart the index of this very state may lie in its file.
    if (build.file) index = read_index_file(*build.file, build.head, build.order->places.size());
  }
  if (!index) {
    auto built = build_gold_text_index(*store, *build.order);
    if (!built) return;
    if (build.file) write_gold_cache_file(*build.file, index_file_bytes(build.head, *built));
    index = std::move(*built);
  }
  gold_indexes().keep(build.path, build.pair_id, build.stamp, std::make_shared<const GoldTextIndex>(std::move(*index)));
}

// Builds the index in the background unless a build of this warehouse and
// pair already runs.
void start_gold_index_build(GoldIndexBuild build) {
  const std::string path = build.path;
  const std::string pair_id = build.pair_id;
  gold_indexes().start(path, pair_id, [build = std::move(build)]() mutable { run_gold_index_build(std::move(build)); });
}

}  // namespace

core::Result<GoldTextIndex> build_gold_text_index(GoldSampleStore& store, const GoldSearchOrder& order) {
  auto statement = store.connection.prepare("SELECT label, text FROM gold_sample_records WHERE rowid = ?1");
  if (!statement) return core::fail(statement.error());
  // Which list each sequence has (its index plus one): one slot per possible
  // key, so a text's bytes are looked up without hashing. Zeroed by the
  // system as its pages are first touched, so a small pair touches little.
  const std::unique_ptr<std::uint32_t, decltype(&std::free)> slots(
      static_cast<std::uint32_t*>(std::calloc(kKeySpace, sizeof(std::uint32_t))), &std::free);
  if (!slots) return core::fail("Out of memory while the gold-sample text index was built.");
  std::uint32_t* const list_of = slots.get();
  std::vector<GrowingList> lists;
  std::string text;
  for (std::size_t position = 0; position < order.places.size(); ++position) {
    if (auto bound = statement->bind(1, order.places[position].row); !bound) return core::fail(bound.error());
    auto row = statement->step();
    if (!row) return core::fail(row.error());
    if (*row) {
      text = gold_sample_haystack(column_text(statement->raw(), 0), column_text(statement->raw(), 1));
      text.append(2, kTextEnd);
      const auto mark = static_cast<std::uint32_t>(position + 1);
      for (std::size_t at = 0; at + 3 <= text.size(); ++at) {
        const std::uint32_t key = sequence_key(text[at], text[at + 1], text[at + 2]);
        std::uint32_t& slot = list_of[key];
        if (slot == 0) {
          lists.push_back({key, 0, {}});
          slot = static_cast<std::uint32_t>(lists.size());
        }
        GrowingList& list = lists[slot - 1];
        if (list.last == mark) continue;  // already named for this record
        put_varint(list.gaps, mark - list.last);
        list.last = mark;
      }
    }
    if (sqlite3_reset(statement->raw()) != SQLITE_OK) return core::fail(store.connection.last_error());
  }
  std::sort(lists.begin(), lists.end(), [](const GrowingList& a, const GrowingList& b) { return a.key < b.key; });
  GoldTextIndex index;
  index.places = static_cast<std::uint32_t>(order.places.size());
  index.keys.reserve(lists.size());
  index.offsets.reserve(lists.size() + 1);
  std::size_t total = 0;
  for (const GrowingList& list : lists) total += list.gaps.size();
  index.postings.reserve(total);
  index.offsets.push_back(0);
  for (GrowingList& list : lists) {
    index.keys.push_back(list.key);
    index.postings.append(list.gaps);
    index.offsets.push_back(index.postings.size());
    std::string().swap(list.gaps);
  }
  return index;
}

std::optional<std::vector<std::uint32_t>> gold_text_index_candidates(const GoldTextIndex& index,
                                                                     std::string_view query) {
  if (query.size() >= 3) return intersection_of_sequences(index, query);
  if (query.empty()) return std::nullopt;
  const auto first = static_cast<unsigned char>(query[0]);
  if (query.size() == 1) return union_of_range(index, sequence_key(first, 0, 0), sequence_key(first, 0xFF, 0xFF));
  const auto second = static_cast<unsigned char>(query[1]);
  return union_of_range(index, sequence_key(first, second, 0), sequence_key(first, second, 0xFF));
}

std::shared_ptr<const GoldTextIndex> kept_gold_text_index(GoldSampleStore& store, std::string_view pair_id,
                                                          const std::shared_ptr<const GoldSearchOrder>& order,
                                                          const GoldFileStamp& stamp) {
  const std::string path = store.path.string();
  if (auto kept = gold_indexes().find(path, pair_id, stamp)) return kept;
  GoldIndexBuild build{path, std::string(pair_id), stamp, order, std::nullopt, ""};
  name_index_file(build);
  std::optional<GoldTextIndex> from_file;
  if (build.file) from_file = read_index_file(*build.file, build.head, order->places.size());
  if (!from_file) {
    start_gold_index_build(std::move(build));
    return nullptr;
  }
  auto shared = std::make_shared<const GoldTextIndex>(std::move(*from_file));
  gold_indexes().keep(path, std::string(pair_id), stamp, shared);
  return shared;
}

void prepare_gold_text_index(GoldSampleStore& store, std::string_view pair_id) {
  start_gold_index_build(GoldIndexBuild{store.path.string(), std::string(pair_id), {}, nullptr, std::nullopt, ""});
}

void forget_kept_gold_text_indexes() { gold_indexes().clear(); }

void wait_for_gold_text_index_builds() { gold_indexes().wait(); }

}  // namespace talmosk::db
