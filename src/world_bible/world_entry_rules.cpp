/*
 * Implements the entry rules. The type table is an embedded, Brotli-compressed JSON document that
 * is decoded and parsed once, on first use. The type words and the synonym map are built lazily
 * from it, and each is cached in a function-local static. Confidence words come from a fixed
 * table, and the defaults come from a list rebuilt on each call. A missing or malformed table ends
 * the process instead of returning an error.
 */
#include "world_bible/world_entry_rules.hpp"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <map>
#include <utility>

#include "core/brotli.hpp"
#include "core/embedded_assets.hpp"
#include "core/log.hpp"
#include "core/unicode.hpp"

// Generated at build time from data/ (cmake/EmbedAssets.cmake).
namespace talmosk::core {
const AssetTable& world_bible_data();
}

namespace talmosk::world_bible {
namespace {

using core::Json;

// Logs the reason, then aborts. It never returns, so the static initialisers that call it never
// leave a half-built document behind.
[[noreturn]] void broken_table(std::string_view why) {
  core::log_line("World Bible type table is unusable: " + std::string(why));
  std::abort();
}

const Json& type_document() {
  // The lambda runs once, on the first call. A broken table therefore aborts at the first use of
  // any type rule, not at startup.
  static const Json document = [] {
    const core::AssetTable& table = core::world_bible_data();
    const auto row = std::find_if(table.files.begin(), table.files.end(), [](const core::EmbeddedAsset& asset) {
      return asset.path == "/world_entry_types.json";
    });
    if (row == table.files.end()) broken_table("not embedded");
    auto bytes = core::brotli_decompress(row->brotli, row->size);
    if (!bytes) broken_table(bytes.error());
    auto parsed = core::parse_json(*bytes);
    // Only the presence of "types" and "proposalSynonyms" is checked here. Their contents are read
    // later by the callers of this document.
    if (!parsed || !parsed->contains("types") || !parsed->contains("proposalSynonyms")) broken_table("malformed");
    return std::move(*parsed);
  }();
  return document;
}

const std::map<std::string, std::string, std::less<>>& type_synonyms() {
  // The std::less<> comparator lets find take the trimmed string_view directly, without building a
  // std::string.
  static const std::map<std::string, std::string, std::less<>> synonyms = [] {
    std::map<std::string, std::string, std::less<>> out;
    for (const auto& [word, type] : type_document().at("proposalSynonyms").items()) {
      out.emplace(word, type.get<std::string>());
    }
    return out;
  }();
  return synonyms;
}

struct ConfidenceWord {
  std::string_view word;
  std::string_view confidence;
};

// Searched linearly for an exact match of the trimmed, lower-cased word. For example, " Canon "
// becomes "canon" and gives "confirmed".
constexpr std::array<ConfidenceWord, 16> kConfidenceWords = {{
    {"planned", "planned"},     {"draft", "planned"},         {"inferred", "inferred"},   {"pending", "inferred"},
    {"proposal", "inferred"},   {"proposed", "inferred"},     {"tentative", "inferred"},  {"suggested", "inferred"},
    {"confirmed", "confirmed"}, {"canon", "confirmed"},       {"active", "confirmed"},    {"verified", "confirmed"},
    {"canonical", "confirmed"}, {"deprecated", "deprecated"}, {"retired", "deprecated"}, {"obsolete", "deprecated"},
}};

// The default of each key ensure_world_entry_defaults adds, in its order.
std::vector<std::pair<std::string, Json>> entry_defaults() {
  // Rebuilt on every call because ensure_world_entry_defaults moves each value out of the list.
  return {{"aliases", Json::array()},     {"constraints", Json::array()},       {"relationship", ""},
          {"relationships", Json::array()}, {"firstAppearance", ""},           {"lastConfirmedState", ""},
          {"sourceRefs", Json::array()},  {"contradictionNotes", ""},           {"editorPin", false},
          {"usageScore", 0},              {"version", 1},                       {"changeRecords", Json::array()},
          {"description", ""}};
}

}  // namespace

const std::vector<std::string>& world_derived_state_names() {
  static const std::vector<std::string> names{"prompt previews", "review issues", "project health summaries",
                                              "queued job readiness"};
  return names;
}

const std::vector<std::string>& world_entry_type_words() {
  static const std::vector<std::string> words = type_document().at("types").get<std::vector<std::string>>();
  return words;
}

std::string map_world_entry_type(std::string_view type) {
  const std::string_view trimmed = core::trim_white_space(type);
  const auto& words = world_entry_type_words();
  // Type words are tried before synonyms, so a word found in both lists maps to itself.
  if (std::find(words.begin(), words.end(), trimmed) != words.end()) return std::string(trimmed);
  const auto& synonyms = type_synonyms();
  if (const auto found = synonyms.find(trimmed); found != synonyms.end()) return found->second;
  return "other";
}

std::string normalize_world_entry_confidence(const std::optional<std::string>& candidate, std::string_view fallback) {
  // An absent candidate becomes "", which matches no row, so the fallback is returned.
  const std::string word = core::to_lower_full(core::trim_white_space(candidate.value_or("")));
  for (const ConfidenceWord& row : kConfidenceWords) {
    if (row.word == word) return std::string(row.confidence);
  }
  return std::string(fallback);
}

std::string read_world_entry_description(const Json& entry) {
  if (const Json* description = core::find_key_path(entry, "/content/source/description");
      description != nullptr && description->is_string()) {
    const std::string trimmed = core::trimmed_text(description->get_ref<const std::string&>());
    if (!trimmed.empty()) return trimmed;
  }
  return core::trimmed_string_at(entry, "description");
}

Json confirm_world_entry(Json entry) {
  // The description is read before the entry is moved on the next line; after the move it could no
  // longer be read.
  const std::string description = read_world_entry_description(entry);
  Json confirmed = entry.is_object() ? std::move(entry) : Json::object();
  confirmed["confidence"] = "confirmed";
  confirmed["lastConfirmedState"] = description;
  return confirmed;
}

Json ensure_world_entry_defaults(Json entry) {
  for (auto& [key, value] : entry_defaults()) {
    // Only keys that are missing get filled, so a second call changes nothing.
    if (!entry.contains(key)) entry[key] = std::move(value);
  }
  return entry;
}

Json remove_world_entries_with_id(Json entries, std::string_view id) {
  Json kept = Json::array();
  // A value that is not an array gives an empty array, and its content is dropped.
  if (!entries.is_array()) return kept;
  for (Json& element : entries) {
    const auto element_id = core::string_at(element, "id");
    // Elements are moved out of the by-value argument into `kept`, so no element is copied.
    if (element_id && *element_id == id) continue;
    kept.push_back(std::move(element));
  }
  return kept;
}

}  // namespace talmosk::world_bible
