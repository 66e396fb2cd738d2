// The content security policy that every page the shell serves carries.
//
// The policy admits the page's own origin for everything, any loopback server
// over HTTP and the two AI API hosts over HTTPS for connections, inline styles
// and "data:" images and fonts, and no plug-ins, frames or base URL changes.
// Pure; safe from any thread.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace talmosk::shell {

// The policy header value, with `script_hashes` (hash sources such as
// "'sha256-…'") appended to "script-src" in their order.
std::string content_security_policy(std::span<const std::string_view> script_hashes);

}  // namespace talmosk::shell
