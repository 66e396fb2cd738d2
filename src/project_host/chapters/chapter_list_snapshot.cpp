#include "project_host/chapters/chapter_list_snapshot.hpp"

#include <sys/stat.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <list>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "core/clock.hpp"
#include "project_host/chapters/chapter_store.hpp"
#include "project_host/files/project_read_cache.hpp"

namespace talmosk::project_host {
namespace {

constexpr std::size_t kKeptLists = 8;

struct FileIdentity {
  bool present = false;
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  timespec modified{};
  timespec changed{};

  bool operator==(const FileIdentity& other) const {
    return present == other.present && device == other.device && inode == other.inode && size == other.size &&
           modified.tv_sec == other.modified.tv_sec && modified.tv_nsec == other.modified.tv_nsec &&
           changed.tv_sec == other.changed.tv_sec && changed.tv_nsec == other.changed.tv_nsec;
  }
};

FileIdentity identify(std::string_view project_path, std::string_view relative) {
  const std::filesystem::path path = std::filesystem::path(project_path) / relative;
  struct stat facts {};
  if (::stat(path.c_str(), &facts) != 0) return {};
  return {true, facts.st_dev, facts.st_ino, facts.st_size, facts.st_mtim, facts.st_ctim};
}

// What a kept list was read under; a list is served only under the same.
struct Version {
  std::array<FileIdentity, 2> files{};
  std::optional<std::uint64_t> generation{};  // split store only
  bool operator==(const Version& other) const { return files == other.files && generation == other.generation; }
};

struct Kept {
  std::string project_path;
  Version version;
  core::SystemTime read_at;
  std::shared_ptr<const core::Json> chapters;
};

// One kind of list: most recently used first.
class KeptLists {
 public:
  explicit KeptLists(std::optional<core::SystemTime::duration> fresh_for) : fresh_for_(fresh_for) {}

  std::shared_ptr<const core::Json> lookup(std::string_view project_path, const Version& version) {
    std::lock_guard lock(mutex_);
    for (auto it = lists_.begin(); it != lists_.end(); ++it) {
      if (it->project_path != project_path) continue;
      if (!(it->version == version) || !fresh(*it)) return nullptr;
      lists_.splice(lists_.begin(), lists_, it);
      return lists_.front().chapters;
    }
    return nullptr;
  }

  void keep(std::string_view project_path, const Version& version, core::SystemTime read_at,
            std::shared_ptr<const core::Json> chapters) {
    std::lock_guard lock(mutex_);
    lists_.remove_if([&](const Kept& kept) { return kept.project_path == project_path; });
    lists_.push_front(Kept{std::string(project_path), version, read_at, std::move(chapters)});
    if (lists_.size() > kKeptLists) lists_.pop_back();
  }

 private:
  bool fresh(const Kept& kept) const {
    if (!fresh_for_) return true;
    const auto age = core::now() - kept.read_at;
    return age >= core::SystemTime::duration::zero() && age < *fresh_for_;
  }

  const std::optional<core::SystemTime::duration> fresh_for_;
  std::mutex mutex_;
  std::list<Kept> lists_;
};

// The version is taken before the read: a write landing during the read
// changes it again, so the next call reads afresh rather than trusting a
// list that may predate the write.
template <typename Read>
core::Result<std::shared_ptr<const core::Json>> shared_list(KeptLists& kept, std::string_view project_path,
                                                           const Version& version, Read read) {
  if (auto shared = kept.lookup(project_path, version)) return shared;
  const core::SystemTime read_at = core::now();
  auto chapters = read(project_path);
  if (!chapters) return core::fail(std::move(chapters.error()));
  auto shared = std::make_shared<const core::Json>(std::move(*chapters));
  kept.keep(project_path, version, read_at, shared);
  return shared;
}

}  // namespace

core::Result<std::shared_ptr<const core::Json>> load_single_file_chapters_shared(std::string_view project_path) {
  static KeptLists kept(std::nullopt);
  // Read from the disk, not the project read cache, which may hold an older
  // text for a while; the files' identity alone decides.
  const Version version{{identify(project_path, kSingleFileChaptersPath),
                         identify(project_path, kSingleFileChaptersBackupPath)}};
  return shared_list(kept, project_path, version, load_single_file_chapters_from_disk);
}

core::Result<std::shared_ptr<const core::Json>> load_split_chapter_catalog_shared(std::string_view project_path) {
  static KeptLists kept(kProjectReadFreshFor);
  const Version version{{identify(project_path, kChapterIndexPath), FileIdentity{}}, project_read_generation()};
  return shared_list(kept, project_path, version,
                     [](std::string_view path) { return read_split_chapter_store(path, /*with_bodies=*/false); });
}

}  // namespace talmosk::project_host
