// Small file-system reads and path texts shared by every layer.
//
// Pure functions of the disk; safe from any thread. Errors are the system's
// own texts.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace talmosk::core {

// Writes all of `bytes` to the descriptor, going on after short writes and
// interrupts; false (errno set) on the first failing write.
bool write_all_to_fd(int fd, std::string_view bytes);

// The whole file's bytes, read into one buffer sized from the file's
// metadata (no stream, no second copy). The error is the errno of the failed
// open, stat or read; a folder gives EISDIR.
std::expected<std::string, int> read_file_bytes(const std::string& path);

// The whole file as validated UTF-8 text. Open and read failures give the
// system's text; bytes that are not UTF-8 give "stream did not contain valid
// UTF-8" (no partial text is ever answered).
Result<std::string> read_utf8_file(const std::filesystem::path& path);

// Whether the path names a folder / a regular file, following links; false
// when its metadata cannot be read.
bool is_directory_path(const std::filesystem::path& path);
bool is_regular_file_path(const std::filesystem::path& path);

// A path as UTF-8 text; bytes that are not UTF-8 become U+FFFD.
std::string path_text(const std::filesystem::path& path);

// True when `name` names one folder directly inside another: not empty, not
// "." or "..", and without "/", "\\" or NUL, so joining it to a folder can
// never reach outside that folder.
bool is_plain_folder_name(std::string_view name);

}  // namespace talmosk::core
