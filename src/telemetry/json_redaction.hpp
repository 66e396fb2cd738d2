// The filter that run metadata passes before it leaves the application
// database (run bundles, developer telemetry envelopes): credentials, prompts,
// book text and model messages are blanked, long strings are cut.
//
// Pure functions: no state, no failure, the input is never changed.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.hpp"

namespace talmosk::telemetry {

inline constexpr std::string_view kRedactedMarker = "[redacted]";
// Strings longer than this many UTF-8 bytes are cut.
inline constexpr std::size_t kRedactedStringLimit = 512;
inline constexpr std::string_view kTruncatedSuffix = "\u2026 [truncated]";

// The key with tab, line feed, form feed, carriage return, space, "-" and "_"
// removed and ASCII A-Z lower-cased; every other character kept as it is.
std::string normalize_json_key(std::string_view key);

// True when the normalised key equals one entry of the sensitive-key list, as
// a whole (no prefix or substring match).
bool is_sensitive_json_key(std::string_view key);

// A copy of `value` in which every member under a sensitive key (or the key
// "content") is "[redacted]" and every string longer than 512 bytes is cut on
// a character boundary and followed by the truncation suffix. `key` is the
// member key under which `value` stands; callers pass none for a root value.
core::Json redact_sensitive_json_keys(std::optional<std::string_view> key, const core::Json& value);

}  // namespace talmosk::telemetry
