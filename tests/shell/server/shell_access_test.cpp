/*
 * Tests the shell's access checks. new_shell_token makes the 64-hex-digit secret, and
 * ShellAccessGuard, built from that token and the server's port, checks the Host header first,
 * then the Origin, then a token given either in a header or as a session cookie. open_session
 * hands out cookie text with Path, HttpOnly and SameSite attributes, carrying a fresh session
 * value rather than the token. refusal() gives the message of the first check that failed, or
 * nullopt to admit the request.
 */
#include "shell/server/shell_access.hpp"

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace talmosk::shell {
namespace shell_access_test {

// Both tokens have the full length, so a mismatch between them can only come from their content.
const std::string kToken(64, 'a');
const std::string kOtherToken(64, 'b');

TEST(ShellToken, IsSixtyFourFreshLowerCaseHexDigits) {
  const std::string first = new_shell_token();
  const std::string second = new_shell_token();
  EXPECT_EQ(first.size(), 64u);
  EXPECT_TRUE(std::all_of(first.begin(), first.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }));
  // Two calls differing shows the token is generated afresh on each call rather than fixed.
  EXPECT_NE(first, second);
}

TEST(ShellAccessGuard, ComparesTheWholeToken) {
  const ShellAccessGuard guard(kToken, 4100);
  EXPECT_TRUE(guard.token_matches(kToken));
  EXPECT_FALSE(guard.token_matches(kOtherToken));
  // Both a prefix and an over-long value are refused, so the comparison covers the length as well
  // as the characters.
  EXPECT_FALSE(guard.token_matches(kToken.substr(0, 63)));
  EXPECT_FALSE(guard.token_matches(kToken + "a"));
  EXPECT_FALSE(guard.token_matches(""));
}

// Each cookie carries a session value of its own, never the token, and only
// an opened session's value passes as a cookie.
TEST(ShellAccessGuard, EachSessionCookieHasItsOwnValueIsPerPortHttpOnlyAndStrict) {
  ShellAccessGuard guard(kToken, 4100);
  // The port is part of the cookie name, so servers on different ports keep separate cookies.
  EXPECT_EQ(guard.cookie_name(), "tal_mosk_session_4100");
  const std::string first = guard.open_session();
  const std::string second = guard.open_session();
  const std::string prefix = "tal_mosk_session_4100=";
  const std::string suffix = "; Path=/; HttpOnly; SameSite=Strict";
  for (const std::string& cookie : {first, second}) {
    ASSERT_TRUE(cookie.starts_with(prefix) && cookie.ends_with(suffix)) << cookie;
    // The session value has the same 64-character length as the token: 22 for the prefix plus 64
    // plus 35 for the suffix gives 121 characters.
    EXPECT_EQ(cookie.size(), prefix.size() + 64 + suffix.size());
    EXPECT_EQ(cookie.find(kToken), std::string::npos);
  }
  EXPECT_NE(first, second);
  const auto with_cookie = [&](const std::string& value) {
    // The Cookie header carries an unrelated cookie first, so the guard has to pick out its own
    // name among several.
    return guard.refusal({"127.0.0.1:4100", std::nullopt, std::nullopt, "theme=light; " + prefix + value});
  };
  EXPECT_EQ(with_cookie(first.substr(prefix.size(), 64)), std::nullopt);
  EXPECT_EQ(with_cookie(second.substr(prefix.size(), 64)), std::nullopt);
  // The token used as a cookie value is refused, because cookie values are checked only against
  // sessions the guard opened.
  EXPECT_EQ(with_cookie(kToken), "Missing or invalid token.") << "the token is no session";
}

TEST(ShellAccessGuard, AdmitsOnlyLoopbackNamesOfItsOwnPort) {
  const ShellAccessGuard guard(kToken, 4100);
  struct Case {
    std::string_view host;
    bool allowed;
  };
  const std::vector<Case> cases{
      {"127.0.0.1:4100", true},    {"localhost:4100", true},      {"LocalHost:4100", true},
      {"[::1]:4100", true},        {"127.0.0.1:4101", false},     {"127.0.0.1", false},
      {"localhost", false},        {"evil.example:4100", false},  {"localhost.evil.example:4100", false},
      {"127.0.0.2:4100", false},   {"0.0.0.0:4100", false},       {"127.0.0.1:41000", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(guard.host_allowed(c.host), c.allowed) << c.host;
}

TEST(ShellAccessGuard, ChecksHostThenOriginThenToken) {
  ShellAccessGuard guard(kToken, 4100);
  const std::string opened = guard.open_session();
  // The session value is the 64 characters after the first '=' in the opened cookie text.
  const std::string session = opened.substr(opened.find('=') + 1, 64);
  const std::string cookie = "theme=light; tal_mosk_session_4100=" + session;
  const std::string wrong_cookie = "tal_mosk_session_4100=" + kOtherToken;
  const std::string other_port_cookie = "tal_mosk_session_4101=" + session;
  struct Case {
    std::string_view name;
    ShellRequestHeaders headers;
    std::optional<std::string> refusal;
  };
  const std::vector<Case> cases{
      {"cookie", {"127.0.0.1:4100", std::nullopt, std::nullopt, cookie}, std::nullopt},
      {"header", {"127.0.0.1:4100", std::nullopt, kToken, std::nullopt}, std::nullopt},
      {"own origin", {"localhost:4100", "http://localhost:4100", kToken, std::nullopt}, std::nullopt},
      {"no token", {"127.0.0.1:4100", std::nullopt, std::nullopt, std::nullopt}, "Missing or invalid token."},
      {"wrong header", {"127.0.0.1:4100", std::nullopt, kOtherToken, std::nullopt}, "Missing or invalid token."},
      {"wrong cookie", {"127.0.0.1:4100", std::nullopt, std::nullopt, wrong_cookie}, "Missing or invalid token."},
      {"other studio's cookie", {"127.0.0.1:4100", std::nullopt, std::nullopt, other_port_cookie},
       "Missing or invalid token."},
      {"wrong header, good cookie", {"127.0.0.1:4100", std::nullopt, kOtherToken, cookie}, std::nullopt},
      {"no host", {std::nullopt, std::nullopt, kToken, std::nullopt}, "Host not allowed."},
      {"rebound host", {"evil.example:4100", std::nullopt, kToken, std::nullopt}, "Host not allowed."},
      {"foreign origin", {"127.0.0.1:4100", "http://evil.example", kToken, std::nullopt}, "Origin not allowed."},
      {"other port origin", {"127.0.0.1:4100", "http://127.0.0.1:5173", kToken, std::nullopt},
       "Origin not allowed."},
      {"origin of another loopback name", {"127.0.0.1:4100", "http://localhost:4100", kToken, std::nullopt},
       "Origin not allowed."},
      {"null origin", {"127.0.0.1:4100", "null", kToken, std::nullopt}, "Origin not allowed."},
      {"https origin", {"127.0.0.1:4100", "https://127.0.0.1:4100", kToken, std::nullopt}, "Origin not allowed."},
      {"host before token", {"evil.example:4100", std::nullopt, std::nullopt, std::nullopt}, "Host not allowed."},
  };
  for (const Case& c : cases) EXPECT_EQ(guard.refusal(c.headers), c.refusal) << c.name;
}

}  // namespace shell_access_test
}  // namespace talmosk::shell
