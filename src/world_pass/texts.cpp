/*
 * Serves the World Bible pass texts from one JSON document that is embedded brotli-compressed in
 * the program. texts_document decompresses and parses it once, and every lookup goes through
 * member_at, which resolves a key path and stops the process when the key is missing.
 * world_pass_list copies string arrays into a cache guarded by a mutex and keyed by pointer.
 * fill_text_template does a single-pass "{key}" substitution, which world_pass_template applies to
 * a looked-up text.
 */
#include "world_pass/texts.hpp"

#include <algorithm>
#include <map>
#include <mutex>
#include <string>

#include "chat_harness/data.hpp"
#include "core/brotli.hpp"
#include "core/embedded_assets.hpp"

namespace talmosk::core {
// Generated from src/world_pass/data by the build's file-table embedder.
const AssetTable& world_pass_data_files();
}  // namespace talmosk::core

namespace talmosk::world_pass {
namespace {

using chat_harness::stop_on_bad_data;
using core::Json;

// Compared byte for byte against each embedded asset's path; the leading slash must match.
constexpr std::string_view kTextsFile = "/texts.json";

const Json& texts_document() {
  // The lambda runs once, on the first call; initialization of a function-local static is
  // thread-safe, so concurrent first callers wait for it to finish.
  static const Json document = [] {
    // The first asset with a matching path wins, and any later asset with the same path is never
    // read.
    for (const core::EmbeddedAsset& asset : core::world_pass_data_files().files) {
      if (asset.path != kTextsFile) continue;
      auto text = core::brotli_decompress(asset.brotli, asset.size);
      if (!text) stop_on_bad_data("world pass texts", text.error());
      auto parsed = core::parse_json(*text);
      if (!parsed) stop_on_bad_data("world pass texts", parsed.error());
      return std::move(*parsed);
    }
    // Reached only when no asset in the table has the texts path.
    stop_on_bad_data("world pass texts", "not embedded");
  }();
  return document;
}

// Every public lookup funnels through here, so a missing key always stops the process with the
// pointer in the message.
const Json& member_at(std::string_view pointer) {
  const Json* value = core::find_key_path(texts_document(), pointer);
  if (value == nullptr) stop_on_bad_data("world pass texts", "missing " + std::string(pointer));
  return *value;
}

}  // namespace

const Json& world_pass_value(std::string_view pointer) { return member_at(pointer); }

std::string_view world_pass_text(std::string_view pointer) {
  const Json& value = member_at(pointer);
  if (!value.is_string()) stop_on_bad_data("world pass texts", std::string(pointer) + " is not a string");
  // The view points into the static document, which is never modified or freed, so it stays valid
  // for the life of the process.
  return value.get_ref<const std::string&>();
}

const std::vector<std::string>& world_pass_list(std::string_view pointer) {
  // Lists are read once per pointer and kept; the map only grows.
  static std::mutex mutex;
  // std::less<> lets find take the string_view without building a std::string; map nodes never
  // move and are never erased, so returned references stay valid.
  static std::map<std::string, std::vector<std::string>, std::less<>> lists;
  // The lock is held through the parse, so two threads asking for the same new pointer cannot both
  // build and insert it.
  const std::lock_guard lock(mutex);
  if (const auto found = lists.find(pointer); found != lists.end()) return found->second;
  const Json& list = member_at(pointer);
  if (!list.is_array()) stop_on_bad_data("world pass texts", std::string(pointer) + " is not a list");
  std::vector<std::string> words;
  for (const Json& item : list) {
    if (!item.is_string()) stop_on_bad_data("world pass texts", std::string(pointer) + " holds a value that is not a string");
    words.push_back(item.get<std::string>());
  }
  return lists.emplace(std::string(pointer), std::move(words)).first->second;
}

bool world_pass_list_holds(std::string_view pointer, std::string_view word) {
  const std::vector<std::string>& words = world_pass_list(pointer);
  // This is a linear search over the cached copy, with no case folding.
  return std::find(words.begin(), words.end(), word) != words.end();
}

std::string fill_text_template(std::string_view text,
                               std::initializer_list<std::pair<std::string_view, std::string_view>> values) {
  // Trace for "a{x}b{y" with x=1: "a" and "1" are copied, "b" is copied, the unclosed "{" is kept,
  // and the tail "y" is appended, giving "a1b{y". For "{{x}", the key "{x" is unknown, so "{" is
  // kept and the scan restarts at the second brace, giving "{1".
  std::string out;
  // This only reserves space; values longer than their keys make the string grow.
  out.reserve(text.size());
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t open = text.find('{', at);
    // With no brace left, the rest is copied after the loop.
    if (open == std::string_view::npos) break;
    out.append(text.substr(at, open - at));
    const std::size_t close = text.find('}', open + 1);
    bool replaced = false;
    if (close != std::string_view::npos) {
      const std::string_view key = text.substr(open + 1, close - open - 1);
      for (const auto& [name, value] : values) {
        if (name != key) continue;
        out.append(value);
        at = close + 1;
        replaced = true;
        break;
      }
    }
    if (!replaced) {
      out += '{';
      // The scan resumes right after the brace, so an unknown "{z}" is copied through as literal
      // text on the next pass.
      at = open + 1;
    }
  }
  out.append(text.substr(at));
  return out;
}

std::string world_pass_template(std::string_view pointer,
                                std::initializer_list<std::pair<std::string_view, std::string_view>> values) {
  return fill_text_template(world_pass_text(pointer), values);
}

}  // namespace talmosk::world_pass
