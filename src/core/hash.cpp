#include "core/hash.hpp"

#include <openssl/evp.h>

#include <array>

namespace talmosk::core {

std::string sha256_hex(std::string_view data) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  // One-shot EVP_Digest cannot fail for SHA-256 on in-memory input short of
  // memory exhaustion, which the rest of the process would not survive either.
  EVP_Digest(data.data(), data.size(), digest.data(), &length, EVP_sha256(), nullptr);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(length * 2);
  for (unsigned int index = 0; index < length; ++index) {
    out.push_back(kHex[digest[index] >> 4]);
    out.push_back(kHex[digest[index] & 0x0F]);
  }
  return out;
}

}  // namespace talmosk::core
