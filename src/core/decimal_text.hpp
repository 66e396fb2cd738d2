// Reading signed decimal integers written as text (stored times, schema
// values): an optional "+" or "-", then one or more ASCII digits, nothing
// else, inside the signed 64-bit range. Pure; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace talmosk::core {

// The value of `text`, or none for anything else (spaces, a lone sign,
// other characters, overflow).
std::optional<std::int64_t> parse_signed_decimal(std::string_view text);

}  // namespace talmosk::core
