// The bible load nodes: load_style_bible and load_world_bible put the
// project's Style Bible and World Bible (with the characters and glossary
// terms the chapter names) into the state before the compile, skip a load
// whose document hash is unchanged, and cut the snapshots down in compact
// mode. Each may run on its own thread on its own copy of the state.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "core/result.hpp"
#include "production_graph/state/production_state.hpp"

namespace talmosk::production_graph {

struct ProjectDocumentWithHash {
  core::Json document;
  std::string hash;  // SHA-256 of the document's compact key text, lower-case hex
};

// The project's "style-bible.json" / "world-bible.json" through the project
// read cache (the file's default document when missing or blank) with its
// hash; the reader's error text unchanged.
core::Result<ProjectDocumentWithHash> read_style_bible_with_hash(std::string_view project_path);
core::Result<ProjectDocumentWithHash> read_world_bible_with_hash(std::string_view project_path);

// `settings.compactProductionCompile` of an act request when it is a string.
std::optional<std::string> read_compact_production_compile_setting(const core::Json& request);


struct HydratedProductionBibles {
  std::vector<core::Json> characters;
  std::vector<core::Json> glossary;
  std::vector<std::string> entry_ids;  // sorted, unique
};

HydratedProductionBibles hydrate_production_bibles(const core::Json& world_bible,
                                                   const std::vector<core::Json>& stored_characters,
                                                   const std::vector<core::Json>& stored_terms,
                                                   std::string_view match_text, ProductionTask task,
                                                   std::optional<std::uint32_t> probed_context_window_tokens,
                                                   const std::optional<std::string>& compact_setting);

// Installs load_style_bible and load_world_bible.
void install_bible_node_bodies();

}  // namespace talmosk::production_graph
