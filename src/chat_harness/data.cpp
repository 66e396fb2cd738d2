/*
 * Decompresses the embedded data files into a map keyed by path and gives lookups that stop the
 * process when a file is missing or damaged. The map is built inside a function-local static, so
 * the first caller pays for decompressing every file and all later callers share the result.
 * `stop_on_bad_data` is the one exit for bad data; the lookups here and the harness loaders that
 * read these files all use it.
 */
#include "chat_harness/data.hpp"

#include <cstdlib>
#include <map>
#include <string>

#include "core/brotli.hpp"
#include "core/log.hpp"
#include "core/embedded_assets.hpp"

namespace talmosk::core {
// Generated from src/chat_harness/data by the build's file-table embedder.
const AssetTable& chat_harness_data_files();
}  // namespace talmosk::core

namespace talmosk::chat_harness {
namespace {

const std::map<std::string, std::string, std::less<>>& data_files() {
  // Static initialisation runs once, even when several threads make the first call together.
  static const std::map<std::string, std::string, std::less<>> files = [] {
    std::map<std::string, std::string, std::less<>> texts;
    for (const core::EmbeddedAsset& asset : core::chat_harness_data_files().files) {
      auto text = core::brotli_decompress(asset.brotli, asset.size);
      if (!text) stop_on_bad_data("chat harness data file " + std::string(asset.path), text.error());
      // `substr(1)` drops the leading "/", so the asset "/patterns.json" is stored under the key
      // "patterns.json".
      texts.emplace(std::string(asset.path.substr(1)), std::move(*text));  // paths begin with "/"
    }
    return texts;
  }();
  return files;
}

}  // namespace

std::string_view chat_harness_data_file(std::string_view name) {
  const auto& files = data_files();
  // The transparent comparator `std::less<>` lets `find` take the `string_view` without building a
  // `std::string`.
  const auto found = files.find(name);
  if (found == files.end()) stop_on_bad_data("chat harness data file " + std::string(name), "not embedded");
  return found->second;
}

void stop_on_bad_data(std::string_view what, std::string_view error) {
  // The message is logged before `abort`, so the name of the bad file reaches the log.
  core::log_plain_line(std::string(what) + ": " + std::string(error));
  std::abort();
}

const core::Json& required_data_member(const core::Json& object, std::string_view key, std::string_view what) {
  const core::Json* value = core::find_key(object, key);
  if (value == nullptr) stop_on_bad_data(what, "missing field `" + std::string(key) + "`");
  return *value;
}

}  // namespace talmosk::chat_harness
