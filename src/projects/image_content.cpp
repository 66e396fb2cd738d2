/*
 * Identifies content from raw bytes by libmagic's MIME type check, and reads a bounded prefix of a
 * file to feed that check. Each sniff opens its own handle, loads the database, checks the buffer
 * and closes the handle. A failure at any of these steps comes back as text.
 */
#include "projects/image_content.hpp"

#include <magic.h>

#include <cerrno>
#include <fstream>
#include <memory>
#include <system_error>

namespace talmosk::projects {

namespace {

// Lets unique_ptr call magic_close on every return path, the failing ones included.
struct MagicCloser {
  void operator()(magic_set* cookie) const { magic_close(cookie); }
};

}  // namespace

core::Result<std::string> sniff_media_type(std::string_view bytes) {
  std::unique_ptr<magic_set, MagicCloser> cookie(magic_open(MAGIC_MIME_TYPE));
  if (!cookie) return core::fail("Could not start the file type check: " + core::errno_text(errno));
  // A null path makes libmagic load its default database.
  if (magic_load(cookie.get(), nullptr) != 0) {
    const char* text = magic_error(cookie.get());
    return core::fail(std::string("Could not load the file type database: ") + (text ? text : "unknown error"));
  }
  const char* type = magic_buffer(cookie.get(), bytes.data(), bytes.size());
  if (type == nullptr) {
    const char* text = magic_error(cookie.get());
    return core::fail(std::string("Could not check the file type: ") + (text ? text : "unknown error"));
  }
  return std::string(type);
}

// Any other type, text included, gives false rather than an error.
core::Result<bool> is_jpeg_or_png_content(std::string_view bytes) {
  auto type = sniff_media_type(bytes);
  if (!type) return core::fail(type.error());
  return *type == "image/jpeg" || *type == "image/png";
}

core::Result<std::string> read_file_head(const std::filesystem::path& path, std::size_t limit) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return core::fail(core::errno_text(errno));
  std::string head(limit, '\0');
  file.read(head.data(), static_cast<std::streamsize>(limit));
  if (file.bad()) return core::fail(core::errno_text(errno));
  // A short file sets eof and fail but not bad, so it is no error. With a limit of 16 and a
  // 10-byte file, head shrinks to 10 bytes.
  head.resize(static_cast<std::size_t>(file.gcount()));
  return head;
}

}  // namespace talmosk::projects
