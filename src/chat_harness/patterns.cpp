/*
 * Compiles the pattern catalogue from `patterns.json` once into a map from each name to a shared
 * list of compiled regexes. Several names on one entry share the same list. Loading stops the
 * process on a malformed entry, a regex that does not compile, or a name used twice.
 * `chat_pattern` returns a reference into the catalogue that lasts for the process, and
 * `PatternList` tries its regexes in the listed order.
 */
#include "chat_harness/patterns.hpp"

#include <map>
#include <memory>
#include <string>

#include "chat_harness/data.hpp"
#include "core/json.hpp"

namespace talmosk::chat_harness {
namespace {

using core::Json;

using Catalogue = std::map<std::string, std::shared_ptr<const PatternList>, std::less<>>;

std::shared_ptr<const PatternList> compile_entry(const Json& entry, const std::string& label) {
  const Json* sources = core::find_key(entry, "patterns");
  // Every entry must give at least one pattern, and its first name labels any error from this
  // entry.
  if (sources == nullptr || !sources->is_array() || sources->empty()) stop_on_bad_data(label, "no patterns");
  std::vector<core::Regex> compiled;
  for (const Json& source : *sources) {
    if (!source.is_string()) stop_on_bad_data(label, "a pattern is not a string");
    // Each pattern gets the same options, so a regex behaves the same whichever entry it belongs
    // to.
    auto regex = core::Regex::compile(source.get_ref<const std::string&>(), {.dollar_end_only = true});
    // A compile error stops the load with the entry's first name and the regex's own error text.
    if (!regex) stop_on_bad_data(label, regex.error());
    compiled.push_back(std::move(*regex));
  }
  return std::make_shared<const PatternList>(std::move(compiled));
}

Catalogue load_catalogue() {
  auto document = core::parse_json(chat_harness_data_file("patterns.json"));
  if (!document) stop_on_bad_data("chat harness patterns", document.error());
  const Json& entries = required_data_member(*document, "patterns", "chat harness patterns");
  if (!entries.is_array()) stop_on_bad_data("chat harness patterns", "`patterns` is not an array");
  Catalogue catalogue;
  for (const Json& entry : entries) {
    const Json* names = core::find_key(entry, "names");
    // The first name must be a string because it labels errors from `compile_entry`.
    if (names == nullptr || !names->is_array() || names->empty() || !names->front().is_string()) {
      stop_on_bad_data("chat harness patterns", "an entry has no names");
    }
    // One compiled entry shared by all its names.
    auto list = compile_entry(entry, names->front().get<std::string>());
    for (const Json& name : *names) {
      // `emplace` reports false when the key already exists, so a name used twice, in the same
      // entry or another one, stops the load.
      if (!name.is_string() || !catalogue.emplace(name.get<std::string>(), list).second) {
        stop_on_bad_data("chat harness patterns", "duplicate or invalid name " + name.dump());
      }
    }
  }
  return catalogue;
}

const Catalogue& catalogue() {
  static const Catalogue compiled = load_catalogue();
  return compiled;
}

}  // namespace

bool PatternList::matches(std::string_view text) const { return first_match(text).has_value(); }

std::optional<std::size_t> PatternList::first_match(std::string_view text) const {
  // Patterns are tried in their listed order, and the index of the first that matches is returned,
  // so an earlier pattern wins. Loading refuses an empty list, so a list always holds at least one
  // pattern.
  for (std::size_t index = 0; index < patterns_.size(); ++index) {
    if (patterns_[index].is_match(text)) return index;
  }
  return std::nullopt;
}

const PatternList& chat_pattern(std::string_view name) {
  const auto found = catalogue().find(name);
  // A name missing from the catalogue stops the process with that name, just like a damaged data
  // file.
  if (found == catalogue().end()) stop_on_bad_data(name, "not in the chat harness pattern catalogue");
  return *found->second;
}

}  // namespace talmosk::chat_harness
