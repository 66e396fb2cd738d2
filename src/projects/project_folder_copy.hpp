// Copying a project folder tree as it is: every file, hidden or not, every
// subfolder, and every symbolic link as a link (never followed, so a link
// cannot pull outside files into the copy or lead the copy into a loop).
//
// No state; safe from any thread. Concurrent writers of the source or the
// destination are not coordinated with.
#pragma once

#include <filesystem>

#include "core/result.hpp"

namespace talmosk::projects {

// Copies the folder `source` (links followed for `source` itself) into
// `destination`, creating it with its missing ancestors. Entries go in
// listing order; a regular file replaces a file of its name at the target,
// a link is recreated with the same target text. The first failure at any
// depth ends the copy with its text ("Source is not a folder: <source>",
// "Cannot copy special file: <path>" for a device, pipe or socket, or the
// I/O error's text); what was copied so far stays for the caller to remove.
core::Result<void> copy_project_folder(const std::filesystem::path& source, const std::filesystem::path& destination);

}  // namespace talmosk::projects
