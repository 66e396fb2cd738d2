// What an image file really holds, judged from its bytes by libmagic rather
// than from its name, so a renamed document is not taken for a picture.
//
// Stateless: every call opens its own libmagic handle (a handle is not safe
// to share between threads), so the functions are safe from any thread.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace talmosk::projects {

// libmagic's media type of `bytes` ("image/png", "text/plain", ...). Fails
// with libmagic's own text when its database cannot be loaded.
core::Result<std::string> sniff_media_type(std::string_view bytes);

// True when the bytes are a JPEG or a PNG image, whatever the file is named.
core::Result<bool> is_jpeg_or_png_content(std::string_view bytes);

// The first `limit` bytes of the file at `path` (fewer when it is shorter);
// the error is the I/O error's text.
core::Result<std::string> read_file_head(const std::filesystem::path& path, std::size_t limit);

}  // namespace talmosk::projects
