// A typed span attribute (text, signed 64-bit integer, double or boolean)
// and the reading of one back from a stored OTLP/JSON span, so a saved run
// trace can be re-emitted as live spans. Pure; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <variant>

#include "core/json.hpp"

namespace talmosk::telemetry {

using OtlpAttributeValue = std::variant<std::string, std::int64_t, double, bool>;

// An attribute's key: a text of its own (read from a setting or a stored
// document), or a view of a constant of the code that names it, which
// costs a span no copy (keys are mostly longer than a string holds inline).
class OtlpAttributeKey {
 public:
  OtlpAttributeKey() = default;
  OtlpAttributeKey(std::string text) : text_(std::move(text)) {}
  OtlpAttributeKey(const char* text) : text_(std::string(text)) {}
  // `text` must outlive every copy of the key: a literal or a constant.
  static OtlpAttributeKey constant(std::string_view text) {
    OtlpAttributeKey key;
    key.text_ = text;
    return key;
  }

  std::string_view view() const {
    return std::visit([](const auto& held) { return std::string_view(held); }, text_);
  }
  operator std::string_view() const { return view(); }
  std::size_t size() const { return view().size(); }

  friend bool operator==(const OtlpAttributeKey& left, const OtlpAttributeKey& right) {
    return left.view() == right.view();
  }
  friend bool operator==(const OtlpAttributeKey& left, std::string_view right) { return left.view() == right; }
  friend std::ostream& operator<<(std::ostream& out, const OtlpAttributeKey& key) { return out << key.view(); }

 private:
  std::variant<std::string, std::string_view> text_;
};

struct OtlpAttribute {
  OtlpAttributeKey key;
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
