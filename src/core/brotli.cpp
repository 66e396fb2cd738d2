/*
 * Decompresses one complete Brotli stream in a single call into a buffer preallocated to the known
 * decoded size.
 */
#include "core/brotli.hpp"

#include <cstdint>

#include <brotli/decode.h>

namespace talmosk::core {

Result<std::string> brotli_decompress(std::string_view stream, std::size_t decoded_size) {
  std::string bytes(decoded_size, '\0');
  std::size_t written = bytes.size();
  const BrotliDecoderResult result =
      BrotliDecoderDecompress(stream.size(), reinterpret_cast<const std::uint8_t*>(stream.data()), &written,
                              reinterpret_cast<std::uint8_t*>(bytes.data()));
  // The call returns in written how many bytes it produced, so a stream that decodes short of
  // decoded_size also fails.
  if (result != BROTLI_DECODER_RESULT_SUCCESS || written != decoded_size) return fail("damaged Brotli stream");
  return bytes;
}

}  // namespace talmosk::core
