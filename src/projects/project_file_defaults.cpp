#include "projects/project_file_defaults.hpp"

#include <array>

#include "core/unicode.hpp"
#include "project_host/guard/path_guard.hpp"
#include "project_host/files/project_read_cache.hpp"

namespace talmosk::projects {
namespace {

using core::Json;

constexpr std::string_view kWorldBibleTemplate = R"json({
  "promptMemory": "## World bible workspace\n\nUse **World** module entries for canon entities. Link **Glossary** terms to world entries after accept.\n\n### Maps and geography\n- Continents, regions, travel times, borders.\n\n### Locations\n- Cities, sites, dungeons, planes — one entry per important place.\n\n### Factions and institutions\n- Clans, sects, armies, governments.\n\n### Power system\n- Ranks, costs, limits, exceptions — attach constraints to entries.\n\n### Races, culture, religion\n- Peoples, doctrines, taboos.\n\n### Timeline and history\n- Eras, wars, treaties (use timeline/history entry types).\n\n### Artifacts and technology\n- Named items, relics, devices.\n\n### Naming (translation)\n- Attach sourceForms / targetForms on each entry; mark strict when translation checks must block misses.\n\n---\nExtract proposals from chapters before translate when lore is dense. Accept only with source quote + chapter ref.",
  "entries": [],
  "changeRecords": []
})json";

constexpr std::string_view kStyleBibleTemplate = R"json({
  "project": "",
  "genreReaderExperience": "",
  "toneRegister": "",
  "narrationRules": [],
  "dialogueRules": [],
  "internalMonologueRules": [],
  "actionTechnicalSystemTextRules": [],
  "namesTermsHonorificsPronouns": [],
  "goldSamples": [],
  "doNotRules": [
    "Do not summarize, skip paragraphs, or add translator notes in output.",
    "Do not let style override source meaning, strict terms, or confirmed world facts.",
    "Do not echo long spans of English source in Burmese output."
  ],
  "freeformNotes": "",
  "importedLegacyCustomStyle": ""
})json";

constexpr std::array<std::string_view, 5> kDefaultListDocuments{
    "terms.json", "chapters.json", "summaries.json", "characters.json", "decision-ledger.json"};

}  // namespace

Json world_bible_workspace_template() { return Json::parse(kWorldBibleTemplate); }

Json style_bible_template() { return Json::parse(kStyleBibleTemplate); }

Json project_file_default_document(std::string_view file_name) {
  for (std::string_view list_document : kDefaultListDocuments) {
    if (file_name == list_document) return Json::array();
  }
  if (file_name == "world-bible.json") return world_bible_workspace_template();
  if (file_name == "style-bible.json") return style_bible_template();
  return Json::object();
}

Json read_project_file_or_default(std::string_view project_path, std::string_view file_name) {
  auto text = project_host::resolve_project_path_text(project_path, file_name);
  if (!text || core::is_blank(*text)) return project_file_default_document(file_name);
  auto parsed = project_host::parse_project_json_text(*text);
  if (!parsed) return project_file_default_document(file_name);
  return std::move(*parsed);
}

}  // namespace talmosk::projects
