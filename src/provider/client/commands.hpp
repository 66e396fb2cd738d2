// The command bodies of the provider catalogs: each function is the body of the
// command of the same name in shell/commands/commands.tsv, which reads the
// arguments (in row order, typed as the row says) and calls it. Nothing here
// reads an invocation; each body answers its JSON value or its error text.
#pragma once



#include "core/json.hpp"
#include "core/result.hpp"
#include "provider/client/catalog.hpp"
#include "provider/client/locale_catalog.hpp"

namespace talmosk::provider {

// Catalog.

// Body of the command `list_provider_profiles`: {"ok": true, "profiles": [...]}.
core::Json list_provider_profiles();

// Locale catalog.

// Body of the command `list_locale_pair_catalog`: {"ok": true, "entries":
// [...]}, the rows that pass the TAL_MOSK_LOCALE_PAIRS filter in table order.
// An unset, blank or comma-only variable lists every row; ids are matched
// case-sensitively and unknown ids are ignored.
core::Json list_locale_pair_catalog();

}  // namespace talmosk::provider
