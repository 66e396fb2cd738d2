/*
 * Loads the harness's embedded JSON data files and turns them into process-wide read-only tables:
 * compiled regular expressions keyed by label, and three word sets. Each table is built by a
 * function-local static on its first call, so parsing and compiling happen once and later calls
 * only look up. Every data problem logs one line and aborts the process instead of returning an
 * error: a missing file, bad Brotli or JSON, a malformed entry, a pattern that does not compile,
 * or a duplicate label.
 */
#include "production_harness/patterns.hpp"

#include <cstdlib>
#include <map>
#include <memory>

#include "core/brotli.hpp"
#include "core/embedded_assets.hpp"
#include "core/json.hpp"
#include "core/log.hpp"

namespace talmosk::core {
// Generated from src/production_harness/data by the build's file-table embedder.
const AssetTable& production_harness_data_files();
}  // namespace talmosk::core

namespace talmosk::production_harness {
namespace {

using core::Json;

// Logs "what: error" as one line and then aborts, so every caller can treat a failed data check as
// a call that does not return.
[[noreturn]] void stop_on_bad_harness_data(std::string_view what, std::string_view error) {
  core::log_plain_line(std::string(what) + ": " + std::string(error));
  std::abort();
}

// Scans the embedded table linearly for the asset whose path, minus its first character, equals
// name, then decompresses and parses it; the first match wins.
Json parse_harness_data_file(std::string_view name) {
  for (const core::EmbeddedAsset& asset : core::production_harness_data_files().files) {
    if (asset.path.substr(1) != name) continue;  // paths begin with "/"
    auto text = core::brotli_decompress(asset.brotli, asset.size);
    if (!text) stop_on_bad_harness_data("production harness data file " + std::string(name), text.error());
    auto document = core::parse_json(*text);
    if (!document) stop_on_bad_harness_data("production harness data file " + std::string(name), document.error());
    return std::move(*document);
  }
  stop_on_bad_harness_data("production harness data file " + std::string(name), "not embedded");
}

using PatternTable = std::map<std::string, std::shared_ptr<const core::Regex>, std::less<>>;

// Each entry compiles one regex, and all of its labels share it through one shared_ptr, so an
// entry labelled ["a","b"] costs one compilation and two table slots.
PatternTable compile_harness_patterns() {
  const Json document = parse_harness_data_file("patterns.json");
  const Json* entries = core::find_key(document, "patterns");
  if (entries == nullptr || !entries->is_array()) stop_on_bad_harness_data("production harness patterns", "no list");
  PatternTable table;
  for (const Json& entry : *entries) {
    const Json* labels = core::find_key(entry, "labels");
    const auto source = core::string_at(entry, "pattern");
    if (labels == nullptr || !labels->is_array() || labels->empty() || !source) {
      stop_on_bad_harness_data("production harness patterns", "an entry lacks labels or its pattern");
    }
    // This is used only to name a pattern that fails to compile. A non-string first label is
    // reported as "?", and if the pattern does compile, the label loop then rejects that label.
    const std::string first_label = labels->front().is_string() ? labels->front().get<std::string>() : "?";
    auto regex = core::Regex::compile(*source, {.dollar_end_only = true});
    if (!regex) stop_on_bad_harness_data(first_label, regex.error());
    auto shared = std::make_shared<const core::Regex>(std::move(*regex));
    for (const Json& label : *labels) {
      // emplace refuses an existing key, so a label repeated within one entry or across entries
      // aborts instead of quietly keeping the first pattern.
      if (!label.is_string() || !table.emplace(label.get<std::string>(), shared).second) {
        stop_on_bad_harness_data("production harness patterns", "duplicate or invalid label " + label.dump());
      }
    }
  }
  return table;
}

// The table is initialised once, on the first call, and the table and every Regex in it live until
// exit, so returned references never dangle.
const PatternTable& harness_patterns() {
  static const PatternTable table = compile_harness_patterns();
  return table;
}

std::unordered_set<std::string> read_word_list(const Json& document, std::string_view key) {
  const Json* words = core::find_key(document, key);
  if (words == nullptr || !words->is_array()) stop_on_bad_harness_data("german_words.json", "no list " + std::string(key));
  std::unordered_set<std::string> set;
  for (const Json& word : *words) {
    if (!word.is_string()) stop_on_bad_harness_data("german_words.json", "a word is not a string");
    set.insert(word.get<std::string>());
  }
  return set;
}

}  // namespace

const core::Regex& harness_pattern(std::string_view label) {
  const auto found = harness_patterns().find(label);
  if (found == harness_patterns().end()) stop_on_bad_harness_data(label, "not in the production harness patterns");
  return *found->second;
}

// One pass over the text (its UTF-8 is checked once, not once per match).
std::size_t count_matches(const core::Regex& pattern, std::string_view text) { return pattern.count_all(text); }

bool matches_any_pattern(std::span<const core::Regex* const> patterns, std::string_view text) {
  for (const core::Regex* pattern : patterns) {
    if (pattern->is_match(text)) return true;
  }
  return false;
}

const GermanWordSets& german_word_sets() {
  static const GermanWordSets sets = [] {
    const Json document = parse_harness_data_file("german_words.json");
    return GermanWordSets{read_word_list(document, "germanFunctionWords"),
                          read_word_list(document, "englishFunctionWords"),
                          read_word_list(document, "englishNewsWords")};
  }();
  return sets;
}

}  // namespace talmosk::production_harness
