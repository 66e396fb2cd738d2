// The one parameter reader: reads the named parameters of a call (a page
// command, a worker method or a host method) out of its JSON payload by a
// table of the parameters, one row each.
//
//   constexpr core::ParamSpec kListParams[] = {
//       {"projectPath", core::ParamKind::TrimmedText},
//       {"limit", core::ParamKind::U64, core::ParamPresence::Lenient},
//   };
//   auto read = core::read_params(kListParams, payload);
//
// A payload that is not a JSON object has no parameters; keys no row names
// are ignored. A row is read as follows.
//  - The value is the payload's member `key` (or, with `within`, the member
//    `key` of the payload's object member `within`).
//  - Required: a missing value fails as Missing; a present one is checked
//    against the kind, and a mismatch fails as Invalid with the JSON reader's
//    words ("invalid type: integer `2`, expected a string", "invalid value:
//    integer `-1`, expected u32"). For an Any row null is a value.
//  - Optional: like Required, but a missing value or null gives no value.
//  - Lenient: a missing value, or one the kind does not take, gives no value;
//    nothing fails. The caller supplies its default.
//  - LenientRequired: like Lenient, but no value fails as Missing.
// Which words a caller puts around a failure is the caller's own: the
// command surface says "invalid args `{key}` for command `{name}`: ...", a
// host method "<method>: <key> is required", a worker method its own line.
//
// Stateless; safe from any thread. Values are copied out of the payload.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "core/result.hpp"

namespace talmosk::core {

// What a parameter's value must be.
enum class ParamKind : std::uint8_t {
  String,        // a JSON string, as given
  Bool,          // true or false
  U16,           // an integer written without fraction or exponent, in range
  U32,
  U64,
  I64,
  Strings,       // an array whose every element is a string
  Any,           // any JSON value
  JsonList,      // an array of any values
  Record,        // an object or an array, read afterwards by the record's own reader
  Text,          // a string that is not blank, as given
  TrimmedText,   // a string that is not blank, answered trimmed of white space
  NonEmptyText,  // a string that is not empty, as given
  TrimmedTexts,  // an array, answered with its strings trimmed; blank strings and other items dropped
};

enum class ParamPresence : std::uint8_t { Required, Optional, Lenient, LenientRequired };

struct ParamSpec {
  std::string_view key;
  ParamKind kind;
  ParamPresence presence = ParamPresence::Required;
  std::string_view record_type = {};  // a Record row: the type its mismatch text names ("struct <type>")
  std::string_view within = {};       // read from this object member of the payload instead
};

// Why a parameter was not read: missing (or, when lenient, not usable), or
// present and invalid with the reason in the JSON reader's words.
struct ParamError {
  enum class Cause : std::uint8_t { Missing, Invalid };
  Cause cause;
  std::string reason;  // empty for Missing
};

// A parameter's value: none for a parameter that gave no value.
using ParamValue = std::optional<Json>;

// Reads one parameter of `payload` by `spec`.
std::expected<ParamValue, ParamError> read_param(const ParamSpec& spec, const Json& payload);

// The first parameter that failed, by its row index.
struct ParamFailure {
  std::size_t index;
  ParamError error;
};

// Reads every row of `specs` in order; the first failure ends the read.
std::expected<std::vector<ParamValue>, ParamFailure> read_params(std::span<const ParamSpec> specs, const Json& payload);

// "<method>: <key> is required", the words of the worker's and the host's
// methods for a parameter without a value.
std::string param_required_text(std::string_view method, std::string_view key);

// read_params in those words: a missing parameter fails with
// param_required_text, an invalid one with "<method>: <key>: <reason>".
Result<std::vector<ParamValue>> read_method_params(std::string_view method, std::span<const ParamSpec> specs,
                                                   const Json& payload);

}  // namespace talmosk::core
