// The host of a local model server, as a person types it in the settings.
//
// A host is a host: a name (ASCII letters, digits, "-", "_" and ".") or an
// IP literal (any IPv4 form the resolver accepts, an IPv6 address with or
// without brackets). Anything that could move a URL built around it to
// another server, port or path (a user part, "@", ":", "/", "?", "#", white
// space inside) is refused, so the URL is assembled from parts that each
// mean only what they say. Pure functions; safe from any thread.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace talmosk::provider {

// The host as it sits in a URL: white space at both ends trimmed, an IPv6
// address in brackets. A host that is not a name or an IP literal fails
// with "Invalid local server host: <host>." (the trimmed text). The caller
// handles a blank host first.
core::Result<std::string> local_server_url_host(std::string_view host);

// "http://" + url host + ":" + port + path; fails as local_server_url_host.
// `path` starts with "/" or is empty.
core::Result<std::string> build_local_server_url(std::string_view host, std::uint16_t port, std::string_view path);

// The address a numeric host names, in network byte order: every spelling
// the resolver turns into an address without a look-up ("127.1",
// "2130706433", "0x7f.0.0.1", "[::1]", "::ffff:10.0.0.9"), an IPv4 address
// in its IPv4-mapped IPv6 form. Nothing for a name or an invalid host.
using NumericHostAddress = std::array<std::uint8_t, 16>;
std::optional<NumericHostAddress> parse_numeric_host(std::string_view host);

}  // namespace talmosk::provider
