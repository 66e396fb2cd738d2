/*
 * Checks an admin base URL with libcurl's URL parser and encodes ids so each stays one path
 * segment. check_admin_base_url trims the text, parses it into a CURLU handle and reads its parts
 * through url_part. It answers the trimmed input itself, not libcurl's rewritten form. The two
 * deleters free the handle and each part copy when they leave scope.
 */
#include "publication/admin_url.hpp"

#include <curl/curl.h>

#include <memory>

#include "core/unicode.hpp"

namespace talmosk::publication {
namespace {

constexpr std::string_view kAdminUrlInvalid = "Admin base URL is not a valid address.";

struct UrlHandleDeleter {
  void operator()(CURLU* handle) const { curl_url_cleanup(handle); }
};

struct CurlTextDeleter {
  void operator()(char* text) const { curl_free(text); }
};

// The URL part, or none when the URL has none.
std::optional<std::string> url_part(CURLU* handle, CURLUPart part) {
  char* raw = nullptr;
  // libcurl hands back its own copy of the part. A part the URL lacks comes back as an error code,
  // which this turns into none.
  if (curl_url_get(handle, part, &raw, 0) != CURLUE_OK || raw == nullptr) return std::nullopt;
  std::unique_ptr<char, CurlTextDeleter> owned(raw);
  return std::string(raw);
}

}  // namespace

core::Result<std::string> check_admin_base_url(std::string_view url) {
  const std::string text(core::trim_white_space(url));
  std::unique_ptr<CURLU, UrlHandleDeleter> handle(curl_url());
  // Blank text, or text with white space anywhere inside, is refused before libcurl parses it.
  if (!handle || text.empty() || text.find_first_of(" \t\r\n") != std::string::npos ||
      curl_url_set(handle.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK) {
    return core::fail(std::string(kAdminUrlInvalid));
  }
  const std::string scheme = core::to_lower_ascii(url_part(handle.get(), CURLUPART_SCHEME).value_or(""));
  const std::string host = core::to_lower_ascii(url_part(handle.get(), CURLUPART_HOST).value_or(""));
  // A request path is appended to the base, so a base with a query or fragment would put that path
  // inside the query or fragment.
  if (host.empty() || url_part(handle.get(), CURLUPART_QUERY) || url_part(handle.get(), CURLUPART_FRAGMENT)) {
    return core::fail(std::string(kAdminUrlInvalid));
  }
  if (url_part(handle.get(), CURLUPART_USER) || url_part(handle.get(), CURLUPART_PASSWORD)) {
    return core::fail(std::string(kAdminUrlRefused));
  }
  const bool loopback = host == "127.0.0.1" || host == "localhost" || host == "[::1]";
  if (scheme != "https" && !(scheme == "http" && loopback)) return core::fail(std::string(kAdminUrlRefused));
  // Trailing slashes are dropped so that appending the API root gives a single slash. For example,
  // a base ending "//" loses both.
  std::string base = text;
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base;
}

std::string encode_path_segment(std::string_view segment) {
  constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(segment.size());
  for (char c : segment) {
    const auto byte = static_cast<unsigned char>(c);
    const bool unreserved = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
                            (byte >= '0' && byte <= '9') || c == '-' || c == '_' || c == '~';
    if (unreserved) {
      out += c;
    } else {
      out += '%';
      // The high four bits come first: "." (0x2E) becomes "%2E" and a space becomes "%20".
      out += kHex[byte >> 4];
      out += kHex[byte & 0x0F];
    }
  }
  return out;
}

}  // namespace talmosk::publication
