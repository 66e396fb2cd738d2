/*
 * Builds the error texts shared by the record and parameter readers, and the non-template member
 * readers that a field's read function reaches. Each member reader checks the JSON type first and
 * then the range, and writes `out` only once both pass. read_variant_index maps a string, or an
 * object with a single member, onto an index into the names list, which read_variant then casts to
 * an enumeration.
 */
#include "core/record_reader.hpp"

#include <cmath>
#include <limits>

#include <fmt/format.h>

namespace talmosk::core {

std::string invalid_type_text(const Json& found, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", describe_json_value(found), expected);
}

std::string invalid_value_text(const Json& found, std::string_view expected) {
  return fmt::format("invalid value: {}, expected {}", describe_json_value(found), expected);
}

std::string missing_field_text(std::string_view key) { return fmt::format("missing field `{}`", key); }

std::string duplicate_field_text(std::string_view key) { return fmt::format("duplicate field `{}`", key); }

// position is the index of the first field the array did not reach. For example, a two-element
// array for a four-field X gives "invalid length 2, expected struct X with 4 elements".
std::string short_array_text(std::size_t position, std::string_view record_name, std::size_t field_count) {
  return fmt::format("invalid length {}, expected struct {} with {} {}", position, record_name, field_count,
                     field_count == 1 ? "element" : "elements");
}

std::string long_array_text(std::size_t length) {
  return fmt::format("invalid length {}, expected fewer elements in array", length);
}

std::string expected_names_text(std::span<const std::string_view> names) {
  if (names.empty()) return {};
  if (names.size() == 1) return fmt::format("`{}`", names[0]);
  if (names.size() == 2) return fmt::format("`{}` or `{}`", names[0], names[1]);
  std::string text = "one of ";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) text += ", ";
    text += fmt::format("`{}`", names[i]);
  }
  return text;
}

std::string unknown_variant_text(std::string_view text, std::span<const std::string_view> names) {
  return fmt::format("unknown variant `{}`, expected {}", text, expected_names_text(names));
}

Result<void> read_member(std::string& out, const Json& value) {
  if (!value.is_string()) return fail(invalid_type_text(value, "a string"));
  out = value.get<std::string>();
  return {};
}

Result<void> read_member(bool& out, const Json& value) {
  if (!value.is_boolean()) return fail(invalid_type_text(value, "a boolean"));
  out = value.get<bool>();
  return {};
}

namespace {

// An unsigned integer member of at most `max`: a negative or larger integer
// is an invalid value, anything else that is not an integer an invalid type.
Result<std::uint64_t> read_unsigned(const Json& value, std::uint64_t max, std::string_view expected) {
  if (!value.is_number_integer()) return fail(invalid_type_text(value, expected));
  // A negative signed integer fails as a value here, before get<std::uint64_t> could convert it to
  // a large unsigned number.
  if (!value.is_number_unsigned() && value.get<std::int64_t>() < 0) return fail(invalid_value_text(value, expected));
  const auto number = value.get<std::uint64_t>();
  // For u32, 4294967296 exceeds the max of 4294967295 and fails as an invalid value. After this
  // check the caller's narrowing cast loses nothing.
  if (number > max) return fail(invalid_value_text(value, expected));
  return number;
}

}  // namespace

Result<void> read_member(std::uint32_t& out, const Json& value) {
  auto number = read_unsigned(value, std::numeric_limits<std::uint32_t>::max(), "u32");
  if (!number) return fail(number.error());
  out = static_cast<std::uint32_t>(*number);
  return {};
}

Result<void> read_member(std::uint64_t& out, const Json& value) {
  auto number = read_unsigned(value, std::numeric_limits<std::uint64_t>::max(), "u64");
  if (!number) return fail(number.error());
  out = *number;
  return {};
}

Result<void> read_member(std::int64_t& out, const Json& value) {
  if (!value.is_number_integer()) return fail(invalid_type_text(value, "i64"));
  // Only an unsigned JSON integer above the i64 ceiling can fail to fit, because a signed one
  // always fits.
  if (value.is_number_unsigned() &&
      value.get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    return fail(invalid_value_text(value, "i64"));
  }
  out = value.get<std::int64_t>();
  return {};
}

Result<void> read_member(double& out, const Json& value) {
  // Integers are accepted as well and are converted to double.
  if (!value.is_number()) return fail(invalid_type_text(value, "f64"));
  out = value.get<double>();
  return {};
}

Result<void> read_member(Json& out, const Json& value) {
  // A NaN or infinite float is stored as null instead of being copied.
  if (value.is_number_float() && !std::isfinite(value.get<double>())) {
    out = nullptr;
    return {};
  }
  out = value;
  return {};
}

Result<std::size_t> read_variant_index(const Json& value, std::span<const std::string_view> names) {
  const auto index_of = [&](std::string_view text) -> Result<std::size_t> {
    for (std::size_t i = 0; i < names.size(); ++i) {
      // The first equal name wins, so a name listed twice always maps to its first index.
      if (names[i] == text) return i;
    }
    return fail(unknown_variant_text(text, names));
  };
  if (value.is_string()) return index_of(value.get_ref<const std::string&>());
  if (value.is_object()) {
    // An empty object fails here as well as one with two or more members.
    if (value.size() != 1) return fail(invalid_value_text(value, "map with a single key"));
    const auto member = value.begin();
    auto index = index_of(member.key());
    if (!index) return index;
    // The key is matched before the value is checked, so {"x": 1} with an unknown "x" reports the
    // unknown variant and not the non-null value.
    if (!member.value().is_null()) return fail(invalid_type_text(member.value(), "unit"));
    return index;
  }
  return fail(invalid_type_text(value, "string or map"));
}

}  // namespace talmosk::core
