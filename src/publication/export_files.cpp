#include "publication/export_files.hpp"

#include <zip.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "core/files.hpp"
#include "project_host/files/export_writes.hpp"

namespace talmosk::publication {
namespace {

std::string zip_error_text(zip_t* archive) {
  return std::string("ZIP error: ") + zip_error_strerror(zip_get_error(archive));
}

// The bytes of a container's built entries during one write. A helper
// thread builds them in entry order while libzip compresses the entries
// before them. The writing thread never waits for it: an entry not built
// when its turn comes is built there and then (on a busy machine the helper
// may sit without a core), and the helper's copy, should it finish too, is
// dropped. Every build gives the same bytes, so either copy will do.
class EntryBuilds {
 public:
  explicit EntryBuilds(std::vector<const std::function<std::string()>*> builds)
      : builds_(std::move(builds)), slots_(builds_.size()) {
    // A few builds are done sooner than a thread is started.
    if (builds_.size() < kMinimumBuildsForHelper) return;
    try {
      helper_ = std::jthread([this] { help(); });
    } catch (const std::system_error&) {
      // The writing thread builds every entry.
    }
  }
  ~EntryBuilds() {
    stopping_ = true;
    if (helper_.joinable()) helper_.join();
  }
  EntryBuilds(const EntryBuilds&) = delete;
  EntryBuilds& operator=(const EntryBuilds&) = delete;

  // The bytes of build `at`, valid while this object lives. Builds are
  // asked for in order, each once it is its entry's turn. Throws what the
  // build threw.
  const std::string& bytes(std::size_t at) {
    if (const std::string* built = built_bytes(at)) return *built;
    // Claimed here, the helper skips it; claimed already, the helper is on it.
    std::size_t unclaimed = at;
    next_.compare_exchange_strong(unclaimed, at + 1);
    build(at);
    return *built_bytes(at);
  }

 private:
  static constexpr std::size_t kMinimumBuildsForHelper = 8;

  struct Slot {
    std::string bytes;
    std::exception_ptr failure;
    bool ready = false;
  };

  // The slot's bytes once built, else null; throws what its build threw.
  const std::string* built_bytes(std::size_t at) {
    std::lock_guard lock(mutex_);
    const Slot& slot = slots_[at];
    if (!slot.ready) return nullptr;
    if (slot.failure) std::rethrow_exception(slot.failure);
    return &slot.bytes;
  }

  void build(std::size_t at) {
    std::string bytes;
    std::exception_ptr failure;
    try {
      bytes = (*builds_[at])();
    } catch (...) {
      failure = std::current_exception();
    }
    std::lock_guard lock(mutex_);
    Slot& slot = slots_[at];
    if (slot.ready) return;  // the other thread was first; a slot never changes once built
    slot.bytes = std::move(bytes);
    slot.failure = failure;
    slot.ready = true;
  }

  void help() {
    while (!stopping_) {
      const std::size_t at = next_.fetch_add(1);
      if (at >= builds_.size()) return;
      build(at);
    }
  }

  std::vector<const std::function<std::string()>*> builds_;
  std::vector<Slot> slots_;
  std::atomic<std::size_t> next_{0};  // the first build no thread has claimed
  std::atomic<bool> stopping_{false};
  std::mutex mutex_;
  std::jthread helper_;
};

// A libzip source over a built entry's bytes. It answers as a buffer source
// over the same bytes does (the same stat, read and seek), so libzip writes
// the same entry; its bytes are asked for when libzip first needs them.
struct BuiltSource {
  EntryBuilds* builds = nullptr;
  std::size_t at = 0;
  std::time_t mtime = 0;
  std::exception_ptr* failure = nullptr;  // where a build's exception is kept for the writer
  const std::string* bytes = nullptr;
  zip_uint64_t offset = 0;
  zip_error_t error{};
};

bool ensure_built(BuiltSource& source) {
  if (source.bytes) return true;
  try {
    source.bytes = &source.builds->bytes(source.at);
    return true;
  } catch (...) {
    if (!*source.failure) *source.failure = std::current_exception();
    zip_error_set(&source.error, ZIP_ER_INTERNAL, 0);
    return false;
  }
}

zip_int64_t built_source_callback(void* state, void* data, zip_uint64_t length, zip_source_cmd_t command) {
  auto& source = *static_cast<BuiltSource*>(state);
  switch (command) {
    case ZIP_SOURCE_SUPPORTS:
      return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                                            ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, ZIP_SOURCE_SEEK, ZIP_SOURCE_TELL,
                                            ZIP_SOURCE_SUPPORTS, -1);
    case ZIP_SOURCE_STAT: {
      if (length < sizeof(zip_stat_t)) {
        zip_error_set(&source.error, ZIP_ER_INVAL, 0);
        return -1;
      }
      if (!ensure_built(source)) return -1;
      auto* stat = static_cast<zip_stat_t*>(data);
      zip_stat_init(stat);
      stat->mtime = source.mtime;
      stat->size = source.bytes->size();
      stat->comp_size = stat->size;
      stat->comp_method = ZIP_CM_STORE;
      stat->encryption_method = ZIP_EM_NONE;
      stat->valid = ZIP_STAT_MTIME | ZIP_STAT_SIZE | ZIP_STAT_COMP_SIZE | ZIP_STAT_COMP_METHOD |
                    ZIP_STAT_ENCRYPTION_METHOD;
      return sizeof(zip_stat_t);
    }
    case ZIP_SOURCE_OPEN:
      if (!ensure_built(source)) return -1;
      source.offset = 0;
      return 0;
    case ZIP_SOURCE_READ: {
      const zip_uint64_t count = std::min<zip_uint64_t>(length, source.bytes->size() - source.offset);
      std::memcpy(data, source.bytes->data() + source.offset, count);
      source.offset += count;
      return static_cast<zip_int64_t>(count);
    }
    case ZIP_SOURCE_SEEK: {
      const zip_int64_t offset =
          zip_source_seek_compute_offset(source.offset, source.bytes->size(), data, length, &source.error);
      if (offset < 0) return -1;
      source.offset = static_cast<zip_uint64_t>(offset);
      return 0;
    }
    case ZIP_SOURCE_TELL:
      return static_cast<zip_int64_t>(source.offset);
    case ZIP_SOURCE_CLOSE:
      return 0;
    case ZIP_SOURCE_ERROR:
      return zip_error_to_data(&source.error, data, length);
    case ZIP_SOURCE_FREE:
      zip_error_fini(&source.error);
      delete &source;
      return 0;
    default:
      zip_error_set(&source.error, ZIP_ER_OPNOTSUPP, 0);
      return -1;
  }
}

// A source for built entry `at`, or null with the archive's error set.
zip_source_t* built_entry_source(zip_t* archive, EntryBuilds& builds, std::size_t at, std::exception_ptr& failure) {
  auto* state = new BuiltSource{&builds, at, std::time(nullptr), &failure};
  zip_error_init(&state->error);
  zip_source_t* source = zip_source_function(archive, built_source_callback, state);
  if (!source) {
    zip_error_fini(&state->error);
    delete state;
  }
  return source;
}

// Copies every byte of the written archive `source` to `fd`.
std::error_code copy_source_to(zip_source_t* source, int fd) {
  if (zip_source_open(source) != 0) return std::make_error_code(std::errc::io_error);
  std::array<char, 64 * 1024> chunk;
  std::error_code error;
  for (;;) {
    const zip_int64_t got = zip_source_read(source, chunk.data(), chunk.size());
    if (got < 0) error = std::make_error_code(std::errc::io_error);
    if (got <= 0) break;
    if (!core::write_all_to_fd(fd, std::string_view(chunk.data(), static_cast<std::size_t>(got)))) {
      error = std::error_code(errno, std::system_category());
      break;
    }
  }
  zip_source_close(source);
  return error;
}

}  // namespace

void ZipContainer::add(std::string name, std::string bytes, bool stored) {
  entries_.push_back({std::move(name), std::move(bytes), stored, {}});
}

void ZipContainer::add_built(std::string name, std::function<std::string()> build) {
  entries_.push_back({std::move(name), {}, false, std::move(build)});
}

core::Result<void> ZipContainer::write_to(const std::filesystem::path& target) const {
  auto archive_bytes = archive_in_memory();
  if (!archive_bytes) return core::fail(archive_bytes.error());
  zip_source_t* written = *archive_bytes;
  auto done = project_host::write_export_file_from(target, [written](int fd) { return copy_source_to(written, fd); });
  zip_source_free(written);
  return done;
}

core::Result<zip_source*> ZipContainer::archive_in_memory() const {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* buffer = zip_source_buffer_create(nullptr, 0, 0, &error);
  zip_t* archive = buffer ? zip_open_from_source(buffer, ZIP_CREATE | ZIP_TRUNCATE, &error) : nullptr;
  if (!archive) {
    if (buffer) zip_source_free(buffer);
    std::string text = std::string("ZIP error: ") + zip_error_strerror(&error);
    zip_error_fini(&error);
    return core::fail(std::move(text));
  }
  zip_error_fini(&error);
  // The archive would free its source when it closes; the written bytes are
  // read from it after that.
  zip_source_keep(buffer);
  std::vector<const std::function<std::string()>*> build_list;
  for (const Entry& entry : entries_) {
    if (entry.build) build_list.push_back(&entry.build);
  }
  // Declared before the archive is closed or discarded: libzip frees the
  // sources (which point at these) then.
  std::exception_ptr build_failure;
  EntryBuilds builds(std::move(build_list));
  auto fail_with = [&](std::string text) -> core::Result<zip_source*> {
    zip_discard(archive);
    zip_source_free(buffer);
    if (build_failure) std::rethrow_exception(build_failure);
    return core::fail(std::move(text));
  };
  std::size_t built = 0;
  for (const Entry& entry : entries_) {
    // The bytes stay owned by this container (or by `builds`), which outlives zip_close.
    zip_source_t* source = entry.build ? built_entry_source(archive, builds, built++, build_failure)
                                       : zip_source_buffer(archive, entry.bytes.data(), entry.bytes.size(), 0);
    if (!source) return fail_with(zip_error_text(archive));
    // Entry names are unique by construction; without ZIP_FL_OVERWRITE libzip
    // does not look each name up among the entries added before it.
    const zip_int64_t index = zip_file_add(archive, entry.name.c_str(), source, ZIP_FL_ENC_UTF_8);
    if (index < 0) {
      zip_source_free(source);
      return fail_with(zip_error_text(archive));
    }
    const auto method = entry.stored ? ZIP_CM_STORE : ZIP_CM_DEFLATE;
    if (zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), method, 0) != 0) {
      return fail_with(zip_error_text(archive));
    }
  }
  if (zip_close(archive) != 0) return fail_with(zip_error_text(archive));
  return buffer;
}

}  // namespace talmosk::publication
