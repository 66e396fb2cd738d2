// A project's cover image: a JPEG or PNG kept in the project folder as
// "assets/covers/cover.<jpg|jpeg|png>", copied in from anywhere on disk
// (by path, or picked in the open-file dialog) and read back as a data URL
// the window can show.
//
// Every function answers each outcome with its reply record, all members
// always present, in this order:
//   copy:    {"success", "relativePath" (text or null), "error" (text or null)}
//   preview: {"success", "dataUrl" (text or null), "error" (text or null)}
// The file work runs on the blocking pool; a failed pool task becomes the
// error "Background task failed: ...". Nothing here holds state; all
// functions are safe from any thread, but two copies into one project at
// once are not ordered against each other.
#pragma once

#include <filesystem>
#include <string_view>

#include "core/json.hpp"

namespace talmosk::commands {

// Largest image the preview inlines, in bytes (2 MiB, inclusive).
inline constexpr std::uintmax_t kCoverPreviewMaxBytes = 2'097'152;

// Copies the regular file `source_path` (links followed) into the project as
// its cover, replacing a cover of the same extension; a cover stored under
// another extension stays. The source must be named .jpg, .jpeg or .png (any
// ASCII case) and hold JPEG or PNG bytes. `relativePath` is the stored path.
core::OrderedJson copy_project_cover_image(std::string_view project_path, const std::filesystem::path& source_path);

// Asks for an image in the open-file dialog ("Choose Cover Image", filter
// Images: jpg, jpeg, png), then copies it as copy_project_cover_image does.
// A cancelled dialog answers "Cover selection cancelled.".
core::OrderedJson pick_project_cover_image(std::string_view project_path);

// The cover at `cover_image_path` (relative to the project, trimmed) as a
// data URL whose media type follows the file's extension. Refuses paths that
// are absolute, carry a drive prefix, a NUL or a ".." component before the
// path guard looks at them, files outside 1..kCoverPreviewMaxBytes bytes, and
// files whose bytes are no JPEG or PNG image.
core::OrderedJson read_project_cover_preview(std::string_view project_path, std::string_view cover_image_path);

}  // namespace talmosk::commands
