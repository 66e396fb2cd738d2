#include "db/gold_sample_order.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <condition_variable>
#include <deque>
#include <limits>
#include <mutex>
#include <set>
#include <thread>

#include "core/files.hpp"
#include "core/hash.hpp"
#include "db/app_db.hpp"

namespace talmosk::db {
namespace {

constexpr std::size_t kGoldOrdersKept = 4;

// Higher quality, later update, lower row first.
bool order_key_before(std::int64_t quality_a, std::string_view updated_a, std::int64_t row_a, std::int64_t quality_b,
                      std::string_view updated_b, std::int64_t row_b) {
  if (quality_a != quality_b) return quality_a > quality_b;
  if (updated_a != updated_b) return updated_a > updated_b;
  return row_a < row_b;
}

// Orders places by their keys, their updatedAt texts in `texts`.
struct PlaceBefore {
  std::string_view texts;
  std::string_view updated_at(const GoldOrderPlace& place) const {
    return texts.substr(place.updated_at_offset, place.updated_at_size);
  }
  bool operator()(const GoldOrderPlace& a, const GoldOrderPlace& b) const {
    return order_key_before(a.quality_score, updated_at(a), a.row, b.quality_score, updated_at(b), b.row);
  }
};

// What an order read from the warehouse holds, which its views show.
struct GoldOrderParts {
  std::vector<GoldOrderPlace> places;
  std::string updated_at_texts;
  std::map<std::string, std::vector<std::uint32_t>, std::less<>> genres;
};

// Appends a place with `updated_at` to the order's buffer; false when the
// buffer would pass what a 32-bit offset reaches.
bool add_place(GoldOrderParts& parts, std::int64_t quality, std::int64_t row, std::string_view updated_at,
               std::uint32_t kind) {
  const std::size_t offset = parts.updated_at_texts.size();
  if (offset + updated_at.size() > std::numeric_limits<std::uint32_t>::max()) return false;
  parts.updated_at_texts.append(updated_at);
  parts.places.push_back({quality, row, static_cast<std::uint32_t>(offset),
                          static_cast<std::uint32_t>(updated_at.size()), kind, 0});
  return true;
}
constexpr off_t kChangeCounterOffset = 24;

std::int64_t modified_ns(const struct stat& status) {
  return static_cast<std::int64_t>(status.st_mtim.tv_sec) * 1'000'000'000 + status.st_mtim.tv_nsec;
}

}  // namespace

core::Result<GoldFileStamp> read_gold_file_stamp(const std::filesystem::path& path) {
  GoldFileStamp stamp;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return core::fail(core::errno_text(errno));
  struct stat status {};
  const bool read = ::fstat(fd, &status) == 0;
  if (read) {
    stamp.device = status.st_dev;
    stamp.inode = status.st_ino;
    stamp.size = status.st_size;
    stamp.modified_ns = modified_ns(status);
    // A short read (a file smaller than a header) leaves the counter zero.
    (void)::pread(fd, stamp.change_counter.data(), stamp.change_counter.size(), kChangeCounterOffset);
  }
  ::close(fd);
  if (!read) return core::fail(core::errno_text(errno));
  struct stat wal {};
  if (::stat((path.string() + "-wal").c_str(), &wal) == 0) {
    stamp.wal_size = wal.st_size;
    stamp.wal_modified_ns = modified_ns(wal);
  }
  return stamp;
}

namespace {

// ---- the order file ----
//
// The bytes: a magic line, the warehouse path and the pair (each a 32-bit
// length and its bytes), the stamp's seven fields, then, each part starting
// on a multiple of eight bytes: the entry count and the places as they lie
// in memory (GoldOrderPlace), the updatedAt texts in one run (their length
// first), the kind count and each kind, the genre count and each genre (its
// name, its count of positions and the 32-bit positions), then a 64-bit
// checksum of everything before it (gold_cache_checksum). Counts are 64-bit,
// lengths 32-bit; all are in the machine's byte order: the file is this
// machine's cache, never moved elsewhere. The layout lets a restart take the
// order where it lies in the mapped file, copying nothing but the kinds.

constexpr std::string_view kOrderFileMagic = "tal-mosk gold order 4\n";
constexpr std::string_view kOrderFileExtension = ".order";
constexpr std::size_t kChecksumBytes = 8;

constexpr std::uint64_t kChecksumPrime1 = 0x9E3779B185EBCA87ULL;
constexpr std::uint64_t kChecksumPrime2 = 0xC2B2AE3D27D4EB4FULL;
constexpr std::uint64_t kChecksumPrime3 = 0x165667B19E3779F9ULL;

std::uint64_t rotate_left(std::uint64_t value, int bits) { return (value << bits) | (value >> (64 - bits)); }

// A checksum of a cache file's bytes that finds damage (a torn write, a
// flipped or zeroed page), not a writer who means harm: the file is the
// user's own cache, mode 0600, in the user's own folder. Four lanes of
// 64-bit multiply-and-rotate over eight bytes each at a time run at some
// gigabytes a second, where a SHA-256 of the 14 MB order of 300,000 records
// cost the first search after a restart 30 to 40 ms.
std::uint64_t gold_cache_checksum(std::string_view bytes) {
  std::uint64_t lanes[4] = {kChecksumPrime1 + kChecksumPrime2, kChecksumPrime2, 0, 0 - kChecksumPrime1};
  std::size_t at = 0;
  for (; at + 32 <= bytes.size(); at += 32) {
    for (std::size_t lane = 0; lane < 4; ++lane) {
      std::uint64_t word = 0;
      std::memcpy(&word, bytes.data() + at + lane * 8, sizeof word);
      lanes[lane] = rotate_left(lanes[lane] + word * kChecksumPrime2, 31) * kChecksumPrime1;
    }
  }
  std::uint64_t sum = static_cast<std::uint64_t>(bytes.size()) * kChecksumPrime3;
  for (std::size_t lane = 0; lane < 4; ++lane) {
    sum = (sum ^ rotate_left(lanes[lane], static_cast<int>(7 + lane * 5))) * kChecksumPrime1 + kChecksumPrime3;
  }
  for (; at < bytes.size(); ++at) {
    sum = rotate_left((sum ^ static_cast<unsigned char>(bytes[at])) * kChecksumPrime1, 11);
  }
  sum ^= sum >> 33;
  sum *= kChecksumPrime2;
  sum ^= sum >> 29;
  sum *= kChecksumPrime3;
  return sum ^ (sum >> 32);
}

void put_gold_u64(std::string& out, std::uint64_t value) {
  out.append(reinterpret_cast<const char*>(&value), sizeof value);
}

// Reads fixed-size fields off the front of a byte range; every read past
// its end fails.
class GoldByteReader {
 public:
  explicit GoldByteReader(std::string_view bytes) : rest_(bytes) {}
  bool u64(std::uint64_t& value) { return take(&value, sizeof value); }
  bool text(std::string_view& value) {
    std::uint32_t size = 0;
    if (!take(&size, sizeof size)) return false;
    return bytes(size, value);
  }
  bool text(std::string& value) {
    std::string_view view;
    if (!text(view)) return false;
    value.assign(view);
    return true;
  }
  // The next `size` bytes as they stand.
  bool bytes(std::size_t size, std::string_view& value) {
    if (rest_.size() < size) return false;
    value = rest_.substr(0, size);
    rest_.remove_prefix(size);
    return true;
  }
  // The next `count` items of type T as they lie (the reader stands on a
  // multiple of T's alignment in memory).
  template <class T>
  bool items(std::size_t count, std::span<const T>& value) {
    if (count > rest_.size() / sizeof(T) ||
        reinterpret_cast<std::uintptr_t>(rest_.data()) % alignof(T) != 0) {
      return false;
    }
    value = {reinterpret_cast<const T*>(rest_.data()), count};
    rest_.remove_prefix(count * sizeof(T));
    return true;
  }
  // Passes over the padding up to the next multiple of eight bytes in
  // memory (the file is mapped on a page boundary, so of the file too).
  bool align() {
    const std::size_t padding = (8 - reinterpret_cast<std::uintptr_t>(rest_.data()) % 8) % 8;
    if (rest_.size() < padding) return false;
    rest_.remove_prefix(padding);
    return true;
  }
  bool done() const { return rest_.empty(); }
  std::size_t left() const { return rest_.size(); }

 private:
  bool take(void* out, std::size_t size) {
    if (rest_.size() < size) return false;
    std::memcpy(out, rest_.data(), size);
    rest_.remove_prefix(size);
    return true;
  }
  std::string_view rest_;
};

// A count read from the file, when the bytes left could hold that many items
// of at least `item_bytes` each.
bool read_gold_count(GoldByteReader& reader, std::uint64_t& count, std::size_t item_bytes) {
  return reader.u64(count) && count <= reader.left() / item_bytes;
}

// Zero bytes up to the next multiple of eight.
void put_padding(std::string& out) { out.append((8 - out.size() % 8) % 8, '\0'); }

void put_text(std::string& out, std::string_view text) {
  const auto size = static_cast<std::uint32_t>(text.size());
  out.append(reinterpret_cast<const char*>(&size), sizeof size);
  out.append(text);
}

void put_stamp(std::string& out, const GoldFileStamp& stamp) {
  put_gold_u64(out, static_cast<std::uint64_t>(stamp.device));
  put_gold_u64(out, static_cast<std::uint64_t>(stamp.inode));
  put_gold_u64(out, static_cast<std::uint64_t>(stamp.size));
  put_gold_u64(out, static_cast<std::uint64_t>(stamp.modified_ns));
  out.append(reinterpret_cast<const char*>(stamp.change_counter.data()), stamp.change_counter.size());
  put_gold_u64(out, static_cast<std::uint64_t>(stamp.wal_size));
  put_gold_u64(out, static_cast<std::uint64_t>(stamp.wal_modified_ns));
}

}  // namespace

std::string gold_cache_file_head(std::string_view magic, std::string_view path, std::string_view pair_id,
                                 const GoldFileStamp& stamp) {
  std::string head(magic);
  put_text(head, path);
  put_text(head, pair_id);
  put_stamp(head, stamp);
  return head;
}

namespace {

std::string order_file_bytes(std::string head, const GoldSearchOrder& order) {
  std::string bytes = std::move(head);
  bytes.reserve(bytes.size() + order.places.size_bytes() + order.updated_at_texts.size() + 4096);
  put_padding(bytes);
  put_gold_u64(bytes, order.places.size());
  bytes.append(reinterpret_cast<const char*>(order.places.data()), order.places.size_bytes());
  put_gold_u64(bytes, order.updated_at_texts.size());
  bytes.append(order.updated_at_texts);
  put_padding(bytes);
  put_gold_u64(bytes, order.kinds.size());
  for (const std::string& kind : order.kinds) put_text(bytes, kind);
  put_padding(bytes);
  put_gold_u64(bytes, order.genres.size());
  for (const auto& [genre, positions] : order.genres) {
    put_text(bytes, genre);
    put_padding(bytes);
    put_gold_u64(bytes, positions.size());
    bytes.append(reinterpret_cast<const char*>(positions.data()), positions.size_bytes());
  }
  return bytes;
}

// The kinds and genres that follow the places; false when they do not fit
// the places.
bool read_order_filters(GoldByteReader& reader, GoldSearchOrder& order) {
  std::uint64_t kinds = 0;
  if (!reader.align() || !read_gold_count(reader, kinds, 4)) return false;
  order.kinds.resize(kinds);
  for (std::string& kind : order.kinds) {
    if (!reader.text(kind)) return false;
  }
  std::uint64_t genres = 0;
  if (!reader.align() || !read_gold_count(reader, genres, 12)) return false;  // a name's length, a count
  for (std::uint64_t n = 0; n < genres; ++n) {
    std::string genre;
    std::uint64_t count = 0;
    std::span<const std::uint32_t> positions;
    if (!reader.text(genre) || !reader.align() || !reader.u64(count) || !reader.items(count, positions)) return false;
    if (!positions.empty() && positions.back() >= order.places.size()) return false;
    if (std::adjacent_find(positions.begin(), positions.end(), std::greater_equal<>()) != positions.end()) return false;
    if (!order.genres.emplace(std::move(genre), positions).second) return false;
  }
  return true;
}

// A cache file mapped into memory, its pages brought in together rather than
// each on first touch; empty when it cannot be mapped. Cache files are never
// changed in place (a new one is renamed over the old), so the mapping holds
// what was read for as long as it lives.
class GoldMappedFile {
 public:
  explicit GoldMappedFile(const std::filesystem::path& file) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    struct stat status {};
    if (::fstat(fd, &status) == 0 && status.st_size > 0) {
      void* mapped = ::mmap(nullptr, static_cast<std::size_t>(status.st_size), PROT_READ, MAP_PRIVATE | MAP_POPULATE,
                            fd, 0);
      if (mapped != MAP_FAILED) bytes_ = {static_cast<const char*>(mapped), static_cast<std::size_t>(status.st_size)};
    }
    ::close(fd);
  }
  ~GoldMappedFile() {
    if (!bytes_.empty()) ::munmap(const_cast<char*>(bytes_.data()), bytes_.size());
  }
  GoldMappedFile(const GoldMappedFile&) = delete;
  GoldMappedFile& operator=(const GoldMappedFile&) = delete;

  std::string_view bytes() const { return bytes_; }

 private:
  std::string_view bytes_;
};

// Whether the file begins with `head`, read without the rest: a file of an
// earlier state is passed over without reading its entries.
bool cache_file_begins_with(const std::filesystem::path& file, std::string_view head) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  std::string bytes(head.size(), '\0');
  const ssize_t read = ::pread(fd, bytes.data(), bytes.size(), 0);
  ::close(fd);
  return read == static_cast<ssize_t>(head.size()) && bytes == head;
}

// The bytes between `head` and the checksum of a mapped file written under
// exactly `head`; none when it is of another state or damaged.
std::optional<std::string_view> gold_cache_file_body(const GoldMappedFile& mapped, std::string_view head) {
  const std::string_view all = mapped.bytes();
  if (all.size() < head.size() + kChecksumBytes) return std::nullopt;
  const std::string_view summed = all.substr(0, all.size() - kChecksumBytes);
  std::uint64_t checksum = 0;
  std::memcpy(&checksum, all.data() + summed.size(), sizeof checksum);
  if (!summed.starts_with(head) || gold_cache_checksum(summed) != checksum) return std::nullopt;
  return summed.substr(head.size());
}

// Writes `bytes` and their checksum to `file`, beside its final name and
// renamed over it, so a reader sees the old file or the whole new one. Best
// effort: a file that cannot be written is made again next time.
void write_gold_cache_file(const std::filesystem::path& file, std::string bytes) {
  put_gold_u64(bytes, gold_cache_checksum(bytes));
  auto temporary = GoldCacheTemporary::create(file.string() + ".tmp");
  if (!temporary || !core::write_all_to_fd(temporary->fd(), bytes)) return;
  temporary->rename_over(file);
}

// Whether `fd`, open on `path`, is still the file at that path (a sweep may
// have removed it between the open and the lock).
bool still_at_path(int fd, const std::filesystem::path& path) {
  struct stat open {};
  struct stat named {};
  return ::fstat(fd, &open) == 0 && ::stat(path.c_str(), &named) == 0 && open.st_dev == named.st_dev &&
         open.st_ino == named.st_ino;
}

constexpr std::string_view kTemporarySuffixes[] = {".tmp", ".building"};
// The text index files of an earlier layout (a hand-written index read whole
// into memory), never read again.
constexpr std::string_view kRetiredSuffixes[] = {".text-index"};

// Removes what cut-short writes left in the cache folder: temporaries that
// no writer holds locked (their writer was killed or the machine stopped),
// and files of a retired layout. A temporary another process is writing is
// locked, and left alone.
void sweep_gold_cache_folder(const std::filesystem::path& folder) {
  std::error_code error;
  for (std::filesystem::directory_iterator entry(folder, error), end; !error && entry != end; entry.increment(error)) {
    const std::string name = entry->path().filename().string();
    const auto ends_with_any = [&](const auto& suffixes) {
      return std::any_of(std::begin(suffixes), std::end(suffixes),
                         [&](std::string_view suffix) { return name.ends_with(suffix); });
    };
    if (ends_with_any(kRetiredSuffixes)) {
      std::filesystem::remove(entry->path(), error);
      error.clear();
      continue;
    }
    if (!ends_with_any(kTemporarySuffixes)) continue;
    const int fd = ::open(entry->path().c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) continue;
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && still_at_path(fd, entry->path())) ::unlink(entry->path().c_str());
    ::close(fd);
  }
}

// Sweeps each cache folder once in the process, before the first file in it
// is used.
void sweep_gold_cache_folder_once(const std::filesystem::path& folder) {
  static std::mutex mutex;
  static auto* const swept = new std::set<std::filesystem::path>();  // never destroyed, like the caches
  const std::lock_guard<std::mutex> lock(mutex);
  if (!swept->insert(folder).second) return;
  sweep_gold_cache_folder(folder);
}

}  // namespace

core::Result<GoldCacheTemporary> GoldCacheTemporary::create(std::filesystem::path path) {
  std::error_code ignored;
  std::filesystem::create_directories(path.parent_path(), ignored);
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return core::fail(core::errno_text(errno));
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    return core::fail("The gold-sample cache file " + path.string() + std::string(kGoldCacheFileBusyTail));
  }
  if (!still_at_path(fd, path) || ::ftruncate(fd, 0) != 0) {
    ::close(fd);
    return core::fail("The gold-sample cache file " + path.string() + " could not be made.");
  }
  return GoldCacheTemporary(std::move(path), fd);
}

GoldCacheTemporary::GoldCacheTemporary(GoldCacheTemporary&& other) noexcept
    : path_(std::move(other.path_)), fd_(std::exchange(other.fd_, -1)) {}

GoldCacheTemporary::~GoldCacheTemporary() {
  if (fd_ < 0) return;
  ::unlink(path_.c_str());
  ::close(fd_);
}

bool GoldCacheTemporary::rename_over(const std::filesystem::path& file) {
  if (fd_ < 0 || ::fsync(fd_) != 0 || ::rename(path_.c_str(), file.c_str()) != 0) return false;
  ::close(std::exchange(fd_, -1));
  return true;
}

std::optional<std::filesystem::path> gold_cache_file_path(std::string_view path, std::string_view pair_id,
                                                          std::string_view extension) {
  auto app_db = resolve_app_db_path();
  if (!app_db) return std::nullopt;
  const std::filesystem::path folder = app_db->parent_path() / "gold-order-cache";
  sweep_gold_cache_folder_once(folder);
  std::string key(path);
  key.push_back('\0');
  key.append(pair_id);
  return folder / (core::sha256_hex(key) + std::string(extension));
}

namespace {

// The order in a file written under exactly `head`, its views into the
// mapped file; none when the file is missing, of another state, damaged, or
// not in search order.
std::optional<GoldSearchOrder> read_order_file(const std::filesystem::path& file, std::string_view head) {
  if (!cache_file_begins_with(file, head)) return std::nullopt;
  auto mapped = std::make_shared<const GoldMappedFile>(file);
  const auto body = gold_cache_file_body(*mapped, head);
  if (!body) return std::nullopt;
  GoldByteReader reader(*body);
  std::uint64_t count = 0;
  std::uint64_t texts = 0;
  GoldSearchOrder order;
  if (!reader.align() || !reader.u64(count) || !reader.items(count, order.places) || !reader.u64(texts) ||
      !reader.bytes(texts, order.updated_at_texts)) {
    return std::nullopt;
  }
  if (!read_order_filters(reader, order) || !reader.done()) return std::nullopt;
  for (const GoldOrderPlace& place : order.places) {
    if (std::uint64_t{place.updated_at_offset} + place.updated_at_size > texts || place.kind >= order.kinds.size()) {
      return std::nullopt;
    }
  }
  if (!std::is_sorted(order.places.begin(), order.places.end(), PlaceBefore{order.updated_at_texts})) {
    return std::nullopt;
  }
  order.storage = std::move(mapped);
  return order;
}

// The pair's curated records in search order into `parts`, their kinds
// into `kinds`.
core::Result<void> read_gold_order_entries(GoldSampleStore& store, std::string_view pair_id, GoldOrderParts& parts,
                                           std::vector<std::string>& kind_names) {
  auto statement = store.connection.prepare(
      "SELECT quality_score, updated_at, rowid, kind FROM gold_sample_records "
      "WHERE editorial_status = 'curated' AND pair_id = ?1");
  if (!statement) return core::fail(statement.error());
  if (auto bound = statement->bind(1, pair_id); !bound) return core::fail(bound.error());
  std::map<std::string, std::uint32_t, std::less<>> kinds;
  while (true) {
    auto row = statement->step();
    if (!row) return core::fail(row.error());
    if (!*row) break;
    auto entry = read_gold_order_entry(*statement);
    if (!entry) return core::fail(entry.error());
    auto kind = statement->text(3);
    if (!kind) return core::fail(kind.error());
    auto [named, added] = kinds.try_emplace(std::move(*kind), static_cast<std::uint32_t>(kind_names.size()));
    if (added) kind_names.push_back(named->first);
    if (!add_place(parts, entry->quality_score, entry->row, entry->updated_at, named->second)) {
      return core::fail("The gold-sample search order of pair " + std::string(pair_id) + " is too large to keep.");
    }
  }
  std::sort(parts.places.begin(), parts.places.end(), PlaceBefore{parts.updated_at_texts});
  parts.places.shrink_to_fit();
  parts.updated_at_texts.shrink_to_fit();
  return {};
}

// Each genre's positions among the order's entries, by the same id match the
// search's genre filter makes.
core::Result<void> read_gold_order_genres(GoldSampleStore& store, std::string_view pair_id, GoldOrderParts& parts) {
  std::vector<std::pair<std::int64_t, std::uint32_t>> by_row;  // (row, position), by row
  by_row.reserve(parts.places.size());
  for (std::size_t position = 0; position < parts.places.size(); ++position) {
    by_row.emplace_back(parts.places[position].row, static_cast<std::uint32_t>(position));
  }
  std::sort(by_row.begin(), by_row.end());
  auto statement = store.connection.prepare(
      "SELECT r.rowid, g.genre_id FROM gold_sample_genres AS g JOIN gold_sample_records AS r "
      "ON g.record_id = r.id WHERE r.pair_id = ?1");
  if (!statement) return core::fail(statement.error());
  if (auto bound = statement->bind(1, pair_id); !bound) return core::fail(bound.error());
  while (true) {
    auto row = statement->step();
    if (!row) return core::fail(row.error());
    if (!*row) break;
    auto rowid = statement->integer(0);
    if (!rowid) return core::fail(rowid.error());
    const auto found = std::lower_bound(by_row.begin(), by_row.end(), std::make_pair(*rowid, std::uint32_t{0}));
    if (found == by_row.end() || found->first != *rowid) continue;  // not a curated record of the pair
    auto genre = statement->text(1);
    if (!genre) return core::fail(genre.error());
    parts.genres[std::move(*genre)].push_back(found->second);
  }
  for (auto& [genre, positions] : parts.genres) {
    std::sort(positions.begin(), positions.end());
    positions.erase(std::unique(positions.begin(), positions.end()), positions.end());
    positions.shrink_to_fit();
  }
  return {};
}

// Never destroyed: a background read may still run while the process ends.
GoldStateCache<GoldSearchOrder>& gold_orders() {
  static auto* const orders = new GoldStateCache<GoldSearchOrder>(kGoldOrdersKept);
  return *orders;
}

// What a background read needs, all taken when it was started.
struct GoldOrderRead {
  std::string path;
  std::string pair_id;
  GoldFileStamp stamp;  // taken before the read: a write meanwhile makes a later search read again
  std::optional<std::filesystem::path> file;
  std::string head;
};

void run_gold_order_read(const GoldOrderRead& read) {
  auto store = open_gold_sample_store_at(read.path);
  if (!store) return;
  auto order = read_gold_search_order(*store, read.pair_id);
  if (!order) return;
  if (read.file) write_gold_cache_file(*read.file, order_file_bytes(read.head, *order));
  gold_orders().keep(read.path, read.pair_id, read.stamp, std::make_shared<const GoldSearchOrder>(std::move(*order)));
}

}  // namespace

void forget_kept_gold_orders() { gold_orders().clear(); }

void wait_for_gold_order_reads() { gold_orders().work().wait(); }

core::Result<GoldSearchOrder> read_gold_search_order(GoldSampleStore& store, std::string_view pair_id) {
  auto parts = std::make_shared<GoldOrderParts>();
  GoldSearchOrder order;
  if (auto entries = read_gold_order_entries(store, pair_id, *parts, order.kinds); !entries) {
    return core::fail(entries.error());
  }
  if (auto genres = read_gold_order_genres(store, pair_id, *parts); !genres) return core::fail(genres.error());
  order.places = parts->places;
  order.updated_at_texts = parts->updated_at_texts;
  for (const auto& [genre, positions] : parts->genres) order.genres.emplace(genre, positions);
  order.storage = std::move(parts);
  return order;
}

core::Result<GoldOrderEntry> read_gold_order_entry(const Statement& row) {
  auto quality = row.integer(0);
  if (!quality) return core::fail(quality.error());
  auto updated = row.text(1);
  if (!updated) return core::fail(updated.error());
  auto rowid = row.integer(2);
  if (!rowid) return core::fail(rowid.error());
  return GoldOrderEntry{*quality, std::move(*updated), *rowid};
}

std::size_t GoldSearchOrder::first_after(const GoldOrderEntry& entry) const {
  const auto after = std::partition_point(places.begin(), places.end(), [&](const GoldOrderPlace& place) {
    return !order_key_before(entry.quality_score, entry.updated_at, entry.row, place.quality_score, updated_at(place),
                             place.row);
  });
  return static_cast<std::size_t>(after - places.begin());
}

core::Result<std::shared_ptr<const GoldSearchOrder>> kept_gold_search_order(GoldSampleStore& store,
                                                                            std::string_view pair_id,
                                                                            GoldFileStamp* state) {
  auto stamp = read_gold_file_stamp(store.path);
  if (!stamp) return core::fail(stamp.error());
  if (state != nullptr) *state = *stamp;
  const std::string path = store.path.string();
  if (auto kept = gold_orders().find(path, pair_id, *stamp)) return kept;
  // After a restart the order of this very state may lie in its file.
  GoldOrderRead read{path, std::string(pair_id), *stamp, gold_cache_file_path(path, pair_id, kOrderFileExtension),
                     gold_cache_file_head(kOrderFileMagic, path, pair_id, *stamp)};
  std::optional<GoldSearchOrder> from_file;
  if (read.file) from_file = read_order_file(*read.file, read.head);
  if (!from_file) {
    // Read in the background while this search is ordered by SQLite.
    gold_orders().work().start(path, read.pair_id, [read = std::move(read)] { run_gold_order_read(read); });
    return std::shared_ptr<const GoldSearchOrder>();
  }
  auto shared = std::make_shared<const GoldSearchOrder>(std::move(*from_file));
  gold_orders().keep(path, std::string(pair_id), *stamp, shared);
  return shared;
}

}  // namespace talmosk::db
