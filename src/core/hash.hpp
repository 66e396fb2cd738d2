// SHA-256 over libcrypto. Pure and thread-safe.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace talmosk::core {

// The 32 bytes of the SHA-256 of `data`.
std::array<std::uint8_t, 32> sha256_digest(std::string_view data);

// Lower-case hexadecimal SHA-256 of the bytes of `data` (64 characters).
std::string sha256_hex(std::string_view data);

}  // namespace talmosk::core
