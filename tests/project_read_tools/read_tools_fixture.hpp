// Small builders shared by the read tool tests: a batch input over a scope
// document, calls, and a scope with a few chapters in several scripts.
#pragma once

#include <string>

#include "core/json.hpp"
#include "core/uuid.hpp"
#include "project_read_tools/batch_input.hpp"

namespace talmosk::project_read_tools::testing {

using core::Json;

// A project path no other test shares (the section cache is process-wide).
inline std::string fresh_project_path() { return "/tmp/read-tools-test/" + core::new_uuid_v4(); }

inline ReadToolsBatchInput input_over(Json scope, Json extra = Json::object()) {
  extra["scope"] = std::move(scope);
  auto parsed = parse_read_tools_batch_input(extra);
  return parsed ? *parsed : ReadToolsBatchInput{};
}

inline Json manifest_call(std::string tool, Json args = Json::object()) {
  return Json{{"tool", std::move(tool)}, {"args", std::move(args)}};
}

inline Json agent_call(std::string name, Json args = Json::object()) {
  return Json{{"name", std::move(name)}, {"args", std::move(args)}};
}

inline Json chapter(std::string id, std::string title, std::string original, std::string translated) {
  return Json{{"id", std::move(id)}, {"title", std::move(title)}, {"original", std::move(original)},
              {"translated", std::move(translated)}};
}

// Three chapters (German, Burmese, Thai sources), a glossary, characters,
// a World Bible and summaries.
inline Json sample_scope(std::string project_path = fresh_project_path()) {
  return Json{
      {"projectPath", std::move(project_path)},
      {"projectId", "p-1"},
      {"projectType", "translation"},
      {"metadata", {{"name", "Harbour"}, {"language_from", "de"}, {"language_to", "en"}, {"genre", "Mystery"}}},
      {"styleBible", {{"toneRegister", " Gentle, intimate "}, {"doNotRules", {"  No notes  ", 3, ""}}}},
      {"worldBible",
       {{"promptMemory", " Lore memory "},
        {"entries",
         {{{"id", "w-1"}, {"type", "character"}, {"canonicalName", "Mara"}, {"description", "A queen of the harbour"}},
          {{"id", "w-2"}, {"type", "location"}, {"canonicalName", "Harbour"}, {"relationship", "home"}}}}}},
      {"chapters",
       {chapter("ch-1", "Night Watch", "Es regnete über dem Hafen.", "It rained over the harbour."),
        chapter("ch-2", "မြို့", "မောင်မောင်သည် ဈေးသို့ သွားသည်။", ""),
        chapter("ch-3", "ทะเล", "", "")}},
      {"terms",
       {{{"id", "t-1"}, {"original", "Hafen"}, {"translated", "harbour"}},
        {{"id", "t-2"}, {"original", "Schwert"}, {"translated", "sword"}, {"strict", true}}}},
      {"characters", {{{"original", "Mara"}, {"translated", "Mára"}, {"notes", " sister of Jon "}}}},
      {"summaries", {{{"chapterId", "ch-1"}, {"shortSummary", "Rain at the harbour."}}}},
      {"outline", {{"chapters", Json::array()}}},
      {"revisionMemory", ""},
      {"decisionLedger", Json::array()},
  };
}

}  // namespace talmosk::project_read_tools::testing
