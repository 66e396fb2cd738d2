// The one argument reader of the command surface: it reads a command's
// named arguments out of an invocation payload, in their declared order, and
// turns the first bad one into the exact text the page is shown:
//
//   invalid args `{key}` for command `{name}`: {reason}
//
// The reasons are the JSON reader's words ("invalid type: integer `2`,
// expected a string", "invalid value: integer `-1`, expected u32") and the
// two of the shell ("command {name} missing required key {key}", and the
// bytes-payload reason). A payload that is not a JSON object has no keys;
// keys a command does not declare are ignored; the database and application
// handles are supplied by the shell and never read from the payload.
//
// Argument lists are data (ArgSpec rows, generated from the command table's
// source file); each row is read by the one parameter reader
// (core/param_reader.hpp) that worker and host methods use too, so a kind
// means the same on every surface. The reader holds no state and is safe to
// use from any thread.
// A CommandArgs owns copies of the values it read.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "core/json.hpp"
#include "core/result.hpp"

namespace talmosk::shell {

// What one argument must hold. Db and App are supplied by the shell.
enum class ArgType : std::uint8_t {
  Db,
  App,
  String,    // a JSON string
  Bool,      // true or false
  U16,       // an integer written without fraction or exponent, in range
  U32,
  U64,
  I64,
  Strings,   // an array whose every element is a string
  Json,      // any JSON value; null is a value when required
  JsonList,  // an array of any values
  Record,    // an object or array that the record type's own reader takes
};

// One declared argument. An optional argument reads an absent key or null
// as "no value"; `record_type` names the record of a Record argument.
struct ArgSpec {
  std::string_view key;
  ArgType type;
  bool optional = false;
  std::string_view record_type = {};
};

// How the page sent the arguments: a JSON value, or raw bytes (which no
// command that reads arguments accepts).
enum class PayloadForm : std::uint8_t { Json, Bytes };

// The value read for one argument: none for an optional argument without a
// value and for the two supplied handles, else a copy of the payload value.
using ArgValue = std::optional<core::Json>;

// Reads one argument. The error is the bare reason, without the
// "invalid args" frame.
core::Result<ArgValue> read_arg_value(std::string_view command, const ArgSpec& spec, const core::Json& payload,
                                      PayloadForm form = PayloadForm::Json);

// "invalid args `{key}` for command `{command}`: {reason}".
std::string invalid_args_text(std::string_view key, std::string_view command, std::string_view reason);

// The arguments of one invocation, read in declared order.
//
// The typed accessors take the declared key; asking for a key the command
// does not declare, or with an accessor that does not fit its type, is a
// programming error and throws std::logic_error.
class CommandArgs {
 public:
  // Reads every argument of `specs` from `payload`; the first failure is
  // the whole error text. `specs` must outlive the result.
  static core::Result<CommandArgs> read(std::string_view command, std::span<const ArgSpec> specs,
                                        const core::Json& payload, PayloadForm form = PayloadForm::Json);

  // The value as read (none for an optional argument without one).
  const ArgValue& value(std::string_view key) const;

  const std::string& text(std::string_view key) const;
  std::optional<std::string> optional_text(std::string_view key) const;
  bool flag(std::string_view key) const;
  std::optional<bool> optional_flag(std::string_view key) const;
  // Any integer type; the reader has already checked the range.
  std::optional<std::int64_t> optional_i64(std::string_view key) const;
  std::optional<std::uint64_t> optional_u64(std::string_view key) const;
  // Required JSON, null included.
  const core::Json& json(std::string_view key) const;
  // A string list or JSON list; none when the optional argument has no value.
  std::optional<std::vector<core::Json>> list(std::string_view key) const;

  // A string list as texts; none when the optional argument has no value.
  std::vector<std::string> strings(std::string_view key) const;
  std::optional<std::vector<std::string>> optional_strings(std::string_view key) const;

  // An integer argument in the type its kind names (u16, u32, u64, i64); the
  // reader has already checked that it fits.
  template <class Int>
  std::optional<Int> optional_integer(std::string_view key) const {
    if constexpr (std::is_signed_v<Int>) {
      const auto held = optional_i64(key);
      return held ? std::optional<Int>(static_cast<Int>(*held)) : std::nullopt;
    } else {
      const auto held = optional_u64(key);
      return held ? std::optional<Int>(static_cast<Int>(*held)) : std::nullopt;
    }
  }
  template <class Int>
  Int integer(std::string_view key) const {
    static_cast<void>(json(key));  // a required argument always holds a value
    return *optional_integer<Int>(key);
  }

 private:
  CommandArgs(std::span<const ArgSpec> specs, std::vector<ArgValue> values)
      : specs_(specs), values_(std::move(values)) {}
  std::size_t index_of(std::string_view key) const;

  std::span<const ArgSpec> specs_;
  std::vector<ArgValue> values_;
};

}  // namespace talmosk::shell
