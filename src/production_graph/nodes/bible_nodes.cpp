/*
 * Loads the project's style and world bibles into the production loop state and picks the
 * characters and glossary terms named in the chapter's match text. Each load hashes the read
 * document and reuses the hydrated copy while the hash is unchanged and a copy is present. A
 * changed hash drops the compiled bundle and compiled memories so later nodes rebuild them. World
 * entries come from the world bible's entries once the project counts as migrated, otherwise from
 * characters.json and terms.json. Names match as lower-cased substrings of the match text. Compact
 * mode, set by the request or implied by a small probed context window, caps every list.
 */
#include "production_graph/nodes/bible_nodes.hpp"

#include <algorithm>

#include "core/hash.hpp"
#include "core/json_text.hpp"
#include "core/unicode.hpp"
#include "production_graph/nodes/act_nodes.hpp"
#include "production_graph/orchestrator/production_nodes.hpp"
#include "project_host/files/project_read_cache.hpp"
#include "project_read_tools/prompt_text.hpp"

namespace talmosk::production_graph {
namespace {

using core::Json;
using Milestone = ProductionTraceMilestoneStatus;

// These caps apply only in compact mode. Each style rule section keeps 4 items and gold samples
// keep 4, or 1 in a small window. The last three cap the hydrated lists.
constexpr std::size_t kCompactRuleItems = 4;
constexpr std::size_t kCompactGoldSamples = 4;
constexpr std::size_t kSmallWindowGoldSamples = 1;
constexpr std::size_t kCompactCharacters = 16;
constexpr std::size_t kCompactGlossaryTerms = 24;
constexpr std::size_t kCompactEntryIds = 32;

core::Result<ProjectDocumentWithHash> read_bible_with_hash(std::string_view project_path, std::string_view file) {
  auto document = project_host::read_project_json_file(project_path, file);
  if (!document) return core::fail(document.error());
  // The hash is taken over the document's compact JSON text, so it changes only when that text
  // changes.
  std::string hash = core::sha256_hex(core::json_value_to_compact_text(*document));
  return ProjectDocumentWithHash{.document = std::move(*document), .hash = std::move(hash)};
}

// A small window is a probed size of 1 to 8192 tokens inclusive. A probe of 0 or no probe is not
// small.
bool bible_small_window(std::optional<std::uint32_t> probe) { return probe && *probe >= 1 && *probe <= 8192; }

// "on" and "off" override the probe. Any other value, or no setting, falls back to the window
// size: for example, no setting with a probe of 4096 is compact, while a probe of 16000 is not.
bool bible_compact_mode(const std::optional<std::string>& setting, std::optional<std::uint32_t> probe) {
  if (setting == "on") return true;
  if (setting == "off") return false;
  return bible_small_window(probe);
}

void keep_first_items(Json& object, std::string_view key, std::size_t count) {
  const auto found = object.find(key);
  // Nothing happens when the key is missing, is not an array, or already has at most count items.
  if (found == object.end() || !found->is_array() || found->size() <= count) return;
  found->erase(found->begin() + static_cast<std::ptrdiff_t>(count), found->end());
}

void compact_style_bible(Json& style, std::optional<std::uint32_t> probe) {
  // A non-object style document is left untouched.
  if (!style.is_object()) return;
  for (std::string_view section : project_read_tools::kStyleRuleKeys) {
    keep_first_items(style, section, kCompactRuleItems);
  }
  keep_first_items(style, "goldSamples", bible_small_window(probe) ? kSmallWindowGoldSamples : kCompactGoldSamples);
  // Compact mode blanks the free-form notes entirely.
  style["freeformNotes"] = "";
}

const Json& production_request_of(const ProductionGraphState& state) {
  // A static empty object lets callers hold a reference even when there is no act request.
  static const Json kEmptyRequest = Json::object();
  return state.production_act_request ? state.production_act_request->request : kEmptyRequest;
}

std::vector<Json> json_list_or_empty(const Json& value) {
  return value.is_array() ? std::vector<Json>(value.begin(), value.end()) : std::vector<Json>{};
}

// The trimmed non-blank string items of an array member.
std::vector<std::string> bible_string_items(const Json* list) {
  std::vector<std::string> items;
  if (list == nullptr || !list->is_array()) return items;
  for (const Json& item : *list) {
    if (!item.is_string()) continue;
    const std::string_view trimmed = core::trim_white_space(item.get_ref<const std::string&>());
    if (!trimmed.empty()) items.emplace_back(trimmed);
  }
  return items;
}

// Matching is a substring search of the lower-cased trimmed name in the already lower-cased text;
// blank names never match. For example, "Mira" matches in "mira smiled."
bool bible_name_matches(std::string_view name, std::string_view lowered_match_text) {
  const std::string_view trimmed = core::trim_white_space(name);
  if (trimmed.empty()) return false;
  return lowered_match_text.find(core::to_lower_full(trimmed)) != std::string_view::npos;
}

bool is_must_keep_entry_type(std::string_view type) {
  return type == "power_system" || type == "location" || type == "artifact" || type == "faction";
}

void hydrate_from_world_entries(const Json& entries, std::string_view lowered, ProductionTask task,
                                HydratedProductionBibles& out) {
  for (const Json& entry : entries) {
    const Json* naming = core::find_key(entry, "naming");
    const std::vector<std::string> source_forms =
        bible_string_items(naming != nullptr ? core::find_key(*naming, "sourceForms") : nullptr);
    const std::vector<std::string> target_forms =
        bible_string_items(naming != nullptr ? core::find_key(*naming, "targetForms") : nullptr);
    const std::vector<std::string> aliases = bible_string_items(core::find_key(entry, "aliases"));
    const std::string canonical = core::string_at(entry, "canonicalName").value_or("");

    bool matched = bible_name_matches(canonical, lowered);
    // A revise matches target forms, because its match text is a draft, while a translate matches
    // source forms. The canonical name and aliases are checked in both cases.
    for (const auto* forms : {task == ProductionTask::revise ? &target_forms : &source_forms, &aliases}) {
      for (const std::string& name : *forms) matched = matched || bible_name_matches(name, lowered);
    }
    if (!matched) continue;

    const std::string id = core::string_at(entry, "id").value_or("");
    // Ids are deduplicated here in insertion order. An entry with a blank id is still added to the
    // characters or glossary list.
    if (!id.empty() && std::find(out.entry_ids.begin(), out.entry_ids.end(), id) == out.entry_ids.end()) {
      out.entry_ids.push_back(id);
    }
    if (core::string_at(entry, "type") == "character") {
      // The target forms fill both aliases and targetForms, and the entry's relationship becomes
      // the translation notes.
      out.characters.push_back(Json{{"id", id},
                                    {"name", canonical},
                                    {"aliases", target_forms},
                                    {"targetForms", target_forms},
                                    {"translationNotes", core::string_at(entry, "relationship").value_or("")}});
    } else if (!source_forms.empty() && !target_forms.empty()) {
      out.glossary.push_back(Json{{"id", id},
                                  {"sourceTerm", source_forms.front()},
                                  {"targetTerm", target_forms.front()},
                                  {"worldEntryName", canonical},
                                  {"mustKeep", is_must_keep_entry_type(core::string_at(entry, "type").value_or(""))}});
    }
  }
}

// The stored key of an older character or term: `primary` unless blank
// (trimmed for a character name), else `fallback` as stored.
std::string stored_match_key(const Json& object, const char* primary, const char* fallback, bool trim_primary) {
  const std::string first = core::string_at(object, primary).value_or("");
  const std::string_view candidate = trim_primary ? core::trim_white_space(first) : std::string_view(first);
  // A character name must be non-empty after trimming and is returned trimmed. A term only has to
  // be non-blank and is returned as stored.
  if (trim_primary ? !candidate.empty() : !core::is_blank(candidate)) return std::string(candidate);
  return core::string_at(object, fallback).value_or("");
}

void hydrate_from_stored(const std::vector<Json>& stored, std::vector<Json>& target, std::string_view lowered,
                         const char* primary, const char* fallback, bool trim_primary,
                         std::vector<std::string>& ids) {
  for (const Json& object : stored) {
    const std::string key = stored_match_key(object, primary, fallback, trim_primary);
    // Objects whose key is blank or absent from the text are skipped. Matching objects are copied
    // whole, and their ids may repeat until the final dedupe.
    if (core::is_blank(key) || lowered.find(core::to_lower_full(key)) == std::string_view::npos) continue;
    target.push_back(object);
    if (const auto id = core::string_at(object, "id")) ids.push_back(*id);
  }
}

core::Result<void> run_load_style_bible_node(ProductionGraphState& state) {
  constexpr ProductionNodeId node = ProductionNodeId::load_style_bible;
  record_production_node_milestone(state, node, Milestone::started);
  const auto project_path = production_state_project_path(state);
  // With no project path the node completes without loading anything.
  if (!project_path) {
    record_production_node_milestone(state, node, Milestone::completed, "skipped-no-project");
    return {};
  }
  auto read = read_style_bible_with_hash(*project_path);
  // A read failure is returned as an error. It is the only way these bodies fail.
  if (!read) return core::fail(read.error());
  ProductionLoopMirrorState& loop = state.production_loop;
  // Reuse needs both an equal hash and a hydrated copy already present.
  if (loop.style_authority_hash == read->hash && loop.hydrated_style_bible) {
    record_production_node_milestone(state, node, Milestone::completed, "reused-style-hash");
    return {};
  }
  const auto probe = loop.probed_context_window_tokens;
  if (bible_compact_mode(read_compact_production_compile_setting(production_request_of(state)), probe)) {
    // The stored copy is the compacted one, while the hash still comes from the full document.
    compact_style_bible(read->document, probe);
  }
  // It counts as a reload only when an earlier hash exists and differs. A first load keeps the
  // compiled bundle.
  const bool reload = loop.style_authority_hash && *loop.style_authority_hash != read->hash;
  loop.hydrated_style_bible = std::move(read->document);
  loop.style_authority_hash = std::move(read->hash);
  if (reload) {
    loop.production_compile.reset();
    loop.compiled_memories.reset();
  }
  record_production_node_milestone(state, node, Milestone::completed,
                                   reload ? "reloaded-style-query" : "loaded-style-query");
  return {};
}

core::Result<void> run_load_world_bible_node(ProductionGraphState& state) {
  constexpr ProductionNodeId node = ProductionNodeId::load_world_bible;
  record_production_node_milestone(state, node, Milestone::started);
  const auto project_path = production_state_project_path(state);
  if (!project_path) {
    record_production_node_milestone(state, node, Milestone::completed, "skipped-no-project");
    return {};
  }
  auto read = read_world_bible_with_hash(*project_path);
  if (!read) return core::fail(read.error());
  ProductionLoopMirrorState& loop = state.production_loop;
  if (loop.world_bible_hash == read->hash && loop.hydrated_world_bible) {
    record_production_node_milestone(state, node, Milestone::completed, "reused-world-hash");
    return {};
  }
  // characters.json and terms.json are read only when the world bible is not reused.
  auto characters = project_host::read_project_json_file(*project_path, "characters.json");
  if (!characters) return core::fail(characters.error());
  auto terms = project_host::read_project_json_file(*project_path, "terms.json");
  if (!terms) return core::fail(terms.error());

  const Json& request = production_request_of(state);
  HydratedProductionBibles hydrated = hydrate_production_bibles(
      read->document, json_list_or_empty(*characters), json_list_or_empty(*terms),
      entity_match_text_of_request(request, state.task == ProductionTask::revise), state.task, loop.probed_context_window_tokens,
      read_compact_production_compile_setting(request));

  const bool reload = loop.world_bible_hash && *loop.world_bible_hash != read->hash;
  // The detail reads, for example, "loaded-world-query chars=3 terms=5".
  const std::string detail = std::string(reload ? "reloaded" : "loaded") + "-world-query chars=" +
                             std::to_string(hydrated.characters.size()) +
                             " terms=" + std::to_string(hydrated.glossary.size());
  loop.hydrated_world_bible = std::move(read->document);
  loop.hydrated_characters = std::move(hydrated.characters);
  loop.hydrated_glossary = std::move(hydrated.glossary);
  loop.compiled_world_entry_ids = std::move(hydrated.entry_ids);
  loop.world_bible_hash = std::move(read->hash);
  if (reload) {
    loop.production_compile.reset();
    loop.compiled_memories.reset();
  }
  record_production_node_milestone(state, node, Milestone::completed, detail);
  return {};
}

}  // namespace

core::Result<ProjectDocumentWithHash> read_style_bible_with_hash(std::string_view project_path) {
  return read_bible_with_hash(project_path, "style-bible.json");
}

core::Result<ProjectDocumentWithHash> read_world_bible_with_hash(std::string_view project_path) {
  return read_bible_with_hash(project_path, "world-bible.json");
}

std::optional<std::string> read_compact_production_compile_setting(const Json& request) {
  const Json* settings = core::find_key(request, "settings");
  // A missing settings object gives none.
  return settings != nullptr ? core::string_at(*settings, "compactProductionCompile") : std::nullopt;
}

HydratedProductionBibles hydrate_production_bibles(const Json& world_bible, const std::vector<Json>& stored_characters,
                                                   const std::vector<Json>& stored_terms, std::string_view match_text,
                                                   ProductionTask task,
                                                   std::optional<std::uint32_t> probed_context_window_tokens,
                                                   const std::optional<std::string>& compact_setting) {
  HydratedProductionBibles out;
  const Json* entries = core::find_key(world_bible, "entries");
  const bool has_entries = entries != nullptr && entries->is_array() && !entries->empty();
  const auto marker = core::string_at(world_bible, "worldEntitiesMigratedAt");
  // The project counts as migrated when the marker is non-blank, or when both stored lists are
  // empty and the bible has entries. For example, empty characters and terms files with 5 entries
  // count as migrated.
  const bool migrated =
      (marker && !core::is_blank(*marker)) || (stored_characters.empty() && stored_terms.empty() && has_entries);
  const std::string lowered = core::to_lower_full(match_text);
  if (migrated) {
    if (entries != nullptr && entries->is_array()) hydrate_from_world_entries(*entries, lowered, task, out);
  } else {
    hydrate_from_stored(stored_characters, out.characters, lowered, "name", "original", true, out.entry_ids);
    const bool revise = task == ProductionTask::revise;
    hydrate_from_stored(stored_terms, out.glossary, lowered, revise ? "targetTerm" : "sourceTerm",
                        revise ? "translated" : "original", false, out.entry_ids);
  }
  // The caps keep the earliest matches in entry or file order.
  if (bible_compact_mode(compact_setting, probed_context_window_tokens)) {
    if (out.characters.size() > kCompactCharacters) out.characters.resize(kCompactCharacters);
    if (out.glossary.size() > kCompactGlossaryTerms) out.glossary.resize(kCompactGlossaryTerms);
    if (out.entry_ids.size() > kCompactEntryIds) out.entry_ids.resize(kCompactEntryIds);
  }
  // Sorting and dedupe happen after the cap, so duplicate ids count toward the 32-id limit before
  // they are removed.
  std::sort(out.entry_ids.begin(), out.entry_ids.end());
  out.entry_ids.erase(std::unique(out.entry_ids.begin(), out.entry_ids.end()), out.entry_ids.end());
  return out;
}

// Both bodies pass the load's error result straight through to the caller.
void install_bible_node_bodies() {
  set_production_node_body(ProductionNodeId::load_style_bible, [](db::AppDb&, ProductionGraphState& state,
                                                                  const Json&) { return run_load_style_bible_node(state); });
  set_production_node_body(ProductionNodeId::load_world_bible, [](db::AppDb&, ProductionGraphState& state,
                                                                  const Json&) { return run_load_world_bible_node(state); });
}

}  // namespace talmosk::production_graph
