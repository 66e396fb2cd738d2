// Data URLs: a whole file inlined as text so the window can show it without
// reaching the disk. Pure functions, safe from any thread.
#pragma once

#include <string>
#include <string_view>

namespace talmosk::projects {

// Standard Base64 (RFC 4648 alphabet, "=" padding, no line breaks).
std::string encode_base64(std::string_view bytes);

// "data:<media type>;base64,<bytes in Base64>".
std::string make_data_url(std::string_view media_type, std::string_view bytes);

}  // namespace talmosk::projects
