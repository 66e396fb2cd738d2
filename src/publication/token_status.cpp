#include "platform/provider_secrets.hpp"
#include "publication/commands.hpp"

namespace talmosk::publication {

core::Json admin_publication_token_configured_command() {
  // Only whether the read succeeds matters; the token is discarded here so it
  // cannot reach a reply, a log line or a caller.
  const bool configured = platform::load_keychain_secret(platform::kAdminPublicationSecretRef).has_value();
  return core::Json{{"configured", configured}, {"success", true}};
}

}  // namespace talmosk::publication
