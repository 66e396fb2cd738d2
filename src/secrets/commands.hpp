// The command bodies of the secrets family: each function is the body of the
// command of the same name in shell/commands/commands.tsv, which reads the
// arguments (in row order, typed as the row says) and calls it. Nothing here
// reads an invocation; each body answers its JSON value or its error text.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "core/result.hpp"
#include "db/app_db.hpp"

namespace talmosk::secrets {

// The page's commands over provider keys and the admin publication token in
// the credential store: store a key, ask whether a ref names a stored key,
// delete one, clear every key named by any library project, and store or
// delete the admin token.
//
// Bodies only: the shell reads the arguments and answers the page. No reply
// and no error text ever carries a secret. The bodies keep no state; the
// credential store is platform::active_credential_store(). They may run on
// any thread; only clear-all touches the database (its library query).

// Rewrites the settings.json of every library project without its secret
// refs and keys, then deletes every ref so collected, plus the trimmed
// non-empty `extra_secret_refs`, once each in byte order. Answers
// {"success": true, "projectsCleared", "keychainDeleted", "keychainFailed"}.
// A project that cannot be rewritten stops the command with its error
// (the library read's, the path guard's, the read's, "Invalid settings.json
// in <path>: <message>", or the write's) before any entry is deleted.
core::Result<core::Json> clear_all_provider_secrets_command(
    db::AppDb& db, const std::optional<std::vector<std::string>>& extra_secret_refs);

// The ProviderSecretRecord of the stored key (ref provider_id ":" account,
// account "default" when none is given; the secret stored untrimmed, both
// times now). Error: "OS keychain save failed. Provider keys are not stored
// as plaintext fallback files: " + the verified write's error.
core::Result<core::Json> save_provider_secret_command(std::string_view provider_id, std::string_view secret,
                                                      std::optional<std::string_view> account_id);

// {"success": true}, or the delete error (a missing entry included).
core::Result<core::Json> delete_provider_secret_command(std::string_view secret_ref);

// {"success": true, "configured": true} when the ref's entry can be read, else
// {"success": true, "configured": false, "detail": <the read error>}. Never
// fails and never answers the secret.
core::Result<core::Json> provider_secret_configured(std::string_view secret_ref);

// Stores the trimmed token: {"success": true, "reference": <its record>}.
// Errors: "Admin publication integration token is required." for a blank
// token (nothing written), or "OS keychain save failed. Admin publication
// tokens are not stored as plaintext fallback files: " + the write's error.
core::Result<core::Json> save_admin_publication_token_command(std::string_view secret);

// {"success": true}, or the delete error of "admin-publication:default".
core::Result<core::Json> delete_admin_publication_token_command();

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

// Moves the plaintext keys of settings.json into the credential store and
// rewrites the file (with a backup) without runtime secrets, unless the
// rewrite would hold the very bytes the file holds: then nothing is written
// and no backup taken, so opening a project again and again leaves the file
// and its backups alone. Answers {"success": true,
// "settings", "references": [<records>], "migrated": <references not empty>}.
// Errors: as the sanitised read, the store error (the file is then left
// untouched; keys stored for earlier slots stay stored), or the write error.
core::Result<core::Json> migrate_project_settings_secrets(std::string_view project_path);

// {"success": true, "settings": <the file's document without plaintext keys
// and runtime secrets>}. Errors: the path guard's text, the read error's
// text (a missing file included), "Invalid settings.json: <message>".
core::Result<core::Json> read_project_settings_sanitized(std::string_view project_path);

// Writes `settings` (any JSON) without its plaintext keys and runtime
// secrets; plaintext keys are dropped, not stored. Answers {"success": true,
// "backup": <the previous file's backup path, or null>}. Errors: the path
// guard's text or the write error's text; the old file then stays as it was.
core::Result<core::Json> write_project_settings_sanitized(std::string_view project_path, const core::Json& settings);

}  // namespace talmosk::secrets
