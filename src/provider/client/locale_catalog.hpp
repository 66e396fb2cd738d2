// The built-in literary language pairs, the command that lists them (narrowed
// by TAL_MOSK_LOCALE_PAIRS), and the lookup of a project's pair from its
// language names or codes.
//
// Burmese is "mm" throughout the table; "my" is accepted as an input alias by
// the code lookup, and "en-my-literary" as an alias of "en-mm-literary" by the
// list filter. Pure apart from reading the environment; thread-safe.
#pragma once

#include <array>
#include <string_view>

#include "core/json.hpp"

namespace talmosk::provider {

struct LocalePair {
  std::string_view id;
  std::string_view label;
  std::string_view source_label;
  std::string_view target_label;
  std::string_view source_code;
  std::string_view target_code;
  std::string_view badge;  // "supported" or "experimental"
  std::string_view harness_profile_id;
  std::string_view description;
};

extern const std::array<LocalePair, 10> kBuiltinLocalePairs;

// The nine fields as strings under their camelCase names.
core::Json locale_pair_to_json(const LocalePair& pair);

// The first row whose language names match both inputs (trimmed, ASCII case
// ignored), else the first whose codes match both (locale_code_matches), else
// nullptr.
const LocalePair* find_builtin_locale_pair(std::string_view source, std::string_view target);

// Both trimmed and ASCII-lower-cased: equal, or the code "mm" and the input "my".
bool locale_code_matches(std::string_view code, std::string_view input);

}  // namespace talmosk::provider
