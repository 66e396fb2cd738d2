// Ids the sidecar derives from what they name rather than draws at random, so
// that doing the same work twice (migrating a legacy proposal file again,
// importing a bundle again, preparing the same chapter's job again) lands on
// the same row instead of adding a copy.
//
// Pure functions; safe from any thread.
#pragma once

#include <string>
#include <string_view>

namespace talmosk::core {

// A lower-case, hyphenated 36-character id (8-4-4-4-12 hexadecimal digits)
// made from the SHA-256 of `seed`; equal seeds give equal ids. The form is
// the one proposal references accept as a proposal id.
std::string id_from_seed(std::string_view seed);

// True when `id` has the proposal-id form: exactly 36 bytes, each an ASCII
// hexadecimal digit (either case) or "-".
bool is_proposal_id_form(std::string_view id);

}  // namespace talmosk::core
