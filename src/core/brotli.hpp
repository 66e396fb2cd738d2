// Brotli decompression of data compiled into the program.
//
// The build compresses embedded files (the front end, the data tables of the
// modules) one Brotli stream per file and records each file's size. Pure and
// safe from any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace talmosk::core {

// The bytes of one Brotli `stream` that decompresses to exactly `size` bytes.
// Fails with "damaged Brotli stream" when the stream is not valid or its
// output has another size.
Result<std::string> brotli_decompress(std::string_view stream, std::size_t size);

}  // namespace talmosk::core
