#include "db/gold_sample_order.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <deque>
#include <mutex>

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
  auto entries = read_gold_order(store, pair_id);
  if (!entries) return core::fail(entries.error());
  auto shared = std::make_shared<const std::vector<GoldOrderEntry>>(std::move(*entries));
  if (orders.kept.size() >= kGoldOrdersKept) orders.kept.pop_front();
  orders.kept.push_back({path, std::string(pair_id), *stamp, shared});
  return shared;
}

}  // namespace talmosk::db
