// Answers the page's file requests from an embedded file table.
//
// Every address that is not a file of the table falls back to the page
// itself, so the routes of the single-page application all load the page and
// its router picks the screen. Files travel as their stored Brotli stream when
// the browser accepts Brotli, else decompressed. Pure functions over constant
// tables; safe from any thread.
#pragma once

#include <string>
#include <string_view>

#include "core/result.hpp"
#include "shell/server/embedded_assets.hpp"

namespace talmosk::shell {

// The row answering `request_path` (already percent-decoded, beginning with
// "/"): one trailing "/" is dropped and the empty path means "/index.html";
// then the path itself, the path + ".html", the path + "/index.html" and last
// "/index.html" are tried in turn. Null only when none of them is in the table.
const EmbeddedAsset* find_asset(const AssetTable& table, std::string_view request_path);

// Whether an Accept-Encoding header value admits Brotli: "br" (or "*") listed
// without a zero quality.
bool accepts_brotli(std::string_view accept_encoding);

// The file's bytes. Fails only when the stored stream is not a valid Brotli
// stream of the recorded size, which means the table was built wrongly.
core::Result<std::string> decompress_asset(const EmbeddedAsset& asset);

// Whether the answer is a page, which must carry the content security policy.
bool is_html(const EmbeddedAsset& asset);

}  // namespace talmosk::shell
