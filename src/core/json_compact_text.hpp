// The compact key text of a JSON value: the one text both bible hashes and
// the compile's memory comparison are taken over, so the host and the worker
// hash a document identically.
//
// Pure, safe from any thread.
#pragma once

#include <string>

#include "core/json.hpp"

namespace talmosk::core {

// null, booleans, numbers and strings as the compact JSON writer writes them
// (strings keep their quotes and escapes); an array as "[" items "," "]"; an
// object as "{" members "," "}" with each member written as its name as
// plain text (no quotes, no escaping), ":" and the value, members in byte
// order of their names. {"b":1,"a":{"c":[true,null]}} gives
// {a:{c:[true,null]},b:1}.
std::string json_value_to_compact_text(const Json& value);

}  // namespace talmosk::core
