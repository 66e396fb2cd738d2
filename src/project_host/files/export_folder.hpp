// The project's own export folder, "exports" inside the project folder: where
// an export is written when no save dialog can be shown, before the page
// downloads it (platform/browser_downloads.hpp). Functions of the disk only;
// safe from any thread.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace talmosk::project_host {

inline constexpr std::string_view kProjectExportFolder = "exports";

// "<project>/exports", created when missing. It passes the path guard, so a
// link of that name that leads out of the project is refused ("relative path
// escapes project folder"); a file or a dangling link of that name is "The
// project's exports entry is not a folder: <path>.".
core::Result<std::filesystem::path> project_export_folder(std::string_view project_path);

// A file name made of `suggested` and `extension` (".txt"; a suggestion
// that ends in it already, in any ASCII case, is taken without it): path
// separators, control characters and NUL become "-", white space and dots
// are trimmed from both ends, at most 120 bytes of whole characters are
// kept, and nothing left gives "export". Joined to a folder it names a file
// directly inside it.
std::string export_file_name(std::string_view suggested, std::string_view extension);

}  // namespace talmosk::project_host
