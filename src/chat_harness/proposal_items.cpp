/*
 * Reads single JSON items from a reply as Style Bible, metadata or World Bible proposals. The
 * style and metadata readers share a kind gate, a field scope that is the item's patch object when
 * it has one, and a rationale lookup that tries the item first. The world reader picks one of
 * world_patch, entry, entries, patch or the bare item. Every world entry is normalised through
 * build_world_proposal before world_proposal_to_json.
 */
#include "chat_harness/proposal_items.hpp"

#include <array>

#include "core/unicode.hpp"
#include "proposals/metadata_proposal_patch.hpp"
#include "proposals/style_proposal_patch.hpp"

namespace talmosk::chat_harness {
namespace {

using core::Json;

// Keys of a bare world item that describe the proposal, not the entry.
constexpr std::array<std::string_view, 7> kProposalOnlyKeys{"kind",    "rationale", "sourceQuote", "proposals",
                                                            "entries", "entry",     "patch"};

// Arrays nested deeper than the JSON reader accepts are not searched.
constexpr int kMaxSearchDepth = 512;

// An item passes when it has no `kind` or its `kind` is `expected`.
bool passes_kind_gate(const Json& item, std::string_view expected) {
  // A non-object never passes, and a kind that is present but not a string fails, so {"kind": 1}
  // is rejected by both readers.
  if (!item.is_object()) return false;
  const Json* kind = core::find_key(item, "kind");
  return kind == nullptr || (kind->is_string() && kind->get_ref<const std::string&>() == expected);
}

// Fields are read from patch when it is an object, else from the item itself; a non-object patch
// is ignored.
const Json& patch_scope(const Json& item) {
  const Json* patch = core::find_key(item, "patch");
  return patch != nullptr && patch->is_object() ? *patch : item;
}

std::string rationale_of(const Json& item, const Json& scope) {
  if (auto own = core::string_at(item, "rationale")) return *own;
  return core::string_at(scope, "rationale").value_or("");
}

// The first key present in this order decides, so an item-level applyMode beats the patch's and
// both beat rewrite. A present value that is neither "append", "replace" nor a boolean ends the
// search with no mode: applyMode "merge" with rewrite true gives none, while rewrite true alone
// gives "replace".
std::optional<std::string> apply_mode_of(const Json& item, const Json& scope) {
  const std::array<std::pair<const Json*, std::string_view>, 4> sources{
      {{&item, "applyMode"}, {&scope, "applyMode"}, {&item, "rewrite"}, {&scope, "rewrite"}}};
  for (const auto& [object, key] : sources) {
    const Json* value = core::find_key(*object, key);
    if (value == nullptr) continue;
    if (value->is_string() && (*value == "append" || *value == "replace")) return value->get<std::string>();
    if (value->is_boolean()) return value->get<bool>() ? "replace" : "append";
    return std::nullopt;
  }
  return std::nullopt;
}

std::string canonical_name_of(const Json& entry) {
  // A present canonicalName wins even when it is not a string, so {"canonicalName": 5, "name":
  // "Ash"} has an empty canonical name.
  const Json* name = entry.contains("canonicalName") ? core::find_key(entry, "canonicalName") : core::find_key(entry, "name");
  if (name == nullptr || !name->is_string()) return {};
  return std::string(core::trim_white_space(name->get_ref<const std::string&>()));
}

std::string patch_target_of(const Json& item) {
  // In the same way, a present targetEntryId is used even when it is empty, with no fallback to
  // entryId.
  const std::string_view key = item.contains("targetEntryId") ? "targetEntryId" : "entryId";
  return std::string(core::trim_white_space(core::string_at(item, key).value_or("")));
}

void add_entry_proposals(const Json& source, const std::optional<std::string>& rationale,
                         const std::optional<std::string>& quote, std::vector<Json>& proposals) {
  // Each accepted object becomes a normalised world proposal with the shared rationale and quote
  // and no target id; non-object array elements are skipped.
  auto add = [&](const Json& entry) {
    proposals.push_back(world_proposal_to_json(build_world_proposal(entry, rationale, quote, std::nullopt)));
  };
  if (source.is_object()) {
    add(source);
  } else if (source.is_array()) {
    for (const Json& element : source) {
      if (element.is_object()) add(element);
    }
  }
}

bool is_promotable(const Json& value, int depth) {
  if (depth > kMaxSearchDepth) return false;
  if (value.is_array()) {
    for (const Json& element : value) {
      if (is_promotable(element, depth + 1)) return true;
    }
    return false;
  }
  if (!value.is_object()) return false;
  // A world_patch counts as soon as its target id is non-empty, whatever its entry or patch holds.
  if (core::string_at(value, "kind") == "world_patch") return !patch_target_of(value).empty();
  return read_style_proposal(value).has_value() || !read_world_proposals(value).empty() ||
         read_metadata_proposal(value).has_value();
}

}  // namespace

Json world_proposal_to_json(const CapturedWorldProposal& proposal) {
  Json object{{"entry", proposal.entry}};
  if (proposal.rationale) object["rationale"] = *proposal.rationale;
  if (proposal.source_quote) object["sourceQuote"] = *proposal.source_quote;
  if (proposal.target_entry_id) object["targetEntryId"] = *proposal.target_entry_id;
  return object;
}

std::optional<Json> read_style_proposal(const Json& item) {
  if (!passes_kind_gate(item, "style")) return std::nullopt;
  const Json& scope = patch_scope(item);
  const std::optional<std::string> name = core::string_at(scope, "field");
  const std::optional<std::string> field = name ? proposals::resolve_style_bible_field(*name) : std::nullopt;
  if (!field) return std::nullopt;
  std::string suggested = core::string_at(scope, "suggestedText").value_or("");
  // A blank suggestion rejects the style proposal, whereas the metadata reader keeps a missing or
  // empty suggestion as "".
  if (core::is_blank(suggested)) return std::nullopt;
  Json proposal{{"field", *field}, {"suggestedText", std::move(suggested)}, {"rationale", rationale_of(item, scope)}};
  if (auto mode = apply_mode_of(item, scope)) proposal["applyMode"] = *mode;
  return proposal;
}

std::optional<Json> read_metadata_proposal(const Json& item) {
  if (!passes_kind_gate(item, "metadata")) return std::nullopt;
  const Json& scope = patch_scope(item);
  auto field = proposals::normalize_metadata_proposal_field(core::string_at(scope, "field").value_or(""));
  if (!field) return std::nullopt;
  Json proposal{{"field", *field},
                {"suggestedText", core::string_at(scope, "suggestedText").value_or("")},
                {"rationale", rationale_of(item, scope)}};
  // The item's evidenceQuote wins over the patch's, and the key is added only when one of them is
  // a string.
  auto quote = core::string_at(item, "evidenceQuote");
  if (!quote) quote = core::string_at(scope, "evidenceQuote");
  if (quote) proposal["evidenceQuote"] = *quote;
  return proposal;
}

std::vector<Json> read_world_proposals(const Json& item) {
  std::vector<Json> proposals;
  if (!item.is_object()) return proposals;
  const std::optional<std::string> rationale = core::string_at(item, "rationale");
  const std::optional<std::string> quote = core::string_at(item, "sourceQuote");
  // Handled apart and returned at once: the entry object is preferred, then the patch object, then
  // an empty object, and its id is overwritten with the target. {"kind":"world_patch","entryId":"
  // e1 ","patch":{"id":"x"}} yields an entry with id "e1".
  if (core::string_at(item, "kind") == "world_patch") {
    const std::string target = patch_target_of(item);
    if (target.empty()) return proposals;
    const Json* entry = core::find_key(item, "entry");
    const Json* patch = core::find_key(item, "patch");
    Json patched = entry != nullptr && entry->is_object() ? *entry
                   : patch != nullptr && patch->is_object() ? *patch
                                                              : Json::object();
    patched["id"] = target;
    proposals.push_back(world_proposal_to_json(build_world_proposal(patched, rationale, quote, target)));
    return proposals;
  }
  // Any other present kind, including a non-string one, yields no world proposals.
  if (const Json* kind = core::find_key(item, "kind"); kind != nullptr && !(kind->is_string() && *kind == "world")) {
    return proposals;
  }
  // A present entry key ends the choice whatever its type, so an entry that is neither an object
  // nor an array yields nothing even when entries is set.
  if (const Json* entry = core::find_key(item, "entry")) {
    add_entry_proposals(*entry, rationale, quote, proposals);
  } else if (const Json* entries = core::find_key(item, "entries"); entries != nullptr && entries->is_array()) {
    add_entry_proposals(*entries, rationale, quote, proposals);
  } else if (const Json* patch = core::find_key(item, "patch"); patch != nullptr && has_name_and_type(*patch)) {
    add_entry_proposals(*patch, rationale, quote, proposals);
  } else if (has_name_and_type(item)) {
    // Rationale and quote were read before the proposal-only keys are erased, so they still reach
    // the proposal while the entry itself loses them.
    Json bare = item;
    for (std::string_view key : kProposalOnlyKeys) bare.erase(std::string(key));
    add_entry_proposals(bare, rationale, quote, proposals);
  }
  return proposals;
}

bool has_promotable_proposal(const Json& value) { return is_promotable(value, 0); }

bool has_name_and_type(const Json& entry) {
  return entry.is_object() && !canonical_name_of(entry).empty() && !core::is_blank(core::string_at(entry, "type").value_or(""));
}

Json normalize_world_proposal_entry(const Json& entry) {
  Json normalized = entry.is_object() ? entry : Json::object();
  const std::string canonical = canonical_name_of(normalized);
  const Json* own_naming = core::find_key(normalized, "naming");
  Json naming = own_naming != nullptr && own_naming->is_object() ? *own_naming : Json::object();
  Json forms = Json::array();
  if (const Json* own_forms = core::find_key(naming, "sourceForms"); own_forms != nullptr && own_forms->is_array()) {
    for (const Json& form : *own_forms) {
      if (form.is_string()) forms.push_back(form);
    }
  }
  // When there is no string source form, the canonical name becomes the only one; with an empty
  // canonical name, sourceForms stays an empty array and canonicalName is set to "".
  if (forms.empty() && !canonical.empty()) forms.push_back(canonical);
  naming["sourceForms"] = std::move(forms);
  normalized["naming"] = std::move(naming);
  normalized["canonicalName"] = canonical;
  return normalized;
}

CapturedWorldProposal build_world_proposal(const Json& entry, std::optional<std::string> rationale,
                                           std::optional<std::string> source_quote,
                                           std::optional<std::string> target_entry_id) {
  return CapturedWorldProposal{normalize_world_proposal_entry(entry), std::move(rationale), std::move(source_quote),
                               std::move(target_entry_id)};
}

}  // namespace talmosk::chat_harness
