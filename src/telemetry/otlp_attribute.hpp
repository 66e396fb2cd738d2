// A typed span attribute (text, signed 64-bit integer, double or boolean)
// and the reading of one back from a stored OTLP/JSON span, so a saved run
// trace can be re-emitted as live spans. Pure; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "core/json.hpp"

namespace talmosk::telemetry {

using OtlpAttributeValue = std::variant<std::string, std::int64_t, double, bool>;

struct OtlpAttribute {
  std::string key;
  OtlpAttributeValue value;
  bool operator==(const OtlpAttribute&) const = default;
};

// One element of a span's `attributes` array as a typed attribute: the key
// trimmed and not empty, then the first of `stringValue` (string, untrimmed),
// `intValue` (a string holding a signed 64-bit decimal), `doubleValue`
// (number) and `boolValue` (boolean) that is usable. None otherwise; array,
// key-value-list and bytes values are not read.
std::optional<OtlpAttribute> read_otlp_json_attribute(const core::Json& attribute);

}  // namespace talmosk::telemetry
