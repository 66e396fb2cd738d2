/*
 * Checks the embedded asset table built from the fixture folder. Each file must keep its path,
 * content type and original size. It must be stored compressed and decompress back to the file on
 * disk. find_asset must resolve requests with a fallback to the page. The tests also check that
 * damaged streams give an error, how the Accept-Encoding header selects brotli, and the exact
 * Content-Security-Policy text with script hashes appended.
 */
#include "shell/server/asset_service.hpp"

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "shell/server/content_security_policy.hpp"
#include "support/temp_dir.hpp"
#include "fixture_assets.hpp"

namespace talmosk::shell {
namespace asset_service_test {

TEST(EmbeddedFiles, EveryFileOfTheFolderRoundTripsWithItsContentType) {
  const AssetTable& table = test_fixture_assets();
  struct Row {
    std::string_view path;
    std::string_view content_type;
  };
  // The last row has an extension nobody maps: its type is sniffed from the bytes.
  const std::vector<Row> expected{
      {"/assets/app-1a2b.js", "text/javascript; charset=utf-8"},
      {"/assets/app.css", "text/css; charset=utf-8"},
      {"/blob/logo.data", "image/png"},
      {"/docs/guide.html", "text/html; charset=utf-8"},
      {"/icons/icon.svg", "image/svg+xml"},
      {"/index.html", "text/html; charset=utf-8"},
  };
  // The table is compared row by row against this list, so its files must appear in this path
  // order.
  ASSERT_EQ(table.files.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const EmbeddedAsset& asset = table.files[i];
    SCOPED_TRACE(std::string(asset.path));
    EXPECT_EQ(asset.path, expected[i].path);
    EXPECT_EQ(asset.content_type, expected[i].content_type);
    // Asset paths start with "/". substr(1) makes the join relative, because joining an absolute
    // path would replace the fixture folder entirely.
    const std::string original = testing::read_file(fixture_dist_dir() / asset.path.substr(1));
    EXPECT_EQ(asset.size, original.size());
    // Differing bytes show the table holds compressed data, not a raw copy.
    EXPECT_NE(asset.brotli, original);
    EXPECT_EQ(decompress_asset(asset), original);
  }
  ASSERT_EQ(table.script_hashes.size(), 1u);
  EXPECT_EQ(table.script_hashes[0], kFixtureScriptHash);
}

TEST(EmbeddedFiles, RequestsFallBackToThePage) {
  struct Case {
    std::string_view request;
    std::string_view answered_by;
  };
  const std::vector<Case> cases{
      {"/", "/index.html"},
      {"", "/index.html"},
      {"/index.html", "/index.html"},
      {"/icons/icon.svg", "/icons/icon.svg"},
      {"/icons/icon.svg/", "/icons/icon.svg"},  // one trailing slash is dropped
      {"/docs/guide", "/docs/guide.html"},      // then ".html" is tried
      {"/docs", "/index.html"},                 // no docs/index.html: the page
      {"/projects/7f1c2a", "/index.html"},      // a route of the application
      {"/assets/missing.js", "/index.html"},
      {"/icons/icon.svg//", "/index.html"},     // only one slash is dropped
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.request));
    const EmbeddedAsset* found = find_asset(test_fixture_assets(), c.request);
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->path, c.answered_by);
  }
  // An empty table has no page to fall back to, so even "/" finds nothing.
  EXPECT_EQ(find_asset(AssetTable{}, "/"), nullptr);
}

TEST(EmbeddedFiles, ADamagedStreamIsAnErrorNotGarbage) {
  const EmbeddedAsset& good = *find_asset(test_fixture_assets(), "/index.html");
  EmbeddedAsset truncated = good;
  // Cutting the stream in half must yield an error naming the file.
  truncated.brotli = good.brotli.substr(0, good.brotli.size() / 2);
  EXPECT_EQ(decompress_asset(truncated).error(), "The embedded file /index.html is damaged.");
  EmbeddedAsset wrong_size = good;
  // A stream that is intact but has a size off by one also fails, so the decompressed length is
  // checked against size.
  wrong_size.size = good.size + 1;
  EXPECT_FALSE(decompress_asset(wrong_size).has_value());
}

TEST(EmbeddedFiles, BrotliIsSentOnlyWhenAccepted) {
  struct Case {
    std::string_view accept_encoding;
    bool brotli;
  };
  // "br" is matched case-insensitively as a whole token, so "brotli" does not count. A q of 0 or
  // 0.0 refuses brotli even when "*" is present, and a bare "*" accepts it unless it carries q=0.
  const std::vector<Case> cases{
      {"gzip, deflate, br", true}, {"br", true},        {"BR", true},          {"gzip;q=1.0, br;q=0.5", true},
      {"*", true},                 {"", false},         {"gzip, deflate", false}, {"br;q=0", false},
      {"br;q=0.0, gzip", false},   {"br;q=0, *", false}, {"brotli", false},    {"*;q=0", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(accepts_brotli(c.accept_encoding), c.brotli) << c.accept_encoding;
  }
}

TEST(ContentSecurityPolicy, ListsTheNineDirectivesAndAppendsScriptHashes) {
  EXPECT_EQ(content_security_policy({}),
            "default-src 'self'; "
            "connect-src 'self' http://localhost:* http://127.0.0.1:* https://api.openai.com "
            "https://generativelanguage.googleapis.com; "
            "img-src 'self' data:; style-src 'self' 'unsafe-inline'; script-src 'self'; font-src 'self' data:; "
            "object-src 'none'; base-uri 'none'; frame-src 'none'");
  const std::vector<std::string_view> hashes{"'sha256-AAA='", "'sha256-BBB='"};
  const std::string policy = content_security_policy(hashes);
  // The hashes follow 'self' in script-src, separated by spaces, in the order given, before the
  // font-src directive.
  EXPECT_NE(policy.find("; script-src 'self' 'sha256-AAA=' 'sha256-BBB='; font-src"), std::string::npos) << policy;
}

}  // namespace asset_service_test
}  // namespace talmosk::shell
