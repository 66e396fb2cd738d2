#include "chat_harness/data.hpp"

#include <cstdlib>
#include <map>
#include <string>

#include "core/brotli.hpp"
#include "core/log.hpp"
#include "shell/embedded_assets.hpp"

namespace talmosk::shell {
// Generated from src/chat_harness/data by the build's file-table embedder.
const AssetTable& chat_harness_data_files();
}  // namespace talmosk::shell

namespace talmosk::chat_harness {
namespace {

[[noreturn]] void stop(const std::string& message) {
  core::log_plain_line(message);
  std::abort();
}

const std::map<std::string, std::string, std::less<>>& data_files() {
  static const std::map<std::string, std::string, std::less<>> files = [] {
    std::map<std::string, std::string, std::less<>> texts;
    for (const shell::EmbeddedAsset& asset : shell::chat_harness_data_files().files) {
      auto text = core::brotli_decompress(asset.brotli, asset.size);
      if (!text) stop("chat harness data file " + std::string(asset.path) + ": " + text.error());
      texts.emplace(std::string(asset.path.substr(1)), std::move(*text));  // paths begin with "/"
    }
    return texts;
  }();
  return files;
}

}  // namespace

std::string_view chat_harness_data_file(std::string_view name) {
  const auto& files = data_files();
  const auto found = files.find(name);
  if (found == files.end()) stop("chat harness data file " + std::string(name) + " is not embedded");
  return found->second;
}

}  // namespace talmosk::chat_harness
