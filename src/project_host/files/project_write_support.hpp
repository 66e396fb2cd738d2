// Helpers shared by the project write and backup layer: error values and
// the restore step that a batch runs while it already holds its files'
// locks. Internal to this library; stateless and thread-safe.
#pragma once

#include <string>
#include <string_view>
#include <system_error>

#include "project_host/guard/path_guard.hpp"

namespace talmosk::project_host {

// An Io error carrying the operating system's message.
ProjectPathError io_error(const std::error_code& error);

// An Io error whose text is `message` alone (the not-found conditions).
ProjectPathError io_error_text(std::string message);

// restore_backup_file without taking the target's lock: the caller holds it.
ProjectPathResult<std::string> restore_backup_file_unlocked(std::string_view project_path,
                                                            std::string_view relative_path,
                                                            std::string_view backup_path);

}  // namespace talmosk::project_host
