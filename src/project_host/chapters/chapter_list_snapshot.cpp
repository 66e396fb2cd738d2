#include "project_host/chapters/chapter_list_snapshot.hpp"

#include <sys/stat.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <list>
#include <mutex>
#include <string>
#include <utility>

#include "project_host/chapters/chapter_store.hpp"
#include "project_host/files/derived_documents.hpp"
#include "project_host/files/project_read_cache.hpp"

namespace talmosk::project_host {
namespace {

constexpr std::size_t kKeptLists = 8;  // of each kind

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

// What a kept list was read under: the identity of chapters.json and of its
// backup. A list is served only under the same.
using Version = std::array<FileIdentity, 2>;

struct Kept {
  std::string project_path;
  Version version;
  std::shared_ptr<const core::Json> chapters;
};

// Most recently used first.
class KeptLists {
 public:
  std::shared_ptr<const core::Json> lookup(std::string_view project_path, const Version& version) {
    std::lock_guard lock(mutex_);
    for (auto it = lists_.begin(); it != lists_.end(); ++it) {
      if (it->project_path != project_path) continue;
      if (!(it->version == version)) return nullptr;
      lists_.splice(lists_.begin(), lists_, it);
      return lists_.front().chapters;
    }
    return nullptr;
  }

  void keep(std::string_view project_path, const Version& version, std::shared_ptr<const core::Json> chapters) {
    std::lock_guard lock(mutex_);
    lists_.remove_if([&](const Kept& kept) { return kept.project_path == project_path; });
    lists_.push_front(Kept{std::string(project_path), version, std::move(chapters)});
    if (lists_.size() > kKeptLists) lists_.pop_back();
  }

 private:
  std::mutex mutex_;
  std::list<Kept> lists_;
};

}  // namespace

core::Result<std::shared_ptr<const core::Json>> load_single_file_chapters_shared(std::string_view project_path) {
  static KeptLists kept;
  // Read from the disk, not the project read cache, which may hold an older
  // text for a while; the files' identity alone decides. The version is
  // taken before the read: a write landing during the read changes it again,
  // so the next call reads afresh rather than trusting a list that may
  // predate the write.
  const Version version{identify(project_path, kSingleFileChaptersPath),
                        identify(project_path, kSingleFileChaptersBackupPath)};
  if (auto shared = kept.lookup(project_path, version)) return shared;
  auto chapters = load_single_file_chapters_from_disk(project_path);
  if (!chapters) return core::fail(std::move(chapters.error()));
  auto shared = std::make_shared<const core::Json>(std::move(*chapters));
  kept.keep(project_path, version, shared);
  return shared;
}

core::Result<std::shared_ptr<const core::Json>> load_split_chapter_catalog_shared(std::string_view project_path) {
  static DerivedFromDocument<core::Json> catalogs(kKeptLists);
  // The rows' flags look at the body files, which a write can change while
  // the index stays as it was: the rows are made again after every write
  // through the studio. Read before the index, so a write landing meanwhile
  // is never missed.
  const std::uint64_t written = project_read_generation();
  auto index = read_project_json_shared(project_path, kChapterIndexPath);
  if (!index) return core::fail(std::move(index.error()));
  return catalogs.get(
      *index, [project_path](const core::Json& read) { return split_chapter_catalog_of(project_path, read); }, written);
}

}  // namespace talmosk::project_host
