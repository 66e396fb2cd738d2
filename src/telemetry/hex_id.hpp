// Trace and span ids as hexadecimal text and back. Pure; any thread.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace talmosk::telemetry {

// The value of one hexadecimal digit (either case); -1 for any other byte.
constexpr int hex_digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Exactly 2*N hexadecimal digits (either case) as N bytes; else none.
template <std::size_t N>
std::optional<std::array<std::uint8_t, N>> decode_hex_id(std::string_view text) {
  if (text.size() != 2 * N) return std::nullopt;
  std::array<std::uint8_t, N> bytes{};
  for (std::size_t i = 0; i < N; ++i) {
    const int high = hex_digit_value(text[2 * i]);
    const int low = hex_digit_value(text[2 * i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    bytes[i] = static_cast<std::uint8_t>(high << 4 | low);
  }
  return bytes;
}

// Appends the lower-case hexadecimal digits of the bytes to `out`.
template <std::size_t N>
void append_hex_id(const std::array<std::uint8_t, N>& id, std::string& out) {
  constexpr std::string_view kDigits = "0123456789abcdef";
  for (std::uint8_t byte : id) {
    out.push_back(kDigits[byte >> 4]);
    out.push_back(kDigits[byte & 0x0F]);
  }
}

// Lower-case hexadecimal digits of the bytes.
template <std::size_t N>
std::string encode_hex_id(const std::array<std::uint8_t, N>& id) {
  std::string out;
  out.reserve(2 * N);
  append_hex_id(id, out);
  return out;
}

}  // namespace talmosk::telemetry
