// The page's commands over a project's settings.json that keep plaintext
// provider keys out of both directions: the sanitised read strips keys from
// what the page receives, the sanitised write strips them from what reaches
// disk, and the migration moves plaintext keys found on disk into the
// credential store and leaves secret refs in their place.
//
// Bodies only: the shell reads the arguments and answers the page. The file
// is read and written through settings_file.hpp (path guard, atomic write
// with a stripped backup, read caches dropped). No state of their own; safe
// to call from any thread.
#pragma once

#include <string_view>

#include "core/json.hpp"
#include "core/result.hpp"

namespace talmosk::studio_commands {

// {"success": true, "settings": <the file's document without plaintext keys
// and runtime secrets>}. Errors: the path guard's text, the read error's
// text (a missing file included), "Invalid settings.json: <message>".
core::Result<core::Json> read_project_settings_sanitized(std::string_view project_path);

// Writes `settings` (any JSON) without its plaintext keys and runtime
// secrets; plaintext keys are dropped, not stored. Answers {"success": true,
// "backup": <the previous file's backup path, or null>}. Errors: the path
// guard's text or the write error's text; the old file then stays as it was.
core::Result<core::Json> write_project_settings_sanitized(std::string_view project_path, const core::Json& settings);

// Moves the plaintext keys of settings.json into the credential store and
// rewrites the file (always, with a backup) without runtime secrets. Answers {"success": true,
// "settings", "references": [<records>], "migrated": <references not empty>}.
// Errors: as the sanitised read, the store error (the file is then left
// untouched; keys stored for earlier slots stay stored), or the write error.
core::Result<core::Json> migrate_project_settings_secrets(std::string_view project_path);

}  // namespace talmosk::studio_commands
