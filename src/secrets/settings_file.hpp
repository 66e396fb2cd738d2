// A project's settings.json as the secret and settings commands read and
// rewrite it.
//
// Reading goes through the project path guard and never through the read
// cache, so a command sees the file as it is on disk. Rewriting goes through
// the atomic project-file write, which backs the previous file up first
// without its secret fields (the backup layer strips every settings.json
// backup), so no plaintext key outlives a rewrite in the backup folder. After a
// rewrite the project's read caches are dropped (in process at once, in the
// workers by a background task).
//
// Parse errors name the place, never the text found there: a broken settings
// file may break off inside a key, and the message is shown to the user.
//
// No state of its own; safe to call from any thread. Two rewrites of one
// project's settings are serialised by the atomic write's per-file lock.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/json.hpp"
#include "core/result.hpp"

namespace talmosk::secrets {

inline constexpr std::string_view kSettingsFile = "settings.json";

// The whole settings.json as text. Errors: the path guard's text, or the read
// error's text (a missing file included).
core::Result<std::string> read_settings_text(std::string_view project_path);

// Parses settings text (project_host::parse_project_json_text). The error names
// the file as `file_label` ("<file_label> is not valid JSON (line L, column
// C).") and never quotes the text.
core::Result<core::Json> parse_settings_text(std::string_view text, std::string_view file_label = kSettingsFile);

// Writes `settings` as indented JSON (two spaces, keys in byte order, no
// trailing newline) over settings.json with a backup of the previous file
// (without its secret fields), and drops the project's read
// caches. Answers the backup's path, or none when there was no previous
// file. On failure nothing is changed and the caches stay.
core::Result<std::optional<std::string>> write_settings_document(std::string_view project_path,
                                                                 const core::Json& settings);

// The bytes write_settings_document writes for `settings`.
std::string settings_document_text(const core::Json& settings);

}  // namespace talmosk::secrets
