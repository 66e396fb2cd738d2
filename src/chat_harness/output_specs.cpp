/*
 * Parses `consult_output_specs.json` on first use into a table from template id to manifest, and
 * stops the process on a missing or mistyped member. `find_consult_output_spec` looks up the exact
 * id. `resolve_skill_output_spec` prefers the turn plan's own `skill_output` and falls back to the
 * table with the trimmed id. The table is built inside a function-local static and is not changed
 * afterwards.
 */
#include "chat_harness/output_specs.hpp"

#include <string>
#include <unordered_map>

#include "chat_harness/data.hpp"
#include "core/unicode.hpp"

namespace talmosk::chat_harness {
namespace {

using core::Json;
using SpecTable = std::unordered_map<std::string, ConsultOutputSpecManifest>;

constexpr std::string_view kManifestName = "consult output specs manifest";

[[noreturn]] void stop_reading_output_specs(const std::string& error) { stop_on_bad_data(kManifestName, error); }

const Json& required_member(const Json& object, std::string_view key) {
  return required_data_member(object, key, kManifestName);
}

// Both members are required, and every kind must be a string. This is stricter than
// `resolve_skill_output_spec`, which skips non-string kinds.
ConsultOutputSpecManifest read_spec(const Json& spec) {
  const Json& strict = required_member(spec, "strictProposalJson");
  const Json& kinds = required_member(spec, "expectedProposalKinds");
  if (!strict.is_boolean()) stop_reading_output_specs("invalid type: " + std::string(strict.type_name()) + ", expected a boolean");
  if (!kinds.is_array()) stop_reading_output_specs("invalid type: " + std::string(kinds.type_name()) + ", expected a sequence");
  ConsultOutputSpecManifest manifest;
  manifest.strict_proposal_json = strict.get<bool>();
  for (const Json& kind : kinds) {
    if (!kind.is_string()) stop_reading_output_specs("invalid type: " + std::string(kind.type_name()) + ", expected a string");
    manifest.expected_proposal_kinds.push_back(kind.get<std::string>());
  }
  return manifest;
}

SpecTable load_specs() {
  auto document = core::parse_json(chat_harness_data_file("consult_output_specs.json"));
  if (!document) stop_reading_output_specs(document.error());
  const Json& specs = required_member(*document, "specs");
  if (!specs.is_object()) stop_reading_output_specs("invalid type: " + std::string(specs.type_name()) + ", expected a map");
  SpecTable table;
  // Each member of `specs` is keyed by its template id. One defective spec stops the whole load.
  for (const auto& [template_id, spec] : specs.items()) table.emplace(template_id, read_spec(spec));
  return table;
}

const SpecTable& specs() {
  static const SpecTable table = load_specs();
  return table;
}

}  // namespace

ConsultOutputSpecManifest find_consult_output_spec(std::string_view template_id) {
  const auto found = specs().find(std::string(template_id));
  // An id the document does not list gives the default spec, which cannot be told apart from a
  // listed spec that is empty and not strict.
  return found != specs().end() ? found->second : ConsultOutputSpecManifest{};
}

// Example: a `skill_output` of {"strictProposalJson": false, "expectedProposalKinds": [1]} yields
// an empty spec of its own, so the lookup falls through to the template id, and " abc " is looked
// up as "abc".
std::optional<ConsultOutputSpecManifest> resolve_skill_output_spec(const std::optional<std::string>& template_id,
                                                                   const Json* skill_output) {
  if (skill_output != nullptr) {
    ConsultOutputSpecManifest own;
    own.strict_proposal_json = core::bool_at(*skill_output, "strictProposalJson").value_or(false);
    if (const Json* kinds = core::find_key(*skill_output, "expectedProposalKinds"); kinds != nullptr && kinds->is_array()) {
      for (const Json& kind : *kinds) {
        if (kind.is_string()) own.expected_proposal_kinds.push_back(kind.get<std::string>());
      }
    }
    // An own spec that is neither strict nor names a kind counts as absent.
    if (own.strict_proposal_json || !own.expected_proposal_kinds.empty()) return own;
  }
  if (template_id) {
    const std::string_view trimmed = core::trim_white_space(*template_id);
    // Once a non-blank id is given, the result is always a spec, possibly the empty one, and never
    // none.
    if (!trimmed.empty()) return find_consult_output_spec(trimmed);
  }
  return std::nullopt;
}

}  // namespace talmosk::chat_harness
