// The page's commands over provider keys and the admin publication token in
// the credential store: store a key, ask whether a ref names a stored key,
// delete one, clear every key named by any library project, and store or
// delete the admin token.
//
// Bodies only: the shell reads the arguments and answers the page. No reply
// and no error text ever carries a secret. The bodies keep no state; the
// credential store is platform::active_credential_store(). They may run on
// any thread; only clear-all touches the database (its library query).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "core/result.hpp"
#include "db/app_db.hpp"

namespace talmosk::studio_commands {

// The ProviderSecretRecord of the stored key (ref provider_id ":" account,
// account "default" when none is given; the secret stored untrimmed, both
// times now). Error: "OS keychain save failed. Provider keys are not stored
// as plaintext fallback files: " + the verified write's error.
core::Result<core::Json> save_provider_secret_command(std::string_view provider_id, std::string_view secret,
                                                      std::optional<std::string_view> account_id);

// {"success": true, "configured": true} when the ref's entry can be read, else
// {"success": true, "configured": false, "detail": <the read error>}. Never
// fails and never answers the secret.
core::Result<core::Json> provider_secret_configured(std::string_view secret_ref);

// {"success": true}, or the delete error (a missing entry included).
core::Result<core::Json> delete_provider_secret_command(std::string_view secret_ref);

// Rewrites the settings.json of every library project without its secret
// refs and keys, then deletes every ref so collected, plus the trimmed
// non-empty `extra_secret_refs`, once each in byte order. Answers
// {"success": true, "projectsCleared", "keychainDeleted", "keychainFailed"}.
// A project that cannot be rewritten stops the command with its error
// (the library read's, the path guard's, the read's, "Invalid settings.json
// in <path>: <message>", or the write's) before any entry is deleted.
core::Result<core::Json> clear_all_provider_secrets_command(
    db::AppDb& db, const std::optional<std::vector<std::string>>& extra_secret_refs);

// Stores the trimmed token: {"success": true, "reference": <its record>}.
// Errors: "Admin publication integration token is required." for a blank
// token (nothing written), or "OS keychain save failed. Admin publication
// tokens are not stored as plaintext fallback files: " + the write's error.
core::Result<core::Json> save_admin_publication_token_command(std::string_view secret);

// {"success": true}, or the delete error of "admin-publication:default".
core::Result<core::Json> delete_admin_publication_token_command();

}  // namespace talmosk::studio_commands
