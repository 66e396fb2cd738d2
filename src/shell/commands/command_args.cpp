#include "shell/commands/command_args.hpp"

#include <array>
#include <limits>
#include <stdexcept>

#include "core/record_reader.hpp"

namespace talmosk::shell {
namespace {

struct IntegerRange {
  bool is_integer = false;
  std::int64_t min = 0;
  std::uint64_t max = 0;
};

// Per type: the expected-text of a type error and, for integers, the range.
struct TypeRule {
  std::string_view expected;
  IntegerRange range;
};

constexpr std::int64_t kI64Min = std::numeric_limits<std::int64_t>::min();
constexpr auto kI64Max = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());

// Indexed by ArgType.
constexpr std::array<TypeRule, 12> kTypeRules = {{
    {"", {}},                                      // Db
    {"", {}},                                      // App
    {"a string", {}},                              // String
    {"a boolean", {}},                             // Bool
    {"u16", {true, 0, 65535}},                     // U16
    {"u32", {true, 0, 4294967295ULL}},             // U32
    {"u64", {true, 0, std::numeric_limits<std::uint64_t>::max()}},  // U64
    {"i64", {true, kI64Min, kI64Max}},             // I64
    {"a sequence", {}},                            // Strings
    {"", {}},                                      // Json
    {"a sequence", {}},                            // JsonList
    {"", {}},                                      // Record (the text names the type)
}};

const TypeRule& rule_of(ArgType type) { return kTypeRules[static_cast<std::size_t>(type)]; }

// Checks an integer argument: a float is a type error, an integer out of the
// type's range an invalid-value error.
core::Result<void> check_integer(const core::Json& value, std::string_view expected, const IntegerRange& range) {
  if (!value.is_number_integer()) return core::fail(core::invalid_type_text(value, expected));
  const bool in_range = value.is_number_unsigned()
                            ? value.get<std::uint64_t>() <= range.max
                            : value.get<std::int64_t>() >= range.min &&
                                  (value.get<std::int64_t>() < 0 ||
                                   static_cast<std::uint64_t>(value.get<std::int64_t>()) <= range.max);
  if (in_range) return {};
  return core::fail(core::invalid_value_text(value, expected));
}

// The value of a present key that is not null (or null for a required JSON).
core::Result<void> check_value(const ArgSpec& spec, const core::Json& value) {
  const TypeRule& rule = rule_of(spec.type);
  switch (spec.type) {
    case ArgType::String:
      if (!value.is_string()) return core::fail(core::invalid_type_text(value, rule.expected));
      return {};
    case ArgType::Bool:
      if (!value.is_boolean()) return core::fail(core::invalid_type_text(value, rule.expected));
      return {};
    case ArgType::U16:
    case ArgType::U32:
    case ArgType::U64:
    case ArgType::I64:
      return check_integer(value, rule.expected, rule.range);
    case ArgType::Strings:
      if (!value.is_array()) return core::fail(core::invalid_type_text(value, rule.expected));
      for (const core::Json& element : value) {
        if (!element.is_string()) return core::fail(core::invalid_type_text(element, "a string"));
      }
      return {};
    case ArgType::JsonList:
      if (!value.is_array()) return core::fail(core::invalid_type_text(value, rule.expected));
      return {};
    case ArgType::Record:
      if (!value.is_object() && !value.is_array()) {
        return core::fail(core::invalid_type_text(value, "struct " + std::string(spec.record_type)));
      }
      return {};
    case ArgType::Json:
    case ArgType::Db:
    case ArgType::App:
      return {};
  }
  return {};
}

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
  if (spec.type == ArgType::Db || spec.type == ArgType::App) return ArgValue();
  if (form == PayloadForm::Bytes) {
    return core::fail("command " + std::string(command) + " expected a value for key " + std::string(spec.key) +
                      " but the IPC call used a bytes payload");
  }
  const core::Json* value = core::find_key(payload, spec.key);
  if (value == nullptr) {
    if (spec.optional) return ArgValue();
    return core::fail("command " + std::string(command) + " missing required key " + std::string(spec.key));
  }
  if (value->is_null() && spec.optional) return ArgValue();
  if (auto checked = check_value(spec, *value); !checked) return core::fail(checked.error());
  return ArgValue(*value);
}

core::Result<CommandArgs> CommandArgs::read(std::string_view command, std::span<const ArgSpec> specs,
                                            const core::Json& payload, PayloadForm form) {
  std::vector<ArgValue> values;
  values.reserve(specs.size());
  for (const ArgSpec& spec : specs) {
    auto value = read_arg_value(command, spec, payload, form);
    if (!value) return core::fail(invalid_args_text(spec.key, command, value.error()));
    values.push_back(std::move(*value));
  }
  return CommandArgs(specs, std::move(values));
}

std::size_t CommandArgs::index_of(std::string_view key) const {
  for (std::size_t index = 0; index < specs_.size(); ++index) {
    if (specs_[index].key == key) return index;
  }
  misuse(key, "not declared by this command");
}

const ArgValue& CommandArgs::value(std::string_view key) const { return values_[index_of(key)]; }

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
  if (!held->is_number_integer() || (held->is_number_unsigned() && held->get<std::uint64_t>() > kI64Max)) {
    misuse(key, "is not a signed 64-bit integer");
  }
  return held->get<std::int64_t>();
}

std::optional<std::uint64_t> CommandArgs::optional_u64(std::string_view key) const {
  const ArgValue& held = value(key);
  if (!held) return std::nullopt;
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

std::optional<std::vector<core::Json>> CommandArgs::list(std::string_view key) const {
  const ArgValue& held = value(key);
  if (!held) return std::nullopt;
  if (!held->is_array()) misuse(key, "is not a list");
  return held->get<std::vector<core::Json>>();
}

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
  static_cast<void>(json(key));  // a required argument always holds a value
  return *optional_strings(key);
}

}  // namespace talmosk::shell
