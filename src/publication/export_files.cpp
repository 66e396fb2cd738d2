#include "publication/export_files.hpp"

#include <fcntl.h>
#include <unistd.h>
#include <zip.h>

#include <cerrno>
#include <cstdio>
#include <system_error>

#include "core/files.hpp"

namespace talmosk::publication {
namespace {

std::string zip_error_text(zip_t* archive) {
  return std::string("ZIP error: ") + zip_error_strerror(zip_get_error(archive));
}

std::string errno_text(int error) { return std::error_code(error, std::generic_category()).message(); }

}  // namespace

void ZipContainer::add(std::string name, std::string bytes, bool stored) {
  entries_.push_back({std::move(name), std::move(bytes), stored});
}

core::Result<void> ZipContainer::write_to(const std::filesystem::path& target) const {
  int open_error = 0;
  zip_t* archive = zip_open(target.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &open_error);
  if (!archive) {
    zip_error_t error;
    zip_error_init_with_code(&error, open_error);
    std::string text = std::string("ZIP error: ") + zip_error_strerror(&error);
    zip_error_fini(&error);
    return core::fail(std::move(text));
  }
  for (const Entry& entry : entries_) {
    // The bytes stay owned by this container, which outlives zip_close.
    zip_source_t* source = zip_source_buffer(archive, entry.bytes.data(), entry.bytes.size(), 0);
    if (!source) {
      std::string text = zip_error_text(archive);
      zip_discard(archive);
      return core::fail(std::move(text));
    }
    // Entry names are unique by construction; without ZIP_FL_OVERWRITE libzip
    // does not look each name up among the entries added before it.
    const zip_int64_t index = zip_file_add(archive, entry.name.c_str(), source, ZIP_FL_ENC_UTF_8);
    if (index < 0) {
      zip_source_free(source);
      std::string text = zip_error_text(archive);
      zip_discard(archive);
      return core::fail(std::move(text));
    }
    const auto method = entry.stored ? ZIP_CM_STORE : ZIP_CM_DEFLATE;
    if (zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), method, 0) != 0) {
      std::string text = zip_error_text(archive);
      zip_discard(archive);
      return core::fail(std::move(text));
    }
  }
  if (zip_close(archive) != 0) {
    std::string text = zip_error_text(archive);
    zip_discard(archive);
    return core::fail(std::move(text));
  }
  return {};
}

core::Result<void> write_export_file(const std::filesystem::path& target, std::string_view bytes) {
  const std::filesystem::path staging = target.string() + ".tmp-export";
  // A staging file left by an interrupted export is removed (unlink never follows a link).
  (void)::unlink(staging.c_str());
  const int fd = ::open(staging.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return core::fail(errno_text(errno));
  std::size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t count = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (count < 0) {
      if (errno == EINTR) continue;
      const int error = errno;
      ::close(fd);
      (void)::unlink(staging.c_str());
      return core::fail(errno_text(error));
    }
    written += static_cast<std::size_t>(count);
  }
  if (::close(fd) != 0) {
    const int error = errno;
    (void)::unlink(staging.c_str());
    return core::fail(errno_text(error));
  }
  if (std::rename(staging.c_str(), target.c_str()) != 0) {
    const int error = errno;
    (void)::unlink(staging.c_str());
    return core::fail(errno_text(error));
  }
  return {};
}

}  // namespace talmosk::publication
