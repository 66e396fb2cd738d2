// SHA-256 over libcrypto. Pure and thread-safe.
#pragma once

#include <string>
#include <string_view>

namespace talmosk::core {

// Lower-case hexadecimal SHA-256 of the bytes of `data` (64 characters).
std::string sha256_hex(std::string_view data);

}  // namespace talmosk::core
