#include "core/brotli.hpp"

#include <cstdint>

#include <brotli/decode.h>

namespace talmosk::core {

Result<std::string> brotli_decompress(std::string_view stream, std::size_t size) {
  std::string bytes(size, '\0');
  std::size_t decoded_size = bytes.size();
  const BrotliDecoderResult result =
      BrotliDecoderDecompress(stream.size(), reinterpret_cast<const std::uint8_t*>(stream.data()), &decoded_size,
                              reinterpret_cast<std::uint8_t*>(bytes.data()));
  if (result != BROTLI_DECODER_RESULT_SUCCESS || decoded_size != size) return fail("damaged Brotli stream");
  return bytes;
}

}  // namespace talmosk::core
