#include "chat_harness/patterns.hpp"

#include <cstdlib>
#include <map>
#include <memory>
#include <string>

#include "chat_harness/data.hpp"
#include "core/json.hpp"
#include "core/log.hpp"

namespace talmosk::chat_harness {
namespace {

using core::Json;

[[noreturn]] void stop(const std::string& message) {
  core::log_plain_line(message);
  std::abort();
}

using Catalogue = std::map<std::string, std::shared_ptr<const PatternList>, std::less<>>;

std::shared_ptr<const PatternList> compile_entry(const Json& entry, const std::string& label) {
  const Json* sources = core::find_key(entry, "patterns");
  if (sources == nullptr || !sources->is_array() || sources->empty()) stop(label + ": no patterns");
  std::vector<core::Regex> compiled;
  for (const Json& source : *sources) {
    if (!source.is_string()) stop(label + ": a pattern is not a string");
    auto regex = core::Regex::compile(source.get_ref<const std::string&>(), {.dollar_end_only = true});
    if (!regex) stop(label + ": " + regex.error());
    compiled.push_back(std::move(*regex));
  }
  return std::make_shared<const PatternList>(std::move(compiled));
}

Catalogue load_catalogue() {
  auto document = core::parse_json(chat_harness_data_file("patterns.json"));
  if (!document) stop("chat harness patterns: " + document.error());
  const Json* entries = core::find_key(*document, "patterns");
  if (entries == nullptr || !entries->is_array()) stop("chat harness patterns: missing field `patterns`");
  Catalogue catalogue;
  for (const Json& entry : *entries) {
    const Json* names = core::find_key(entry, "names");
    if (names == nullptr || !names->is_array() || names->empty() || !names->front().is_string()) {
      stop("chat harness patterns: an entry has no names");
    }
    // One compiled entry shared by all its names.
    auto list = compile_entry(entry, names->front().get<std::string>());
    for (const Json& name : *names) {
      if (!name.is_string() || !catalogue.emplace(name.get<std::string>(), list).second) {
        stop("chat harness patterns: duplicate or invalid name " + name.dump());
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
  for (std::size_t index = 0; index < patterns_.size(); ++index) {
    if (patterns_[index].is_match(text)) return index;
  }
  return std::nullopt;
}

const PatternList& chat_pattern(std::string_view name) {
  const auto found = catalogue().find(name);
  if (found == catalogue().end()) stop(std::string(name) + ": not in the chat harness pattern catalogue");
  return *found->second;
}

}  // namespace talmosk::chat_harness
