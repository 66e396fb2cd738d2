// The check every admin base URL passes before the admin token is read or
// sent anywhere, in the host and again in the worker: the token may only
// travel encrypted, or over plain HTTP to this machine's loopback.
// Pure (libcurl's URL parser); safe from any thread.
#pragma once

#include <string>
#include <string_view>

#include "core/result.hpp"

namespace talmosk::publication {

inline constexpr std::string_view kAdminUrlRefused =
    "Admin base URL must be an https:// address (http:// only to 127.0.0.1, localhost or [::1]) without a user "
    "name or password.";

// The URL when it is absolute and either https, or http whose host is
// 127.0.0.1, localhost or [::1], and carries no user name or password;
// answered trimmed, without trailing slashes. Otherwise kAdminUrlRefused (or
// "Admin base URL is not a valid address." when it does not parse, has no
// host, or carries a query or fragment that request paths would land in).
core::Result<std::string> check_admin_base_url(std::string_view url);

// `segment` percent-encoded as one path segment: every byte but ASCII
// letters, digits and "-", "_", "~" becomes %XX (the dot too, so "." and
// ".." stay plain names), so an id cannot add a path segment, a query or a
// fragment.
std::string encode_path_segment(std::string_view segment);

}  // namespace talmosk::publication
