/*
 * Turns one element of a stored OTLP/JSON `attributes` array back into a typed attribute, and
 * returns none when the key, or every form the value can take, is unusable.
 */
#include "telemetry/otlp_attribute.hpp"

#include "core/decimal_text.hpp"
#include "core/unicode.hpp"

namespace talmosk::telemetry {

using core::Json;

std::optional<OtlpAttribute> read_otlp_json_attribute(const Json& attribute) {
  const Json* key = core::find_key(attribute, "key");
  if (key == nullptr || !key->is_string()) return std::nullopt;
  // Only the trimmed key is kept, so "  model " and "model" read as the same attribute; a key that
  // is blank after trimming is refused.
  std::string trimmed = core::trimmed_text(key->get_ref<const std::string&>());
  if (trimmed.empty()) return std::nullopt;
  const Json* value = core::find_key(attribute, "value");
  if (value == nullptr) return std::nullopt;

  // Each check that fails passes on to the next: an unreadable `intValue`
  // still lets a `doubleValue` or `boolValue` of the same object count.
  if (const Json* text = core::find_key(*value, "stringValue"); text != nullptr && text->is_string()) {
    return OtlpAttribute{std::move(trimmed), text->get<std::string>()};
  }
  // OTLP/JSON writes a 64-bit integer as a decimal string, so a JSON number here is not read; "42"
  // gives 42, while a text that parse_signed_decimal refuses falls through to the next form.
  if (const Json* digits = core::find_key(*value, "intValue"); digits != nullptr && digits->is_string()) {
    if (auto number = core::parse_signed_decimal(digits->get_ref<const std::string&>())) {
      return OtlpAttribute{std::move(trimmed), *number};
    }
  }
  if (const Json* number = core::find_key(*value, "doubleValue"); number != nullptr && number->is_number()) {
    return OtlpAttribute{std::move(trimmed), number->get<double>()};
  }
  if (const Json* flag = core::find_key(*value, "boolValue"); flag != nullptr && flag->is_boolean()) {
    return OtlpAttribute{std::move(trimmed), flag->get<bool>()};
  }
  return std::nullopt;
}

}  // namespace talmosk::telemetry
