#include "core/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "core/file_identity.hpp"
#include "core/unicode.hpp"

namespace talmosk::core {

// Writes all of `bytes`, going on after short writes and interrupts.
bool write_all_to_fd(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

FileIdentity file_identity_of(const struct stat& info) {
  const auto nanoseconds = [](const timespec& at) {
    return static_cast<std::int64_t>(at.tv_sec) * 1'000'000'000 + static_cast<std::int64_t>(at.tv_nsec);
  };
  return FileIdentity{static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino),
                      static_cast<std::int64_t>(info.st_size), nanoseconds(info.st_mtim), nanoseconds(info.st_ctim)};
}

std::expected<void, int> read_open_file_into(int fd, std::int64_t size_hint, std::string& content) {
  // The size is a hint: a file that grows or shrinks meanwhile is read to
  // its end all the same, and a file that reports no size (a pipe, /proc) too.
  // The reads overwrite the buffer's bytes, so they are never cleared first.
  std::size_t filled = 0;
  std::size_t want = size_hint > 0 ? static_cast<std::size_t>(size_hint) + 1 : 65536;
  int failure = 0;
  for (;;) {
    if (filled == want) want *= 2;
    ssize_t got = 0;
    content.resize_and_overwrite(want, [&](char* data, std::size_t) {
      do {
        got = ::read(fd, data + filled, want - filled);
      } while (got < 0 && errno == EINTR);
      if (got < 0) failure = errno;
      return filled + (got > 0 ? static_cast<std::size_t>(got) : 0);
    });
    if (got <= 0) break;
    filled += static_cast<std::size_t>(got);
  }
  if (failure != 0) return std::unexpected(failure);
  return {};
}

std::expected<std::string, int> read_open_file_bytes(int fd, std::int64_t size_hint) {
  std::string content;
  if (auto read = read_open_file_into(fd, size_hint, content); !read) return std::unexpected(read.error());
  return content;
}

std::expected<std::string, int> read_file_bytes(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(errno);
  struct stat info {};
  std::expected<std::string, int> content;
  if (::fstat(fd, &info) != 0) {
    content = std::unexpected(errno);
  } else if (S_ISDIR(info.st_mode)) {
    content = std::unexpected(EISDIR);
  } else {
    content = read_open_file_bytes(fd, info.st_size);
  }
  ::close(fd);
  return content;
}

Result<std::string> read_utf8_file(const std::filesystem::path& path) {
  // One buffer sized from the file's metadata and one read, rather than a
  // stream's 8 KB reads into a string that doubles as it grows (for a
  // manuscript of megabytes, a few hundred system calls and every page of
  // every size touched afresh).
  auto text = read_file_bytes(path.string());
  if (!text) return fail(std::error_code(text.error(), std::generic_category()).message());
  if (!is_valid_utf8(*text)) return fail("stream did not contain valid UTF-8");
  return std::move(*text);
}

bool is_directory_path(const std::filesystem::path& path) {
  std::error_code error;
  return std::filesystem::is_directory(path, error);
}

bool is_regular_file_path(const std::filesystem::path& path) {
  std::error_code error;
  return std::filesystem::is_regular_file(path, error);
}

std::string path_text(const std::filesystem::path& path) { return from_code_points(to_code_points(path.native())); }

bool is_plain_folder_name(std::string_view name) {
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

}  // namespace talmosk::core
