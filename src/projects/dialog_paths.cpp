/*
 * Converts what a desktop file dialog answers into a filesystem path. Text that does not start
 * with a URL scheme is taken as a path unchanged. A "file" URL with an empty or "localhost" host
 * gives its percent-decoded path without query or fragment. Any other URL gives kUrlIsNotAPath.
 */
#include "projects/dialog_paths.hpp"

#include <optional>
#include <string>

#include "core/unicode.hpp"

namespace talmosk::projects {

namespace {

bool is_ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

// The scheme's length when `text` starts like a URL, else 0.
std::size_t url_scheme_length(std::string_view text) {
  if (text.empty() || !is_ascii_alpha(text[0])) return 0;
  std::size_t at = 1;
  while (at < text.size() && (is_ascii_alpha(text[at]) || is_ascii_digit(text[at]) || text[at] == '+' ||
                              text[at] == '-' || text[at] == '.'))
    ++at;
  // At least two scheme characters are required, so "C:\covers" is a Windows path, not a URL with
  // scheme "C".
  return (at >= 2 && at < text.size() && text[at] == ':') ? at : 0;
}

int hex_value(char c) {
  if (is_ascii_digit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes %XX escapes; a "%" without two hex digits stays as it is.
std::string percent_decode(std::string_view text) {
  std::string decoded;
  for (std::size_t at = 0; at < text.size(); ++at) {
    // Both hex digits must exist: in "%4" index 2 is past the end, so the "%" is kept.
    if (text[at] == '%' && at + 2 < text.size() && hex_value(text[at + 1]) >= 0 && hex_value(text[at + 2]) >= 0) {
      decoded.push_back(static_cast<char>(hex_value(text[at + 1]) * 16 + hex_value(text[at + 2])));
      at += 2;
    } else {
      decoded.push_back(text[at]);
    }
  }
  return decoded;
}

std::optional<std::string> file_url_path(std::string_view url, std::size_t scheme_length) {
  if (!core::equals_ignoring_ascii_case(url.substr(0, scheme_length), "file")) return std::nullopt;
  std::string_view rest = url.substr(scheme_length + 1);
  // The query and fragment are cut before decoding, so an escaped "%3F" stays in the path.
  rest = rest.substr(0, rest.find_first_of("?#"));
  if (rest.starts_with("//")) {
    rest.remove_prefix(2);
    const std::size_t path_start = std::min(rest.find('/'), rest.size());
    const std::string_view host = rest.substr(0, path_start);
    if (!host.empty() && !core::equals_ignoring_ascii_case(host, "localhost")) return std::nullopt;
    rest.remove_prefix(path_start);
  }
  std::string path = percent_decode(rest);
  // The NUL check runs after decoding, since "%00" only becomes NUL here.
  if (!path.starts_with('/') || path.find('\0') != std::string::npos) return std::nullopt;
  return path;
}

}  // namespace

std::filesystem::path file_path_to_string(std::string_view answer) {
  const std::size_t scheme_length = url_scheme_length(answer);
  if (scheme_length == 0) return std::filesystem::path(std::string(answer));
  auto path = file_url_path(answer, scheme_length);
  return std::filesystem::path(path ? *path : std::string(kUrlIsNotAPath));
}

}  // namespace talmosk::projects
