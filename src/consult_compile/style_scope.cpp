/*
 * Classifies how many Style Bible sections a style proposal turn covers and recalls which style
 * fields earlier assistant turns already proposed. Section keys, labels and alias patterns load
 * once from a data file into a shared table. Classification tries the multi_all patterns, then the
 * multi_other patterns, then the section aliases, where a match means a single section. Recall
 * reads each assistant message's captured style proposals and a trailer in its content, merging
 * the field names into one sorted list without duplicates.
 */
#include "consult_compile/style_scope.hpp"

#include <algorithm>
#include <array>
#include <set>

#include "chat_harness/data.hpp"
#include "consult_compile/data.hpp"
#include "consult_compile/message_text.hpp"
#include "core/regex.hpp"
#include "core/unicode.hpp"

namespace talmosk::consult_compile {
namespace {

using core::Json;

struct StyleSectionTables {
  std::vector<StyleSectionLabel> catalogue;            // canonical order
  std::vector<std::pair<std::string, core::Regex>> aliases;  // detection order
};

const StyleSectionTables& style_section_tables() {
  // Initialised once on first call; any parse error, missing alias or bad pattern stops through
  // the bad-data handler instead of yielding a partial table.
  static const StyleSectionTables tables = [] {
    constexpr std::string_view kWhat = "style sections";
    auto document = core::parse_json(chat_harness::chat_harness_data_file("style_sections.json"));
    if (!document) chat_harness::stop_on_bad_data(kWhat, document.error());
    StyleSectionTables built;
    std::vector<std::pair<std::uint64_t, std::pair<std::string, core::Regex>>> ordered;
    for (const Json& section : array_member(*document, "sections")) {
      const std::string key(text_member(section, "key"));
      built.catalogue.push_back({key, std::string(text_member(section, "label"))});
      const Json& alias = chat_harness::required_data_member(section, "alias", kWhat);
      const std::string_view name = text_member(alias, "name");
      auto compiled = core::Regex::compile(text_member(alias, "pattern"));
      if (!compiled) chat_harness::stop_on_bad_data(name, compiled.error());
      // A missing detectionOrder counts as 0.
      ordered.push_back({non_negative_integer_at(alias, "detectionOrder").value_or(0), {key, std::move(*compiled)}});
    }
    // The stable sort keeps file order among equal orders. For example, orders 2, 0 and missing
    // give the second section, then the third, then the first.
    std::stable_sort(ordered.begin(), ordered.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    for (auto& row : ordered) built.aliases.push_back(std::move(row.second));
    return built;
  }();
  return tables;
}

// These names are checked before the multi_other names, so a message matching both kinds is
// multi_all.
constexpr std::array<std::string_view, 8> kMultiAllPatterns = {
    "multi all scope 1",      "multi all fix all",    "multi all part or all",  "multi all review style",
    "multi all style review", "multi all one by one", "multi all fields each", "multi all check all"};
constexpr std::array<std::string_view, 2> kMultiOtherPatterns = {"multi other fields", "multi other sections"};

void add_trailer_fields(std::string_view content, std::set<std::string>& fields) {
  const auto trailer = consult_pattern("captured proposals recall").find(content);
  if (!trailer) return;
  const std::string_view entries = trailer->group(content, 1);
  std::size_t at = 0;
  // Using <= lets a final piece after a trailing comma be visited; that piece is empty and is kept
  // only if the field pattern matches it. For example, "tone, pacing" yields the pieces "tone" and
  // "pacing", each recorded as its first capture group.
  while (at <= entries.size()) {
    const std::size_t comma = entries.find(',', at);
    const std::string piece =
        core::trimmed_text(entries.substr(at, comma == std::string_view::npos ? std::string_view::npos : comma - at));
    if (const auto field = consult_pattern("style field recall").find(piece)) {
      fields.emplace(field->group(piece, 1));
    }
    if (comma == std::string_view::npos) break;
    at = comma + 1;
  }
}

}  // namespace

std::optional<StyleProposalScope> parse_style_proposal_scope(std::string_view text) {
  if (text == "single") return StyleProposalScope::Single;
  if (text == "multi_other") return StyleProposalScope::MultiOther;
  if (text == "multi_all") return StyleProposalScope::MultiAll;
  return std::nullopt;
}

std::optional<StyleProposalScope> hinted_or_classified_scope(const Json* hints, std::string_view message) {
  if (hints != nullptr) {
    const Json* hinted = core::find_key(*hints, "styleProposalScope");
    if (hinted != nullptr && hinted->is_string()) {
      // An unknown or non-string hint falls through to classifying the wording rather than
      // yielding no scope.
      if (auto scope = parse_style_proposal_scope(hinted->get_ref<const std::string&>())) return scope;
    }
  }
  return classify_style_proposal_scope(message);
}

std::optional<std::string> detect_style_section_key(std::string_view message) {
  const std::string stripped = strip_consult_message(message);
  for (const auto& [key, alias] : style_section_tables().aliases) {
    // Aliases are tried in detection order, so when a message names several sections the first
    // match wins.
    if (alias.is_match(stripped)) return key;
  }
  return std::nullopt;
}

const std::vector<StyleSectionLabel>& style_section_catalogue() { return style_section_tables().catalogue; }

std::optional<StyleProposalScope> classify_style_proposal_scope(std::string_view message) {
  const std::string stripped = strip_consult_message(message);
  for (std::string_view name : kMultiAllPatterns) {
    if (consult_pattern_matches(name, stripped)) return StyleProposalScope::MultiAll;
  }
  for (std::string_view name : kMultiOtherPatterns) {
    if (consult_pattern_matches(name, stripped)) return StyleProposalScope::MultiOther;
  }
  if (detect_style_section_key(stripped)) return StyleProposalScope::Single;
  return std::nullopt;
}

std::vector<std::string> collect_style_proposal_fields(const Json& proposals) {
  std::vector<std::string> fields;
  if (!proposals.is_array()) return fields;
  for (const Json& item : proposals) {
    // Fields that trim to empty are skipped; duplicates are kept here and removed by the set in
    // the recall function.
    std::string field = core::trimmed_text(text_member(item, "field"));
    if (!field.empty()) fields.push_back(std::move(field));
  }
  return fields;
}

std::vector<std::string> recall_captured_style_fields(const Json& history) {
  std::set<std::string> fields;
  if (!history.is_array()) return {};
  for (const Json& message : history) {
    // Only assistant messages count; user turns never contribute fields.
    if (!message.is_object() || text_member(message, "role") != "assistant") continue;
    const Json* harness = core::find_key(message, "harness");
    const Json* capture = harness != nullptr ? core::find_key(*harness, "proposalCapture") : nullptr;
    const Json* style = capture != nullptr ? core::find_key(*capture, "style") : nullptr;
    if (style != nullptr) {
      for (std::string& field : collect_style_proposal_fields(*style)) fields.insert(std::move(field));
    }
    const Json* content = core::find_key(message, "content");
    // Both sources are read for each message, so a field found in either the capture or the
    // content trailer is recalled.
    if (content != nullptr && content->is_string()) add_trailer_fields(content->get_ref<const std::string&>(), fields);
  }
  // The set makes the result sorted and free of duplicates.
  return {fields.begin(), fields.end()};
}

}  // namespace talmosk::consult_compile
