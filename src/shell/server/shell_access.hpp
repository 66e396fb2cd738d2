// Who may use the shell's endpoints.
//
// The studio listens on the loopback interface, where every local program and
// every web page the user's browser opens can reach it. A request to the
// shell's endpoints must therefore prove three things: it carries the launch
// token (in the session cookie or the X-Tal-Mosk-Token header), it was
// addressed to this server by a loopback name (no DNS-rebound host name), and
// a browser that names the page's origin names this server's own. The token is
// compared in constant time.
//
// The session cookie never carries the launch token: each exchange of the
// token or a one-time code for a cookie opens a session of its own, with a
// fresh random value that only a cookie can present.
//
// A ShellAccessGuard is safe to share across threads.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace talmosk::shell {

// A fresh launch token: 32 bytes from the system's CSPRNG as 64 lower-case
// hexadecimal digits.
std::string new_shell_token();

// Whether two secret texts are equal, compared in constant time for their
// length (the length of a launch token or code is no secret; its digits are).
bool shell_secret_equals(std::string_view candidate, std::string_view secret);

// The headers of one request that the checks read; a header that was not
// sent is none.
struct ShellRequestHeaders {
  std::optional<std::string_view> host;
  std::optional<std::string_view> origin;
  std::optional<std::string_view> token;   // X-Tal-Mosk-Token
  std::optional<std::string_view> cookie;  // the whole Cookie header
};

class ShellAccessGuard {
 public:
  // `token` must not be empty; `port` is the port the server listens on.
  ShellAccessGuard(std::string token, int port);

  const std::string& token() const { return token_; }

  // The session cookie's name. It carries the port because browsers share
  // cookies between all ports of a host, and two studios may run at once.
  std::string cookie_name() const;

  // Opens a session and answers the Set-Cookie value that hands it to the
  // page: a fresh value of its own (never the token), HttpOnly, so the page's
  // scripts cannot read it, and SameSite=Strict, so no other site's page
  // makes the browser send it.
  std::string open_session();

  // Constant-time comparison with the launch token.
  bool token_matches(std::string_view candidate) const;

  // "127.0.0.1:<port>", "localhost:<port>" or "[::1]:<port>" (host names
  // compared without regard to ASCII case).
  bool host_allowed(std::string_view host) const;

  // The refusal text for a request to the shell's endpoints, or none when
  // it may pass. Host is checked first, then Origin, then the token.
  // A cookie passes with the value of an open session.
  std::optional<std::string> refusal(const ShellRequestHeaders& headers) const;

 private:
  std::optional<std::string_view> cookie_value(std::string_view cookie_header) const;
  bool session_open(std::string_view candidate) const;

  std::string token_;
  int port_;
  mutable std::mutex sessions_mutex_;
  std::vector<std::string> sessions_;  // guarded by sessions_mutex_
};

}  // namespace talmosk::shell
