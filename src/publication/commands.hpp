// The command bodies of the publication family: each function is the body of
// the command of the same name in shell/commands/commands.tsv, which reads the
// arguments and calls it. Bodies keep no state and may run on any thread.
#pragma once

#include "core/json.hpp"

namespace talmosk::publication {

// {"ok": true, "destinations": [...]}: the built-in destinations that
// TAL_MOSK_PUBLISH_DESTINATIONS enables, always in catalog order. The
// variable is read on every call; unset, blank or only commas and white space
// enables all of them; otherwise its comma-separated, white-space-trimmed ids
// are compared exactly (case-sensitive) and unknown ids are dropped. Never
// fails.
core::Json list_publishing_destinations();

// {"configured": <whether the admin publication token can be read>,
// "success": true}. The token text itself is dropped at once and never
// leaves the body; a store failure counts as not configured. Never fails.
core::Json admin_publication_token_configured_command();

}  // namespace talmosk::publication
