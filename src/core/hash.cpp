#include "core/hash.hpp"

#include <openssl/evp.h>

namespace talmosk::core {

namespace {

// The algorithm is looked up once: a digest named by EVP_sha256() is looked
// up again on every call, which costs more than hashing a short text.
const EVP_MD* sha256_algorithm() {
  static const EVP_MD* const fetched = [] {
    const EVP_MD* md = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    return md != nullptr ? md : EVP_sha256();
  }();
  return fetched;
}

}  // namespace

std::array<std::uint8_t, 32> sha256_digest(std::string_view data) {
  std::array<std::uint8_t, 32> digest{};
  unsigned int length = 0;
  // A digest context per thread, reset for each digest: the one-shot
  // EVP_Digest makes and frees one per call, which costs more than hashing a
  // short id seed.
  struct Context {
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    ~Context() { EVP_MD_CTX_free(context); }
  };
  thread_local const Context reused;
  // SHA-256 of in-memory input cannot fail short of memory exhaustion, which
  // the rest of the process would not survive either; without a context the
  // one-shot form answers.
  if (reused.context == nullptr || EVP_DigestInit_ex2(reused.context, sha256_algorithm(), nullptr) != 1 ||
      EVP_DigestUpdate(reused.context, data.data(), data.size()) != 1 ||
      EVP_DigestFinal_ex(reused.context, digest.data(), &length) != 1) {
    EVP_Digest(data.data(), data.size(), digest.data(), &length, sha256_algorithm(), nullptr);
  }
  return digest;
}

std::string sha256_hex(std::string_view data) {
  const auto digest = sha256_digest(data);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(digest.size() * 2);
  for (const std::uint8_t byte : digest) {
    out.push_back(kHex[byte >> 4]);
    out.push_back(kHex[byte & 0x0F]);
  }
  return out;
}

}  // namespace talmosk::core
