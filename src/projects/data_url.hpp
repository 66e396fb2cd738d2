// Data URLs: a whole file inlined as text so the window can show it without
// reaching the disk, and Base64 both ways (the page sends the bytes of a file
// it picked itself the same way). Pure functions, safe from any thread.
#pragma once

#include <string>
#include <string_view>

#include "core/result.hpp"

namespace talmosk::projects {

// Standard Base64 (RFC 4648 alphabet, "=" padding, no line breaks).
std::string encode_base64(std::string_view bytes);

// The bytes of standard Base64 text ("=" padding optional); anything outside
// the alphabet, a misplaced "=" or a length that cannot be Base64 fails with
// "The file's content is not valid Base64.".
core::Result<std::string> decode_base64(std::string_view text);

// "data:<media type>;base64,<bytes in Base64>".
std::string make_data_url(std::string_view media_type, std::string_view bytes);

}  // namespace talmosk::projects
