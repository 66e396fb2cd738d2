// Brotli decompression of streams whose decoded size is known in advance,
// such as the files compiled into the program. Pure and thread-safe.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace talmosk::core {

// The bytes of one complete Brotli `stream` that must decode to exactly
// `decoded_size` bytes. Fails with "damaged Brotli stream" otherwise.
Result<std::string> brotli_decompress(std::string_view stream, std::size_t decoded_size);

}  // namespace talmosk::core
