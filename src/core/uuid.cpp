/*
 * Random bytes from OpenSSL's RAND_bytes, and version-4 UUID text made from them. new_uuid_v4 and
 * secure_random_bytes abort the process when the generator fails, while try_new_uuid_v4 returns
 * the failure instead. Both UUID paths share uuid_v4_text for the bit setting and formatting.
 */
#include "core/uuid.hpp"

#include <openssl/rand.h>

#include <array>
#include <climits>
#include <cstdio>
#include <cstdlib>

namespace talmosk::core {

void secure_random_bytes(unsigned char* out, std::size_t size) {
  while (size > 0) {
    // RAND_bytes takes an int length, so a larger request is filled in chunks of at most INT_MAX
    // bytes.
    const int chunk = size > INT_MAX ? INT_MAX : static_cast<int>(size);
    if (RAND_bytes(out, chunk) != 1) {
      std::fputs("tal-mosk: secure random source unavailable\n", stderr);
      std::abort();
    }
    out += chunk;
    size -= static_cast<std::size_t>(chunk);
  }
}

namespace {

std::string uuid_v4_text(std::array<unsigned char, 16> bytes) {
  // The top nibble of byte 6 becomes 4, the version, and the top two bits of byte 8 become 10, the
  // variant, giving the 4 and the [89ab] in the text.
  bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);
  bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(36);
  for (std::size_t index = 0; index < bytes.size(); ++index) {
    // Hyphens before bytes 4, 6, 8 and 10 give the 8-4-4-4-12 grouping of 36 characters.
    if (index == 4 || index == 6 || index == 8 || index == 10) out.push_back('-');
    out.push_back(kHex[bytes[index] >> 4]);
    out.push_back(kHex[bytes[index] & 0x0F]);
  }
  return out;
}

}  // namespace

std::string new_uuid_v4() {
  std::array<unsigned char, 16> bytes{};
  secure_random_bytes(bytes.data(), bytes.size());
  return uuid_v4_text(bytes);
}

Result<std::string> try_new_uuid_v4() {
  std::array<unsigned char, 16> bytes{};
  // Sixteen bytes fit in an int, so a single call is enough here, with no chunking.
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) return fail("secure random source unavailable");
  return uuid_v4_text(bytes);
}

}  // namespace talmosk::core
