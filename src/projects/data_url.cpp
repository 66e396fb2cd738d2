/*
 * Standard Base64 encoding and decoding, and the data URL built from an encoding. Full groups of
 * three bytes become four characters, and a tail of one or two bytes is padded with "=". Decoding
 * strips up to two pads, checks the length, then collects 6 bits per character and outputs each
 * full byte.
 */
#include "projects/data_url.hpp"

#include <cstdint>

namespace talmosk::projects {

namespace {
constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
}  // namespace

std::string encode_base64(std::string_view bytes) {
  std::string out;
  // Four characters per started group of three: 5 bytes reserve (7/3)*4 = 8.
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t index = 0;
  for (; index + 3 <= bytes.size(); index += 3) {
    const std::uint32_t group = (std::uint32_t{static_cast<unsigned char>(bytes[index])} << 16) |
                                (std::uint32_t{static_cast<unsigned char>(bytes[index + 1])} << 8) |
                                std::uint32_t{static_cast<unsigned char>(bytes[index + 2])};
    // The 24-bit group is split into four 6-bit indexes, highest bits first.
    for (int shift = 18; shift >= 0; shift -= 6) out.push_back(kAlphabet[(group >> shift) & 0x3F]);
  }
  const std::size_t rest = bytes.size() - index;
  if (rest == 0) return out;
  // For the single byte "M" (0x4D) the indexes are 19 and 16, giving "TQ==". With two bytes, a
  // third character replaces the first "=".
  std::uint32_t group = std::uint32_t{static_cast<unsigned char>(bytes[index])} << 16;
  if (rest == 2) group |= std::uint32_t{static_cast<unsigned char>(bytes[index + 1])} << 8;
  out.push_back(kAlphabet[(group >> 18) & 0x3F]);
  out.push_back(kAlphabet[(group >> 12) & 0x3F]);
  out.push_back(rest == 2 ? kAlphabet[(group >> 6) & 0x3F] : '=');
  out.push_back('=');
  return out;
}

core::Result<std::string> decode_base64(std::string_view text) {
  constexpr std::string_view kInvalid = "The file's content is not valid Base64.";
  std::size_t pads = 0;
  while (pads < 2 && !text.empty() && text.back() == '=') {
    text.remove_suffix(1);
    ++pads;
  }
  // A length of 4n+1 characters can never be Base64. When padding is present, the total must fill
  // whole groups: "QQ=" has 2 characters and 1 pad, and 3 is not a multiple of 4, so it fails.
  if (text.size() % 4 == 1 || (pads > 0 && (text.size() + pads) % 4 != 0)) return core::fail(std::string(kInvalid));
  std::string out;
  out.reserve(text.size() / 4 * 3 + 2);
  std::uint32_t group = 0;
  int bits = 0;
  for (const char c : text) {
    const auto value = kAlphabet.find(c);
    if (value == std::string_view::npos) return core::fail(std::string(kInvalid));
    group = (group << 6) | static_cast<std::uint32_t>(value);
    bits += 6;
    // Once 8 bits have gathered, the top ones form a byte. For "QQ" the first 8 of the 12 bits
    // give "A", and the 4 left-over bits are dropped.
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((group >> bits) & 0xFF));
    }
  }
  return out;
}

std::string make_data_url(std::string_view media_type, std::string_view bytes) {
  return "data:" + std::string(media_type) + ";base64," + encode_base64(bytes);
}

}  // namespace talmosk::projects
