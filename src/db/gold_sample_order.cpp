#include "db/gold_sample_order.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <deque>
#include <mutex>

#include "core/files.hpp"
#include "core/hash.hpp"
#include "core/uuid.hpp"
#include "db/app_db.hpp"

namespace talmosk::db {
namespace {

constexpr std::size_t kGoldOrdersKept = 4;
constexpr off_t kChangeCounterOffset = 24;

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

std::int64_t modified_ns(const struct stat& status) {
  return static_cast<std::int64_t>(status.st_mtim.tv_sec) * 1'000'000'000 + status.st_mtim.tv_nsec;
}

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

// ---- the order file ----
//
// The bytes: a magic line, the warehouse path and the pair (each a 32-bit
// length and its bytes), the stamp's seven fields, the entry count, each
// entry (quality, row, the updatedAt length and bytes), then the SHA-256 (in
// hexadecimal) of
// everything before it. Numbers are 64-bit in the machine's byte order: the
// file is this machine's cache, never moved elsewhere.

constexpr std::string_view kOrderFileMagic = "tal-mosk gold order 1\n";
constexpr std::size_t kDigestBytes = 64;  // the digest in hexadecimal

void put_u64(std::string& out, std::uint64_t value) { out.append(reinterpret_cast<const char*>(&value), sizeof value); }

void put_text(std::string& out, std::string_view text) {
  const auto size = static_cast<std::uint32_t>(text.size());
  out.append(reinterpret_cast<const char*>(&size), sizeof size);
  out.append(text);
}

void put_stamp(std::string& out, const GoldFileStamp& stamp) {
  put_u64(out, static_cast<std::uint64_t>(stamp.device));
  put_u64(out, static_cast<std::uint64_t>(stamp.inode));
  put_u64(out, static_cast<std::uint64_t>(stamp.size));
  put_u64(out, static_cast<std::uint64_t>(stamp.modified_ns));
  out.append(reinterpret_cast<const char*>(stamp.change_counter.data()), stamp.change_counter.size());
  put_u64(out, static_cast<std::uint64_t>(stamp.wal_size));
  put_u64(out, static_cast<std::uint64_t>(stamp.wal_modified_ns));
}

// Everything before the entries: what a file must begin with to be of this
// warehouse state and pair.
std::string order_file_head(std::string_view path, std::string_view pair_id, const GoldFileStamp& stamp) {
  std::string head(kOrderFileMagic);
  put_text(head, path);
  put_text(head, pair_id);
  put_stamp(head, stamp);
  return head;
}

std::string order_file_bytes(std::string head, const std::vector<GoldOrderEntry>& entries) {
  std::string bytes = std::move(head);
  put_u64(bytes, entries.size());
  for (const GoldOrderEntry& entry : entries) {
    put_u64(bytes, static_cast<std::uint64_t>(entry.quality_score));
    put_u64(bytes, static_cast<std::uint64_t>(entry.row));
    put_text(bytes, entry.updated_at);
  }
  const std::string digest = core::sha256_hex(bytes);
  return bytes.append(digest);
}

// Reads fixed-size fields off the front of a byte range; every read past
// its end fails.
class ByteReader {
 public:
  explicit ByteReader(std::string_view bytes) : rest_(bytes) {}
  bool u64(std::uint64_t& value) { return take(&value, sizeof value); }
  bool text(std::string& value) {
    std::uint32_t size = 0;
    if (!take(&size, sizeof size) || size > rest_.size()) return false;
    value.assign(rest_.substr(0, size));
    rest_.remove_prefix(size);
    return true;
  }
  bool done() const { return rest_.empty(); }

 private:
  bool take(void* out, std::size_t size) {
    if (rest_.size() < size) return false;
    std::memcpy(out, rest_.data(), size);
    rest_.remove_prefix(size);
    return true;
  }
  std::string_view rest_;
};

// The entries of an order file written under exactly `head`; none when the
// file is missing, of another state, damaged, or not in search order.
std::optional<std::vector<GoldOrderEntry>> read_order_file(const std::filesystem::path& file, std::string_view head) {
  auto bytes = core::read_file_bytes(file.string());
  if (!bytes || bytes->size() < head.size() + kDigestBytes) return std::nullopt;
  const std::string_view all(*bytes);
  const std::string_view body = all.substr(0, all.size() - kDigestBytes);
  if (!body.starts_with(head) || core::sha256_hex(body) != all.substr(body.size())) return std::nullopt;
  ByteReader reader(body.substr(head.size()));
  std::uint64_t count = 0;
  // An entry takes at least 20 bytes: a count beyond that is no count of these bytes.
  if (!reader.u64(count) || count > body.size() / 20) return std::nullopt;
  std::vector<GoldOrderEntry> entries(count);
  for (GoldOrderEntry& entry : entries) {
    std::uint64_t quality = 0;
    std::uint64_t row = 0;
    if (!reader.u64(quality) || !reader.u64(row) || !reader.text(entry.updated_at)) return std::nullopt;
    entry.quality_score = static_cast<std::int64_t>(quality);
    entry.row = static_cast<std::int64_t>(row);
  }
  if (!reader.done()) return std::nullopt;
  if (!std::is_sorted(entries.begin(), entries.end(), gold_order_before)) return std::nullopt;
  return entries;
}

// Best effort: an order that cannot be written is read again next time.
// Written beside its final name and renamed over it, so a reader sees the
// old file or the whole new one.
void write_order_file(const std::filesystem::path& file, const std::string& bytes) {
  std::error_code ignored;
  std::filesystem::create_directories(file.parent_path(), ignored);
  const std::string temporary = file.string() + "." + core::new_uuid_v4() + ".tmp";
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return;
  const bool written = core::write_all_to_fd(fd, bytes);
  ::close(fd);
  if (!written || ::rename(temporary.c_str(), file.c_str()) != 0) ::unlink(temporary.c_str());
}

// The order file of a warehouse and pair, in the studio's data folder; none
// when the data folder cannot be found.
std::optional<std::filesystem::path> order_file_path(std::string_view path, std::string_view pair_id) {
  auto app_db = resolve_app_db_path();
  if (!app_db) return std::nullopt;
  std::string key(path);
  key.push_back('\0');
  key.append(pair_id);
  return app_db->parent_path() / "gold-order-cache" / (core::sha256_hex(key) + ".order");
}

struct KeptOrder {
  std::string path;
  std::string pair_id;
  GoldFileStamp stamp;
  std::shared_ptr<const std::vector<GoldOrderEntry>> entries;
};

struct GoldOrders {
  std::mutex mutex;
  std::deque<KeptOrder> kept;  // newest last; guarded by mutex
};

GoldOrders& gold_orders() {
  static GoldOrders* const orders = new GoldOrders;
  return *orders;
}

core::Result<std::vector<GoldOrderEntry>> read_gold_order(GoldSampleStore& store, std::string_view pair_id) {
  auto statement = store.connection.prepare(
      "SELECT quality_score, updated_at, rowid FROM gold_sample_records "
      "WHERE editorial_status = 'curated' AND pair_id = ?1");
  if (!statement) return core::fail(statement.error());
  if (auto bound = statement->bind(1, pair_id); !bound) return core::fail(bound.error());
  std::vector<GoldOrderEntry> entries;
  while (true) {
    auto row = statement->step();
    if (!row) return core::fail(row.error());
    if (!*row) break;
    auto entry = read_gold_order_entry(*statement);
    if (!entry) return core::fail(entry.error());
    entries.push_back(std::move(*entry));
  }
  std::sort(entries.begin(), entries.end(), gold_order_before);
  entries.shrink_to_fit();
  return entries;
}

}  // namespace

void forget_kept_gold_orders() {
  GoldOrders& orders = gold_orders();
  const std::lock_guard<std::mutex> lock(orders.mutex);
  orders.kept.clear();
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

bool gold_order_before(const GoldOrderEntry& a, const GoldOrderEntry& b) {
  if (a.quality_score != b.quality_score) return a.quality_score > b.quality_score;
  if (a.updated_at != b.updated_at) return a.updated_at > b.updated_at;
  return a.row < b.row;
}

core::Result<std::shared_ptr<const std::vector<GoldOrderEntry>>> gold_sample_search_order(GoldSampleStore& store,
                                                                                          std::string_view pair_id) {
  // Taken before the order is read: a write meanwhile makes the next call
  // read it again.
  auto stamp = read_gold_file_stamp(store.path);
  if (!stamp) return core::fail(stamp.error());
  const std::string path = store.path.string();
  GoldOrders& orders = gold_orders();
  const std::lock_guard<std::mutex> lock(orders.mutex);
  const auto same = [&](const KeptOrder& kept) { return kept.path == path && kept.pair_id == pair_id; };
  if (auto found = std::find_if(orders.kept.begin(), orders.kept.end(), same); found != orders.kept.end()) {
    if (found->stamp == *stamp) return found->entries;
    orders.kept.erase(found);
  }
  // After a restart the order of this very state may lie in its file.
  const std::string head = order_file_head(path, pair_id, *stamp);
  const auto file = order_file_path(path, pair_id);
  std::optional<std::vector<GoldOrderEntry>> entries;
  if (file) entries = read_order_file(*file, head);
  if (!entries) {
    auto read = read_gold_order(store, pair_id);
    if (!read) return core::fail(read.error());
    entries = std::move(*read);
    if (file) write_order_file(*file, order_file_bytes(head, *entries));
  }
  auto shared = std::make_shared<const std::vector<GoldOrderEntry>>(std::move(*entries));
  if (orders.kept.size() >= kGoldOrdersKept) orders.kept.pop_front();
  orders.kept.push_back({path, std::string(pair_id), *stamp, shared});
  return shared;
}

}  // namespace talmosk::db
