// A small protobuf wire-format decoder for tests that read back what the
// studio sent (the OTLP export bodies): one message level at a time, failing
// the test on anything malformed.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace talmosk::testing {

// One field as found on the wire: varints and fixed64 in `number`, length-delimited bytes in `bytes`.
struct WireField {
  std::uint32_t field = 0;
  std::uint32_t wire = 0;
  std::uint64_t number = 0;
  std::string bytes;
};

inline std::uint64_t read_varint(std::string_view data, std::size_t& at) {
  std::uint64_t value = 0;
  for (int shift = 0; at < data.size(); shift += 7) {
    const auto byte = static_cast<std::uint8_t>(data[at++]);
    value |= static_cast<std::uint64_t>(byte & 0x7Fu) << shift;
    if ((byte & 0x80u) == 0) return value;
  }
  ADD_FAILURE() << "truncated varint";
  return value;
}

// Decodes one message level; fails the test on anything malformed.
inline std::vector<WireField> decode(std::string_view data) {
  std::vector<WireField> fields;
  std::size_t at = 0;
  while (at < data.size()) {
    const std::uint64_t key = read_varint(data, at);
    WireField field{static_cast<std::uint32_t>(key >> 3), static_cast<std::uint32_t>(key & 7u), 0, {}};
    if (field.wire == 0) {
      field.number = read_varint(data, at);
    } else if (field.wire == 1) {
      if (at + 8 > data.size()) {
        ADD_FAILURE() << "truncated fixed64";
        return fields;
      }
      for (int i = 0; i < 8; ++i) field.number |= static_cast<std::uint64_t>(static_cast<std::uint8_t>(data[at + i])) << (8 * i);
      at += 8;
    } else if (field.wire == 2) {
      const std::uint64_t length = read_varint(data, at);
      if (at + length > data.size()) {
        ADD_FAILURE() << "length past the end";
        return fields;
      }
      field.bytes = std::string(data.substr(at, length));
      at += length;
    } else {
      ADD_FAILURE() << "unexpected wire type " << field.wire;
      return fields;
    }
    fields.push_back(std::move(field));
  }
  return fields;
}

inline std::vector<WireField> all_of(const std::vector<WireField>& fields, std::uint32_t number) {
  std::vector<WireField> out;
  for (const WireField& field : fields) {
    if (field.field == number) out.push_back(field);
  }
  return out;
}

inline WireField only(const std::vector<WireField>& fields, std::uint32_t number) {
  const auto found = all_of(fields, number);
  EXPECT_EQ(found.size(), 1u) << "field " << number;
  return found.empty() ? WireField{} : found.front();
}

}  // namespace talmosk::testing
