/*
 * Reads each row's value out of the payload, checks it against the row's kind, and answers a copy
 * of it, trimmed for the trimmed kinds. read_param first finds the value, either directly or under
 * `within`. It then lets the row's presence decide whether absence fails or gives no value, and
 * only after that calls mismatch and answered_value. read_params runs the rows in order and stops
 * at the first failure, keeping that row's index, and read_method_params turns the failure into
 * text prefixed with the method name. The mismatch wording comes from invalid_type_text and
 * invalid_value_text, so these texts read like the record reader's.
 */
#include "core/param_reader.hpp"

#include <limits>

#include "core/record_reader.hpp"
#include "core/unicode.hpp"

namespace talmosk::core {
namespace {

// min is signed and max unsigned so that one struct holds both the i64 floor and the u64 ceiling,
// which no single integer type spans.
struct ParamIntegerRange {
  std::string_view expected;
  std::int64_t min;
  std::uint64_t max;
};

// The i64 ceiling as an unsigned number, so that it can be compared with unsigned JSON integers.
constexpr auto kParamI64Max = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());

ParamIntegerRange integer_range_of(ParamKind kind) {
  switch (kind) {
    case ParamKind::U16:
      return {"u16", 0, 65535};
    case ParamKind::U32:
      return {"u32", 0, 4294967295ULL};
    case ParamKind::U64:
      return {"u64", 0, std::numeric_limits<std::uint64_t>::max()};
    default:
      // Only I64 reaches this arm, because integer_mismatch is called just for the four integer
      // kinds.
      return {"i64", std::numeric_limits<std::int64_t>::min(), kParamI64Max};
  }
}

// A float is a type error, an integer out of the kind's range a value error.
std::optional<std::string> integer_mismatch(const Json& value, ParamKind kind) {
  const ParamIntegerRange range = integer_range_of(kind);
  if (!value.is_number_integer()) return invalid_type_text(value, range.expected);
  // An unsigned JSON integer is compared with max directly. A signed one must be at least min, and
  // if it is not negative it is also compared with max as unsigned. For example, -1 for U32 fails
  // `>= 0` and gives "invalid value: integer `-1`, expected u32", and 70000 for U16 exceeds 65535.
  const bool in_range = value.is_number_unsigned()
                            ? value.get<std::uint64_t>() <= range.max
                            : value.get<std::int64_t>() >= range.min &&
                                  (value.get<std::int64_t>() < 0 ||
                                   static_cast<std::uint64_t>(value.get<std::int64_t>()) <= range.max);
  if (in_range) return std::nullopt;
  return invalid_value_text(value, range.expected);
}

// A string the kind takes: not blank (Text, TrimmedText) or not empty.
std::optional<std::string> text_mismatch(const Json& value, ParamKind kind) {
  if (!value.is_string()) return invalid_type_text(value, "a string");
  const std::string& text = value.get_ref<const std::string&>();
  // NonEmptyText accepts a whitespace-only string such as "  ", while Text and TrimmedText reject
  // it through is_blank.
  if (kind == ParamKind::NonEmptyText) {
    if (text.empty()) return invalid_value_text(value, "a non-empty string");
  } else if (is_blank(text)) {
    return invalid_value_text(value, "a non-blank string");
  }
  return std::nullopt;
}

// Why `value` does not fit `spec`, or nothing when it does.
std::optional<std::string> mismatch(const ParamSpec& spec, const Json& value) {
  switch (spec.kind) {
    case ParamKind::String:
      if (!value.is_string()) return invalid_type_text(value, "a string");
      return std::nullopt;
    case ParamKind::Bool:
      if (!value.is_boolean()) return invalid_type_text(value, "a boolean");
      return std::nullopt;
    case ParamKind::U16:
    case ParamKind::U32:
    case ParamKind::U64:
    case ParamKind::I64:
      return integer_mismatch(value, spec.kind);
    case ParamKind::Strings:
      if (!value.is_array()) return invalid_type_text(value, "a sequence");
      for (const Json& element : value) {
        if (!element.is_string()) return invalid_type_text(element, "a string");
      }
      return std::nullopt;
    case ParamKind::JsonList:
    case ParamKind::TrimmedTexts:
      if (!value.is_array()) return invalid_type_text(value, "a sequence");
      return std::nullopt;
    case ParamKind::Record:
      // An array is accepted too, because the record reader also takes the positional array form.
      // The fields themselves are checked later by that reader.
      if (!value.is_object() && !value.is_array()) {
        return invalid_type_text(value, "struct " + std::string(spec.record_type));
      }
      return std::nullopt;
    case ParamKind::Text:
    case ParamKind::TrimmedText:
    case ParamKind::NonEmptyText:
      return text_mismatch(value, spec.kind);
    case ParamKind::Any:
      return std::nullopt;
  }
  // Reached only for a kind value outside the enumerators, which then passes.
  return std::nullopt;
}

// The value as the kind answers it (trimmed where the kind says so).
Json answered_value(const ParamSpec& spec, const Json& value) {
  // Callers reach this only after mismatch found nothing, so a TrimmedText value is known to be a
  // string here.
  if (spec.kind == ParamKind::TrimmedText) {
    return trimmed_text(value.get_ref<const std::string&>());
  }
  if (spec.kind == ParamKind::TrimmedTexts) {
    Json texts = Json::array();
    for (const Json& item : value) {
      // For example, [" a ", 3, "  "] answers ["a"]: the non-string item and the string that trims
      // to nothing are dropped.
      if (!item.is_string()) continue;
      const std::string_view text = trim_white_space(item.get_ref<const std::string&>());
      if (!text.empty()) texts.push_back(std::string(text));
    }
    return texts;
  }
  return value;
}

const Json* param_value_of(const ParamSpec& spec, const Json& payload) {
  // If the `within` holder is absent, the parameter counts as absent too.
  if (spec.within.empty()) return find_key(payload, spec.key);
  const Json* holder = find_key(payload, spec.within);
  return holder != nullptr ? find_key(*holder, spec.key) : nullptr;
}

std::unexpected<ParamError> param_missing() { return std::unexpected(ParamError{ParamError::Cause::Missing, {}}); }

}  // namespace

std::expected<ParamValue, ParamError> read_param(const ParamSpec& spec, const Json& payload) {
  const Json* value = param_value_of(spec, payload);
  switch (spec.presence) {
    case ParamPresence::Lenient:
    case ParamPresence::LenientRequired:
      // Any mismatch in a lenient row, null included, gives no value rather than an error.
      if (value != nullptr && !mismatch(spec, *value)) return answered_value(spec, *value);
      if (spec.presence == ParamPresence::Lenient) return ParamValue();
      return param_missing();
    case ParamPresence::Optional:
      // An Optional row treats null as absent, so null is never checked against the kind.
      if (value == nullptr || value->is_null()) return ParamValue();
      break;
    case ParamPresence::Required:
      // A Required row treats null as present, so the mismatch check below rejects it for every
      // kind except Any.
      if (value == nullptr) return param_missing();
      break;
  }
  // Only Optional and Required rows get here, and both have already returned when value is null,
  // so dereferencing it is valid.
  if (auto wrong = mismatch(spec, *value)) {
    return std::unexpected(ParamError{ParamError::Cause::Invalid, std::move(*wrong)});
  }
  return answered_value(spec, *value);
}

std::expected<std::vector<ParamValue>, ParamFailure> read_params(std::span<const ParamSpec> specs, const Json& payload) {
  std::vector<ParamValue> values;
  values.reserve(specs.size());
  for (std::size_t index = 0; index < specs.size(); ++index) {
    auto value = read_param(specs[index], payload);
    // The row index lets the caller name the failing key without reading the rows again.
    if (!value) return std::unexpected(ParamFailure{index, std::move(value.error())});
    values.push_back(std::move(*value));
  }
  return values;
}

std::string param_required_text(std::string_view method, std::string_view key) {
  std::string text(method);
  text.append(": ").append(key).append(" is required");
  return text;
}

Result<std::vector<ParamValue>> read_method_params(std::string_view method, std::span<const ParamSpec> specs,
                                                   const Json& payload) {
  auto values = read_params(specs, payload);
  if (values) return std::move(*values);
  // The failure index comes from the loop in read_params, so it always lies within specs.
  const std::string_view key = specs[values.error().index].key;
  const ParamError& error = values.error().error;
  if (error.cause == ParamError::Cause::Missing) return fail(param_required_text(method, key));
  std::string text(method);
  // For example, method "m" with row "limit" gives "m: limit: invalid value: integer `-1`,
  // expected u32".
  text.append(": ").append(key).append(": ").append(error.reason);
  return fail(std::move(text));
}

}  // namespace talmosk::core
