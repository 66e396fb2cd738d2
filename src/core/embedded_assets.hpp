// The front-end files compiled into the program.
//
// A build step turns every file of the built front end into one row: its path
// within the front-end folder (beginning with "/"), its content type, and its
// bytes compressed as one Brotli stream. Rows are sorted by path in byte
// order, so a look-up may binary-search. Beside the rows the table keeps the
// content-security hash source ("'sha256-<base64>'") of every script file,
// taken over its bytes with line ends normalised to a line feed.
//
// Tables are constant data with static storage: they live for the whole
// process, are never written, and may be read from any thread.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>

namespace talmosk::core {

struct EmbeddedAsset {
  std::string_view path;          // "/index.html", "/assets/index-1a2b.js", ...
  std::string_view content_type;  // a complete Content-Type value
  std::string_view brotli;        // the file's bytes as one Brotli stream
  std::size_t size = 0;           // the file's size after decompression
};

struct AssetTable {
  std::span<const EmbeddedAsset> files;          // sorted by path
  std::span<const std::string_view> script_hashes;
};

// The studio's own front end, built from frontend/dist. Empty when the front
// end had not been built when the program was configured.

}  // namespace talmosk::core
