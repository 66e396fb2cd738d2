/*
 * Looks up front-end files by binary search over the table's rows, with fallbacks that end at
 * /index.html. accepts_brotli reads whether a client's Accept-Encoding takes brotli.
 * decompress_asset expands a row's stored bytes and fails with a message naming the file.
 */
#include "shell/asset_service.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>

#include "core/brotli.hpp"
#include "core/unicode.hpp"

namespace talmosk::shell {
namespace {

const EmbeddedAsset* find_exact(const AssetTable& table, std::string_view path) {
  // Requires table.files sorted ascending by path.
  const auto it = std::lower_bound(table.files.begin(), table.files.end(), path,
                                   [](const EmbeddedAsset& row, std::string_view key) { return row.path < key; });
  return it != table.files.end() && it->path == path ? &*it : nullptr;
}

// The quality of one Accept-Encoding element ("br;q=0.5"); 1 when absent.
bool has_zero_quality(std::string_view parameters) {
  const auto q = parameters.find("q=");
  if (q == std::string_view::npos) return false;
  std::string_view value = core::trim_white_space(parameters.substr(q + 2));
  value = value.substr(0, value.find(';'));
  // True only when a q= value is made of '0' and '.' alone, e.g. "q=0" or "q=0.000"; "q=0.5" or a
  // missing q gives false.
  return !value.empty() && std::all_of(value.begin(), value.end(), [](char c) { return c == '0' || c == '.'; });
}

}  // namespace

const EmbeddedAsset* find_asset(const AssetTable& table, std::string_view request_path) {
  std::string path(request_path);
  if (path.ends_with('/')) path.pop_back();
  if (path.empty()) path = "/index.html";
  if (!path.starts_with('/')) path.insert(path.begin(), '/');
  // Tried in order, e.g. "/about/" becomes "/about", then "/about.html", "/about/index.html" and
  // finally "/index.html". Any unknown path falls back to the index, and nullptr comes back only
  // when the table has no /index.html.
  const std::array<std::string, 4> candidates{path, path + ".html", path + "/index.html", "/index.html"};
  for (const std::string& candidate : candidates) {
    if (const EmbeddedAsset* found = find_exact(table, candidate)) return found;
  }
  return nullptr;
}

bool accepts_brotli(std::string_view accept_encoding) {
  // An explicit "br" element decides; "*" only speaks for codings not listed.
  std::optional<bool> explicit_br;
  bool wildcard = false;
  while (!accept_encoding.empty()) {
    const auto comma = accept_encoding.find(',');
    const std::string_view element = accept_encoding.substr(0, comma);
    accept_encoding = comma == std::string_view::npos ? std::string_view() : accept_encoding.substr(comma + 1);
    const auto semicolon = element.find(';');
    const std::string_view coding = core::trim_white_space(element.substr(0, semicolon));
    const std::string_view parameters = semicolon == std::string_view::npos ? std::string_view() : element.substr(semicolon);
    if (core::equals_ignoring_ascii_case(coding, "br")) explicit_br = !has_zero_quality(parameters);
    if (coding == "*") wildcard = !has_zero_quality(parameters);
  }
  // For example, "gzip, *;q=0, br" gives true, while "*, br;q=0" gives false because the explicit
  // br wins over the wildcard.
  return explicit_br.value_or(wildcard);
}

core::Result<std::string> decompress_asset(const EmbeddedAsset& asset) {
  auto bytes = core::brotli_decompress(asset.brotli, asset.size);
  if (!bytes) return core::fail("The embedded file " + std::string(asset.path) + " is damaged.");
  return bytes;
}

bool is_html(const EmbeddedAsset& asset) { return asset.content_type.starts_with("text/html"); }

}  // namespace talmosk::shell
