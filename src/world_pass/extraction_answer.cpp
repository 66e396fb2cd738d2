/*
 * Turns the model's raw extraction answer into records the pass can read. salvage_extraction_json
 * patches the text before parsing, and normalize_extraction_proposals maps each parsed proposal to
 * one fixed record through normalize_extraction_proposal. The anonymous helpers build the record's
 * naming and content parts and put defaults in place of missing or non-string members, so later
 * checks can read every member without testing its type. No state is kept between calls.
 */
#include "world_pass/extraction_answer.hpp"

#include "core/regex.hpp"
#include "core/unicode.hpp"

namespace talmosk::world_pass {
namespace {

using core::Json;

// Only string elements are kept; a null pointer or a non-array value gives an empty array, so
// callers need not test the type.
Json string_elements(const Json* values) {
  Json out = Json::array();
  if (values == nullptr || !values->is_array()) return out;
  for (const Json& value : *values) {
    if (value.is_string()) out.push_back(value);
  }
  return out;
}

Json normalized_naming(const Json& proposal, const std::string& name) {
  const Json* naming = core::find_key(proposal, "naming");
  const Json empty = Json::object();
  const Json& given = naming ? *naming : empty;
  Json source_forms = string_elements(core::find_key(given, "sourceForms"));
  // A naming without any string source form falls back to the proposal's name, so sourceForms is
  // never empty.
  if (source_forms.empty()) source_forms.push_back(name);
  return {{"sourceForms", std::move(source_forms)},
          {"targetForms", string_elements(core::find_key(given, "targetForms"))},
          {"strict", core::bool_at(given, "strict").value_or(false)}};
}

Json normalized_content(const Json& content, const Json& proposal) {
  Json source = nullptr;
  // A content without a source member leaves source null. When source is present, a missing
  // description borrows the proposal's top-level one: {content: {source: {}}, description: "a
  // port"} gives source {description "a port", summary ""}.
  if (const Json* given = core::find_key(content, "source")) {
    auto description = core::string_at(*given, "description");
    if (!description) description = core::string_at(proposal, "description");
    source = {{"description", description.value_or("")}, {"summary", core::string_at(*given, "summary").value_or("")}};
  }
  return {{"source", std::move(source)}, {"target", core::copy_key(content, "target")}};
}

}  // namespace

std::string salvage_extraction_json(std::string_view text) {
  static const core::Regex trailing_comma = core::Regex::must_compile(R"(,\s*([}\]]))");
  static const core::Regex adjacent_objects = core::Regex::must_compile(R"(}\s*\{)");
  // Trailing commas go first, so {"a":1,} {"b":2} becomes {"a":1} {"b":2} and then
  // {"a":1},{"b":2}.
  const std::string without_trailing = trailing_comma.replace_all(
      text, [&](const core::RegexMatch& match) { return std::string(match.group(text, 1)); });
  return adjacent_objects.replace_all(without_trailing, "},{");
}

core::Result<Json> normalize_extraction_proposal(const Json& proposal, std::size_t position) {
  const auto canonical = core::string_at(proposal, "canonicalName");
  // Without a string canonicalName the name is positional and one-based: position 0 gives
  // "Proposal 1", which also appears in the missing-quote error below.
  const std::string name = canonical ? core::trimmed_text(*canonical) : "Proposal " + std::to_string(position + 1);
  const std::string quote = core::trimmed_string_at(proposal, "sourceQuote");
  if (quote.empty()) return core::fail("Proposal \"" + name + "\" missing sourceQuote.");
  const Json* content = core::find_key(proposal, "content");
  return Json{{"canonicalName", name},
              {"type", core::string_at(proposal, "type").value_or("other")},
              {"description", core::string_at(proposal, "description").value_or("")},
              {"aliases", core::copy_key_or(proposal, "aliases", Json::array())},
              {"constraints", core::copy_key_or(proposal, "constraints", Json::array())},
              {"relationship", core::string_at(proposal, "relationship").value_or("")},
              {"relationships", core::copy_key_or(proposal, "relationships", Json::array())},
              {"sourceQuote", quote},
              {"confidence", "inferred"},
              {"character", core::copy_key(proposal, "character")},
              {"naming", normalized_naming(proposal, name)},
              {"content", content ? normalized_content(*content, proposal) : Json(nullptr)}};
}

core::Result<std::vector<Json>> normalize_extraction_proposals(const Json& proposals) {
  std::vector<Json> normalized;
  // A non-array list is no error; it yields an empty list of proposals.
  if (!proposals.is_array()) return normalized;
  for (std::size_t position = 0; position < proposals.size(); ++position) {
    auto proposal = normalize_extraction_proposal(proposals[position], position);
    if (!proposal) return core::fail(proposal.error());
    normalized.push_back(std::move(*proposal));
  }
  return normalized;
}

}  // namespace talmosk::world_pass
