// JSON helpers shared by every module.
//
// `Json` is nlohmann's default json: object keys are kept in ascending byte
// order, which the stored and hashed documents rely on, and integers and
// floats stay distinct kinds (5.0 parses and prints as a float). Writers never
// add a trailing newline. Records whose field order is part of a file format
// use `OrderedJson` instead.
//
// The typed readers follow one rule: a key whose value has another JSON type
// counts as absent. All functions are pure and safe to call from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/result.hpp"

// The JSON types' members, their parser, writer and containers are compiled
// once, in core/json_instances.cpp, instead of in every source that uses them:
// an unoptimised build then emits none of them again (the optimiser may still
// inline them). Without this, every source spent about a fifth of its compile
// time generating the same JSON code.
#define TAL_MOSK_JSON_INSTANCES(declare)                                                                        \
  declare class nlohmann::basic_json<>;                                                                        \
  declare class nlohmann::basic_json<nlohmann::ordered_map>;                                                   \
  declare class nlohmann::detail::serializer<nlohmann::json>;                                                  \
  declare class nlohmann::detail::serializer<nlohmann::ordered_json>;                                          \
  declare class nlohmann::detail::iter_impl<const nlohmann::json>;                                             \
  declare class nlohmann::detail::json_sax_dom_parser<nlohmann::json>;                                         \
  declare class nlohmann::detail::json_sax_dom_callback_parser<nlohmann::json>;                                \
  declare class nlohmann::detail::lexer<nlohmann::json, nlohmann::detail::iterator_input_adapter<const char*>>;  \
  declare class nlohmann::detail::parser<nlohmann::json, nlohmann::detail::iterator_input_adapter<const char*>>; \
  declare class nlohmann::detail::lexer<nlohmann::json,                                                        \
                                        nlohmann::detail::iterator_input_adapter<std::string::const_iterator>>;  \
  declare class nlohmann::detail::parser<nlohmann::json,                                                       \
                                         nlohmann::detail::iterator_input_adapter<std::string::const_iterator>>; \
  declare class std::vector<nlohmann::json>;                                                                   \
  declare class std::map<std::string, nlohmann::json, std::less<>>;
TAL_MOSK_JSON_INSTANCES(extern template)

namespace talmosk::core {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

// Compact text: no white space at all.
std::string to_compact_json(const Json& value);
std::string to_compact_json(const OrderedJson& value);

// Pretty text: two-space indentation, no trailing newline.
std::string to_pretty_json(const Json& value);
std::string to_pretty_json(const OrderedJson& value);

// Values nest in arrays and objects; copying, writing and comparing them
// recurse once per level, so a hostile document nested many thousands deep
// would overflow the stack long after parsing succeeded. Real documents nest
// a few dozen levels at most: parse_json reads no deeper than this.
inline constexpr std::size_t kMaxJsonDepth = 512;

// Parses exactly one JSON value (white space around it allowed). The error is
// the parser's own message, or "JSON nesting is deeper than 512 levels" for a
// document that would nest deeper than the code can safely copy and write.
Result<Json> parse_json(std::string_view text);

// Parses stored JSON text; anything that is not exactly one JSON value (or
// that nests deeper than parse_json allows) gives an empty object. For columns whose unreadable content must not fail a read.
Json parse_json_or_empty_object(std::string_view text);

// `value[key]` when `value` is an object holding that key, else nullptr.
const Json* find_key(const Json& value, std::string_view key);

// The value a JSON pointer of object keys reaches ("/revision/outputHarness"
// walks `revision`, then `outputHarness`), or nullptr when a step is missing
// or not an object. Array indices and "~" escapes are not read; "" is `value`.
const Json* find_key_path(const Json& value, std::string_view pointer);

// A copy of `value[key]`, or JSON null when the key (or the object) is missing.
Json copy_key(const Json& value, std::string_view key);

// A copy of `value[key]`, or `fallback` when the key (or the object) is missing.
Json copy_key_or(const Json& value, std::string_view key, Json fallback);

// The string at `key`, when it is a JSON string.
std::optional<std::string> string_at(const Json& value, std::string_view key);

// The string at `key` trimmed of white space; empty when the key is missing
// or holds no string.
std::string trimmed_string_at(const Json& value, std::string_view key);

// A copy of the elements of the array at `key`; empty when the key is
// missing or holds no array.
std::vector<Json> array_copy_at(const Json& value, std::string_view key);

// A JSON value holding `value`, or JSON null without one.
template <class J = Json, class T>
J value_or_null(const std::optional<T>& value) {
  return value ? J(*value) : J(nullptr);
}

// A JSON string holding `text`, or JSON null without one. `J` is Json or
// OrderedJson.
template <class J = Json>
J text_or_null(const std::optional<std::string>& text) {
  return text ? J(*text) : J(nullptr);
}

// The boolean at `key`, when it is a JSON boolean.
std::optional<bool> bool_at(const Json& value, std::string_view key);

// The integer at `key` when it was written as an integer (no fraction, no
// exponent) inside the signed 64-bit range.
std::optional<std::int64_t> i64_at(const Json& value, std::string_view key);

// The same rule for a value rather than a key.
std::optional<std::int64_t> as_i64(const Json& value);

// Length of the array at `key`; 0 when missing or not an array.
std::size_t array_length_at(const Json& value, std::string_view key);

// The word the reader's error texts use for a value's kind: "null",
// "boolean", "integer", "floating point", "string", "sequence", "map".
std::string_view json_kind_name(const Json& value);

// A value as the reader's error texts name what they found: the kind word,
// and for scalars the value itself ("null", "boolean `true`", "integer `5`",
// "floating point `2.5`", "string \"x\"" with quotes, backslashes and control
// characters escaped, "sequence", "map").
std::string describe_json_value(const Json& value);

}  // namespace talmosk::core
