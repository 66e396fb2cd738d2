/*
 * Reads a command's declared arguments out of an invocation payload and hands them out through
 * typed accessors. CommandArgs::read walks the ArgSpec rows in order and calls read_arg_value for
 * each one. That function maps the row to a core::ParamSpec and lets core::read_param do the
 * checking. The first failure stops the walk and is framed by invalid_args_text. The accessors
 * find a value by key through index_of and throw std::logic_error through misuse when the key is
 * undeclared or the held JSON does not fit the accessor.
 */
#include "shell/commands/command_args.hpp"

#include <array>
#include <limits>
#include <stdexcept>

#include "core/param_reader.hpp"

namespace talmosk::shell {
namespace {

// Largest unsigned JSON integer that optional_i64 accepts; a stored unsigned value above it, such
// as 2^63, would not fit in int64.
constexpr auto kI64Max = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());

// The parameter kind of each argument type the payload holds, indexed by
// ArgType (Db and App are never read from the payload).
constexpr std::array<core::ParamKind, 12> kArgParamKinds = {{
    core::ParamKind::Any,       // Db
    core::ParamKind::Any,       // App
    core::ParamKind::String,    // String
    core::ParamKind::Bool,      // Bool
    core::ParamKind::U16,       // U16
    core::ParamKind::U32,       // U32
    core::ParamKind::U64,       // U64
    core::ParamKind::I64,       // I64
    core::ParamKind::Strings,   // Strings
    core::ParamKind::Any,       // Json
    core::ParamKind::JsonList,  // JsonList
    core::ParamKind::Record,    // Record
}};

// kArgParamKinds is indexed by the enum's underlying value, so its order must match ArgType's
// declaration; Db and App map to Any but never reach read_param, because read_arg_value returns
// before that call.
core::ParamSpec param_spec_of(const ArgSpec& spec) {
  return {.key = spec.key,
          .kind = kArgParamKinds[static_cast<std::size_t>(spec.type)],
          .presence = spec.optional ? core::ParamPresence::Optional : core::ParamPresence::Required,
          .record_type = spec.record_type};
}

// Thrown rather than returned because a wrong key or accessor is a fault in a binding, not in the
// payload; misuse("path", "is not text") throws "command argument `path`: is not text".
[[noreturn]] void misuse(std::string_view key, std::string_view what) {
  throw std::logic_error("command argument `" + std::string(key) + "`: " + std::string(what));
}

}  // namespace

std::string invalid_args_text(std::string_view key, std::string_view command, std::string_view reason) {
  std::string text = "invalid args `";
  text.append(key).append("` for command `").append(command).append("`: ").append(reason);
  return text;
}

core::Result<ArgValue> read_arg_value(std::string_view command, const ArgSpec& spec, const core::Json& payload,
                                      PayloadForm form) {
  // Handles hold no payload value; the empty ArgValue keeps values_ aligned index for index with
  // specs_.
  if (spec.type == ArgType::Db || spec.type == ArgType::App) return ArgValue();
  // Checked after the Db/App return, so a command whose only arguments are handles still accepts a
  // bytes payload.
  if (form == PayloadForm::Bytes) {
    return core::fail("command " + std::string(command) + " expected a value for key " + std::string(spec.key) +
                      " but the IPC call used a bytes payload");
  }
  auto value = core::read_param(param_spec_of(spec), payload);
  if (value) return std::move(*value);
  // Only a missing required key gets the shell's own wording; every other cause passes on the
  // reader's reason unchanged.
  if (value.error().cause == core::ParamError::Cause::Missing) {
    return core::fail("command " + std::string(command) + " missing required key " + std::string(spec.key));
  }
  return core::fail(std::move(value.error().reason));
}

core::Result<CommandArgs> CommandArgs::read(std::string_view command, std::span<const ArgSpec> specs,
                                            const core::Json& payload, PayloadForm form) {
  std::vector<ArgValue> values;
  values.reserve(specs.size());
  for (const ArgSpec& spec : specs) {
    auto value = read_arg_value(command, spec, payload, form);
    // Stops at the first bad argument, so later arguments are never read and only one reason
    // reaches the page.
    if (!value) return core::fail(invalid_args_text(spec.key, command, value.error()));
    values.push_back(std::move(*value));
  }
  return CommandArgs(specs, std::move(values));
}

// Linear search over the declared rows; if two rows share a key, the first one wins.
std::size_t CommandArgs::index_of(std::string_view key) const {
  for (std::size_t index = 0; index < specs_.size(); ++index) {
    if (specs_[index].key == key) return index;
  }
  misuse(key, "not declared by this command");
}

const ArgValue& CommandArgs::value(std::string_view key) const { return values_[index_of(key)]; }

// Requires a string value; an optional argument without a value also throws here, so optional
// arguments are read through optional_text.
const std::string& CommandArgs::text(std::string_view key) const {
  const ArgValue& held = value(key);
  if (!held || !held->is_string()) misuse(key, "has no text value");
  return held->get_ref<const std::string&>();
}

std::optional<std::string> CommandArgs::optional_text(std::string_view key) const {
  const ArgValue& held = value(key);
  if (!held) return std::nullopt;
  if (!held->is_string()) misuse(key, "is not text");
  return held->get<std::string>();
}

// Built on optional_flag: a non-boolean value throws there, and a missing value throws here.
bool CommandArgs::flag(std::string_view key) const {
  const auto held = optional_flag(key);
  if (!held) misuse(key, "has no boolean value");
  return *held;
}

std::optional<bool> CommandArgs::optional_flag(std::string_view key) const {
  const ArgValue& held = value(key);
  if (!held) return std::nullopt;
  if (!held->is_boolean()) misuse(key, "is not a boolean");
  return held->get<bool>();
}

std::optional<std::int64_t> CommandArgs::optional_i64(std::string_view key) const {
  const ArgValue& held = value(key);
  if (!held) return std::nullopt;
  // Accepts signed integers and unsigned ones up to kI64Max; a float, or an unsigned value such as
  // 2^63, throws.
  if (!held->is_number_integer() || (held->is_number_unsigned() && held->get<std::uint64_t>() > kI64Max)) {
    misuse(key, "is not a signed 64-bit integer");
  }
  return held->get<std::int64_t>();
}

std::optional<std::uint64_t> CommandArgs::optional_u64(std::string_view key) const {
  const ArgValue& held = value(key);
  if (!held) return std::nullopt;
  // The mirror of the signed check: a signed value below zero, e.g. -1, throws, while a
  // non-negative signed value converts.
  if (!held->is_number_integer() || (!held->is_number_unsigned() && held->get<std::int64_t>() < 0)) {
    misuse(key, "is not an unsigned integer");
  }
  return held->get<std::uint64_t>();
}

const core::Json& CommandArgs::json(std::string_view key) const {
  const ArgValue& held = value(key);
  if (!held) misuse(key, "has no value");
  return *held;
}

// Returns a copy of the array elements, not a reference into the stored value.
std::optional<std::vector<core::Json>> CommandArgs::list(std::string_view key) const {
  const ArgValue& held = value(key);
  if (!held) return std::nullopt;
  if (!held->is_array()) misuse(key, "is not a list");
  return held->get<std::vector<core::Json>>();
}

// Every element must be a string; a single non-string element, e.g. ["a", 2], throws for the whole
// list.
std::optional<std::vector<std::string>> CommandArgs::optional_strings(std::string_view key) const {
  const auto listed = list(key);
  if (!listed) return std::nullopt;
  std::vector<std::string> texts;
  texts.reserve(listed->size());
  for (const core::Json& text : *listed) {
    if (!text.is_string()) misuse(key, "is not a list of strings");
    texts.push_back(text.get<std::string>());
  }
  return texts;
}

std::vector<std::string> CommandArgs::strings(std::string_view key) const {
  // json throws when there is no value, so the dereference on the next line never sees nullopt.
  static_cast<void>(json(key));  // a required argument always holds a value
  return *optional_strings(key);
}

}  // namespace talmosk::shell
