/*
 * Wraps the process's default SQLite VFS in one that SQLite then uses as its default. Each file it
 * opens is a ShimFile record followed, in the same allocation, by the real VFS's file record, and
 * every io method forwards to that inner record. Only files whose name ends with the owner's
 * suffix are marked full at open; their writes fail with SQLITE_FULL and errno ENOSPC, while
 * reads, syncs, locks and shared-memory calls still reach the disk. The constructor copies the
 * real VFS and replaces open, delete, access and full-pathname; the destructor unregisters it and
 * makes the real one the default again.
 */
#include "support/full_disk_vfs.hpp"

#include <sqlite3.h>

#include <cerrno>
#include <cstring>
#include <string_view>

namespace talmosk::testing {
namespace {

// A file of the real file system, behind methods that pass every call on
// except the writes of a full one.
struct ShimFile {
  sqlite3_file base;   // its methods are kShimMethods
  // open sets this to shim + 1, which works only because szOsFile is the sum of both record sizes,
  // so SQLite allocates room for the inner record right after this one.
  sqlite3_file* real;  // lies just past this record
  bool full;
};

sqlite3_file* real_of(sqlite3_file* file) { return reinterpret_cast<ShimFile*>(file)->real; }

int shim_close(sqlite3_file* file) { return real_of(file)->pMethods->xClose(real_of(file)); }
int shim_read(sqlite3_file* file, void* data, int amount, sqlite3_int64 offset) {
  return real_of(file)->pMethods->xRead(real_of(file), data, amount, offset);
}
int shim_write(sqlite3_file* file, const void* data, int amount, sqlite3_int64 offset) {
  // full is fixed at open time, so every write to such a file fails whatever its size or offset,
  // and the real write is never called, leaving the file on disk unchanged.
  if (reinterpret_cast<ShimFile*>(file)->full) {
    errno = ENOSPC;
    return SQLITE_FULL;
  }
  return real_of(file)->pMethods->xWrite(real_of(file), data, amount, offset);
}
int shim_truncate(sqlite3_file* file, sqlite3_int64 size) {
  return real_of(file)->pMethods->xTruncate(real_of(file), size);
}
int shim_sync(sqlite3_file* file, int flags) { return real_of(file)->pMethods->xSync(real_of(file), flags); }
int shim_file_size(sqlite3_file* file, sqlite3_int64* size) {
  return real_of(file)->pMethods->xFileSize(real_of(file), size);
}
int shim_lock(sqlite3_file* file, int level) { return real_of(file)->pMethods->xLock(real_of(file), level); }
int shim_unlock(sqlite3_file* file, int level) { return real_of(file)->pMethods->xUnlock(real_of(file), level); }
int shim_check_reserved_lock(sqlite3_file* file, int* out) {
  return real_of(file)->pMethods->xCheckReservedLock(real_of(file), out);
}
int shim_file_control(sqlite3_file* file, int op, void* arg) {
  return real_of(file)->pMethods->xFileControl(real_of(file), op, arg);
}
int shim_sector_size(sqlite3_file* file) { return real_of(file)->pMethods->xSectorSize(real_of(file)); }
int shim_device_characteristics(sqlite3_file* file) {
  return real_of(file)->pMethods->xDeviceCharacteristics(real_of(file));
}
int shim_shm_map(sqlite3_file* file, int page, int size, int extend, void volatile** out) {
  return real_of(file)->pMethods->xShmMap(real_of(file), page, size, extend, out);
}
int shim_shm_lock(sqlite3_file* file, int offset, int n, int flags) {
  return real_of(file)->pMethods->xShmLock(real_of(file), offset, n, flags);
}
void shim_shm_barrier(sqlite3_file* file) { real_of(file)->pMethods->xShmBarrier(real_of(file)); }
int shim_shm_unmap(sqlite3_file* file, int delete_flag) {
  return real_of(file)->pMethods->xShmUnmap(real_of(file), delete_flag);
}
// No memory mapping: every read goes through xRead.
int shim_fetch(sqlite3_file*, sqlite3_int64, int, void** out) {
  *out = nullptr;
  return SQLITE_OK;
}
// Nothing to release, since shim_fetch never maps a page.
int shim_unfetch(sqlite3_file*, sqlite3_int64, void*) { return SQLITE_OK; }

// iVersion 3 tells SQLite that the shared-memory members and xFetch/xUnfetch are present; the
// entries must follow the struct's field order.
const sqlite3_io_methods kShimMethods = {
    3,         shim_close,       shim_read,       shim_write,        shim_truncate,
    shim_sync, shim_file_size,   shim_lock,       shim_unlock,       shim_check_reserved_lock,
    shim_file_control,           shim_sector_size, shim_device_characteristics,
    shim_shm_map,                shim_shm_lock,   shim_shm_barrier,  shim_shm_unmap,
    shim_fetch,                  shim_unfetch};

}  // namespace

// pAppData of the registered copy points back at this record, so the static callbacks reach the
// real VFS and the owner's suffix and counter through it.
struct FullDiskVfs::Impl {
  sqlite3_vfs vfs;
  sqlite3_vfs* real;
  FullDiskVfs* owner;
};

int FullDiskVfs::open(sqlite3_vfs* vfs, const char* name, sqlite3_file* file, int flags, int* out_flags) {
  auto* impl = static_cast<Impl*>(vfs->pAppData);
  auto* shim = reinterpret_cast<ShimFile*>(file);
  // pMethods stays null until the real open succeeds, so a failed open leaves no methods for
  // SQLite to call xClose through on an unopened inner record.
  shim->base.pMethods = nullptr;
  shim->real = reinterpret_cast<sqlite3_file*>(shim + 1);
  // With suffix "-wal", "/x/app.db-wal" is full and "/x/app.db" is not; a null name, which SQLite
  // uses for temporary files, is never full.
  shim->full = name != nullptr && std::string_view(name).ends_with(impl->owner->suffix_);
  const int rc = impl->real->xOpen(impl->real, name, shim->real, flags, out_flags);
  if (rc != SQLITE_OK) return rc;
  // Only successful opens are counted; the counter is atomic because connections on other threads
  // may open files.
  if (shim->full) ++impl->owner->opened_;
  shim->base.pMethods = &kShimMethods;
  return SQLITE_OK;
}

FullDiskVfs::FullDiskVfs(std::string full_suffix) : suffix_(std::move(full_suffix)), impl_(new Impl{}) {
  // A null name asks SQLite for the current default VFS.
  impl_->real = sqlite3_vfs_find(nullptr);
  impl_->owner = this;
  impl_->vfs = *impl_->real;
  impl_->vfs.zName = "tal-mosk-full-disk";
  impl_->vfs.pNext = nullptr;
  impl_->vfs.szOsFile = static_cast<int>(sizeof(ShimFile)) + impl_->real->szOsFile;
  impl_->vfs.pAppData = impl_;
  impl_->vfs.xOpen = &FullDiskVfs::open;
  // The real file system's calls that touch files take its own record, not this one.
  impl_->vfs.xDelete = [](sqlite3_vfs* vfs, const char* name, int sync) {
    sqlite3_vfs* real = static_cast<Impl*>(vfs->pAppData)->real;
    return real->xDelete(real, name, sync);
  };
  impl_->vfs.xAccess = [](sqlite3_vfs* vfs, const char* name, int flags, int* out) {
    sqlite3_vfs* real = static_cast<Impl*>(vfs->pAppData)->real;
    return real->xAccess(real, name, flags, out);
  };
  impl_->vfs.xFullPathname = [](sqlite3_vfs* vfs, const char* name, int size, char* out) {
    sqlite3_vfs* real = static_cast<Impl*>(vfs->pAppData)->real;
    return real->xFullPathname(real, name, size, out);
  };
  // Passing 1 makes it the default, so connections opened from now on use it without naming it.
  sqlite3_vfs_register(&impl_->vfs, 1);
}

FullDiskVfs::~FullDiskVfs() {
  sqlite3_vfs_unregister(&impl_->vfs);
  // Re-registering with 1 puts the real VFS back as the default after this one is removed.
  sqlite3_vfs_register(impl_->real, 1);
  delete impl_;
}

}  // namespace talmosk::testing
