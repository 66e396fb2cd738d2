// A JSON5 reader: the lenient second reading of JSON written by people and by
// language models.
//
// Beyond strict JSON it accepts: line and block comments; a trailing comma
// after the last element of an array or member of an object; strings in
// single quotes; object keys written as identifiers (ASCII letters, digits,
// "_" and "$", not starting with a digit, and any non-ASCII character);
// numbers with a leading "+", a leading or trailing decimal point, or in
// hexadecimal ("0x1F"); the escapes "\'", "\xHH", "\0" and a backslash before
// a line break (the break is dropped). Infinity and NaN are refused: the
// documents it reads are turned back into strict JSON, which cannot hold them.
//
// The whole text must be one value, with white space and comments allowed
// around it. The error names what was wrong and where, as
// "<what> at line L column C" (both counted from 1, columns in characters).
// Objects keep the last of repeated keys. Nesting deeper than 512 levels is
// refused. Pure and thread-safe.
#pragma once

#include <string_view>

#include "core/json.hpp"
#include "core/result.hpp"

namespace talmosk::core {

Result<Json> parse_json5(std::string_view text);

}  // namespace talmosk::core
