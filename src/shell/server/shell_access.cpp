/*
 * Backs the access checks: tokens and session values are 32 random bytes in hexadecimal, each
 * open_session() appends a value to a mutex-guarded list, and refusal() checks Host, then Origin,
 * then the header token or a session cookie, comparing every secret in constant time.
 */
#include "shell/server/shell_access.hpp"

#include <algorithm>
#include <array>

#include <fmt/format.h>
#include <openssl/crypto.h>

#include "core/unicode.hpp"
#include "core/uuid.hpp"

namespace talmosk::shell {
namespace {

// The bracketed IPv6 form, as a Host header writes it before the port.
constexpr std::array<std::string_view, 3> kLoopbackHosts{"127.0.0.1", "localhost", "[::1]"};

}  // namespace

std::string new_shell_token() {
  std::array<unsigned char, 32> bytes{};
  core::secure_random_bytes(bytes.data(), bytes.size());
  std::string token;
  token.reserve(bytes.size() * 2);
  // Two zero-padded digits per byte, so the text is always 64 characters; a byte of 10 becomes
  // "0a".
  for (unsigned char byte : bytes) token += fmt::format("{:02x}", byte);
  return token;
}

ShellAccessGuard::ShellAccessGuard(std::string token, int port) : token_(std::move(token)), port_(port) {}

std::string ShellAccessGuard::cookie_name() const { return fmt::format("tal_mosk_session_{}", port_); }

std::string ShellAccessGuard::open_session() {
  std::string session = new_shell_token();
  const std::string cookie = fmt::format("{}={}; Path=/; HttpOnly; SameSite=Strict", cookie_name(), session);
  const std::lock_guard<std::mutex> lock(sessions_mutex_);
  sessions_.push_back(std::move(session));
  return cookie;
}

bool ShellAccessGuard::session_open(std::string_view candidate) const {
  const std::lock_guard<std::mutex> lock(sessions_mutex_);
  // Every session is compared, so the time taken tells nothing of which one
  // came close.
  bool found = false;
  // The comparison sits before ||, so it runs for every session rather than stopping at the first
  // match.
  for (const std::string& session : sessions_) found = shell_secret_equals(candidate, session) || found;
  return found;
}

bool shell_secret_equals(std::string_view candidate, std::string_view secret) {
  // CRYPTO_memcmp needs equal lengths, so a length mismatch returns at once, revealing only the
  // length.
  return candidate.size() == secret.size() && CRYPTO_memcmp(candidate.data(), secret.data(), secret.size()) == 0;
}

bool ShellAccessGuard::token_matches(std::string_view candidate) const {
  // An empty token would match an empty candidate, so it matches nothing.
  return !token_.empty() && shell_secret_equals(candidate, token_);
}

bool ShellAccessGuard::host_allowed(std::string_view host) const {
  const std::string port_suffix = fmt::format(":{}", port_);
  // With port 8123, "localhost:8123" leaves "localhost", which passes; "example.test:8123" leaves
  // a name outside the list and fails.
  if (!host.ends_with(port_suffix)) return false;
  const std::string_view name = host.substr(0, host.size() - port_suffix.size());
  return std::any_of(kLoopbackHosts.begin(), kLoopbackHosts.end(),
                     [&](std::string_view allowed) { return core::equals_ignoring_ascii_case(name, allowed); });
}

std::optional<std::string_view> ShellAccessGuard::cookie_value(std::string_view cookie_header) const {
  const std::string name = cookie_name();
  while (!cookie_header.empty()) {
    const auto separator = cookie_header.find(';');
    const std::string_view pair = core::trim_white_space(cookie_header.substr(0, separator));
    // No further ';' means this was the last pair, so the rest empties and the loop ends.
    cookie_header = separator == std::string_view::npos ? std::string_view() : cookie_header.substr(separator + 1);
    const auto equals = pair.find('=');
    // The first pair with exactly this name wins; a pair without '=' is skipped.
    if (equals != std::string_view::npos && pair.substr(0, equals) == name) return pair.substr(equals + 1);
  }
  return std::nullopt;
}

std::optional<std::string> ShellAccessGuard::refusal(const ShellRequestHeaders& headers) const {
  if (!headers.host || !host_allowed(*headers.host)) return "Host not allowed.";
  if (headers.origin && !core::equals_ignoring_ascii_case(*headers.origin, "http://" + std::string(*headers.host))) {
    return "Origin not allowed.";
  }
  const bool header_ok = headers.token && token_matches(*headers.token);
  const auto from_cookie = headers.cookie ? cookie_value(*headers.cookie) : std::nullopt;
  // Either proof is enough; the cookie value is checked against open sessions, never against the
  // token.
  if (!header_ok && !(from_cookie && session_open(*from_cookie))) return "Missing or invalid token.";
  return std::nullopt;
}

}  // namespace talmosk::shell
