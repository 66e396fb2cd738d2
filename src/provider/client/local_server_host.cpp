#include "provider/client/local_server_host.hpp"

#include <arpa/inet.h>

#include <algorithm>
#include <cstring>

#include "core/unicode.hpp"

namespace talmosk::provider {
namespace {

constexpr std::size_t kMaxHostNameBytes = 253;

bool is_host_name_byte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
         c == '.';
}

bool is_host_name(std::string_view host) {
  return !host.empty() && host.size() <= kMaxHostNameBytes && host.front() != '.' && host.front() != '-' &&
         std::all_of(host.begin(), host.end(), is_host_name_byte);
}

// The IPv6 text of `host` without its brackets, or nothing when brackets do
// not enclose the whole text.
std::string_view without_brackets(std::string_view host) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') return host.substr(1, host.size() - 2);
  return host;
}

std::optional<NumericHostAddress> parse_ipv6(std::string_view text) {
  const std::string owned(text);
  in6_addr address{};
  if (inet_pton(AF_INET6, owned.c_str(), &address) != 1) return std::nullopt;
  NumericHostAddress bytes{};
  std::memcpy(bytes.data(), &address, bytes.size());
  return bytes;
}

}  // namespace

std::optional<NumericHostAddress> parse_numeric_host(std::string_view host) {
  if (auto v6 = parse_ipv6(without_brackets(host))) return v6;
  // inet_aton reads the classic forms ("127.1", decimal, octal and hex
  // parts) the way the resolver does; it stops at white space, which a valid
  // host never holds, so the whole text must be name bytes.
  if (!is_host_name(host)) return std::nullopt;
  const std::string owned(host);
  in_addr address{};
  if (inet_aton(owned.c_str(), &address) == 0) return std::nullopt;
  NumericHostAddress bytes{};
  bytes[10] = 0xff;
  bytes[11] = 0xff;
  std::memcpy(bytes.data() + 12, &address, 4);
  return bytes;
}

core::Result<std::string> local_server_url_host(std::string_view host) {
  const std::string_view trimmed = core::trim_white_space(host);
  if (is_host_name(trimmed)) return std::string(trimmed);
  const std::string_view inner = without_brackets(trimmed);
  if (parse_ipv6(inner)) return "[" + std::string(inner) + "]";
  return core::fail("Invalid local server host: " + std::string(trimmed) + ".");
}

core::Result<std::string> build_local_server_url(std::string_view host, std::uint16_t port, std::string_view path) {
  auto url_host = local_server_url_host(host);
  if (!url_host) return core::fail(url_host.error());
  return "http://" + *url_host + ":" + std::to_string(port) + std::string(path);
}

}  // namespace talmosk::provider
