/*
 * Checks which host spellings build_local_server_url turns into exactly one URL and which it
 * refuses before any URL is built, and which numeric spellings parse_numeric_host maps to the same
 * address.
 */
#include "provider/client/local_server_host.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace talmosk::provider {
namespace local_server_host_test {

// Each spelling either is a host (and becomes exactly one URL) or is refused
// before any URL exists.
TEST(LocalServerHost, OnlyNamesAndIpLiteralsBecomeUrls) {
  struct Case {
    std::string host;
    std::optional<std::string> url;  // nothing: refused
  };
  // Surrounding spaces are trimmed and a bare IPv6 literal gains brackets; a user part, a port, a
  // path, a query, a fragment, a scheme, an inner space, a zone id, or a leading dot or hyphen is
  // refused with the host echoed in the error.
  const Case cases[] = {
      {" 127.0.0.1 ", "http://127.0.0.1:8080/v1/models"},
      {"gpu-box.local", "http://gpu-box.local:8080/v1/models"},
      {"2130706433", "http://2130706433:8080/v1/models"},
      {"::1", "http://[::1]:8080/v1/models"},
      {"[::1]", "http://[::1]:8080/v1/models"},
      {"127.0.0.1@evil.example", std::nullopt},
      {"10.0.0.9@evil.example", std::nullopt},
      {"user:pw@127.0.0.1", std::nullopt},
      {"127.0.0.1:9999/any/path?", std::nullopt},
      {"127.0.0.1/x", std::nullopt},
      {"127.0.0.1#frag", std::nullopt},
      {"127.0.0.1 evil", std::nullopt},
      {"http://127.0.0.1", std::nullopt},
      {"[::1]:9999", std::nullopt},
      {"[fe80::1%eth0]", std::nullopt},
      {".hidden", std::nullopt},
      {"-x", std::nullopt},
  };
  for (const Case& c : cases) {
    auto url = build_local_server_url(c.host, 8080, "/v1/models");
    if (c.url) {
      // value_or(error) puts a refusal's own error text into the failure message.
      EXPECT_EQ(url.value_or(url.error()), *c.url) << c.host;
    } else {
      ASSERT_FALSE(url) << c.host << " gave " << *url;
      EXPECT_EQ(url.error(), "Invalid local server host: " + std::string(c.host) + ".");
    }
  }
}

TEST(LocalServerHost, NumericSpellingsNameOneAddress) {
  const NumericHostAddress loopback_v4 = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 127, 0, 0, 1};
  for (const char* host : {"127.0.0.1", "2130706433", "0x7f000001", "0x7f.1", "127.1", "0177.0.0.1", "::ffff:127.0.0.1"}) {
    EXPECT_EQ(parse_numeric_host(host), loopback_v4) << host;
  }
  const NumericHostAddress loopback_v6 = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  EXPECT_EQ(parse_numeric_host("[::1]"), loopback_v6);
  // Names, trailing text, the empty string, an octet past 255 and a bracketed IPv4 address all
  // give no address.
  for (const char* host : {"localhost", "127.0.0.1.example", "127.0.0.1@x", "", "256.0.0.1", "[127.0.0.1]"}) {
    EXPECT_EQ(parse_numeric_host(host), std::nullopt) << host;
  }
}

}  // namespace local_server_host_test
}  // namespace talmosk::provider
