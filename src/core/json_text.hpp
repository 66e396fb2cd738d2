// Writing and checking JSON text for replies that may be tens of megabytes:
// the reply is written once, straight into the buffer that goes out, and its
// strings are checked where they lie instead of by writing it twice.
//
// Pure functions, safe to call from any thread.
#pragma once

#include <string>

#include "core/json.hpp"

namespace talmosk::core {

// Appends the compact text of `value` to `out`: the same bytes as
// to_compact_json(value), without a string of its own in between. Valid
// strings, the bulk of a large reply, are copied in runs between the bytes
// that need an escape rather than decoded character by character.
void append_compact_json(const Json& value, std::string& out);

// True when every string and every object key in `value` is valid UTF-8,
// which is exactly when writing it without repair cannot fail.
bool json_text_is_valid_utf8(const Json& value);

}  // namespace talmosk::core

namespace talmosk::core {

// The canonical text that content hashes are taken over: null, booleans,
// numbers and strings as the compact writer emits them; arrays as
// "[" items joined by "," "]"; objects as "{" members in byte order of their
// keys, each the key as plain text (no quotes, no escapes), ":" and the
// value's text, joined by "," "}". No white space is added.
std::string json_value_to_compact_text(const Json& value);

}  // namespace talmosk::core
