// Every prompt a project sends to a model, read as the model reads it: a
// German project's prompts name German, never Burmese, and carry no template
// text; a Burmese project keeps its Burmese rules. The project's files are
// the ones a new project was given before the default rules named the
// project's languages, with the custom-style template and a genre workspace
// scaffold left unedited.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "consult_compile/session_input.hpp"
#include "core/text_join.hpp"
#include "production_graph/nodes/retrieve_context_node.hpp"
#include "production_preview/preview_compile.hpp"
#include "project_host/files/project_read_cache.hpp"
#include "project_read_tools/prompt_text.hpp"
#include "project_read_tools/read_tool_tables.hpp"
#include "project_read_tools/scope.hpp"
#include "project_read_tools/scope_agent_tools.hpp"
#include "projects/project_creation.hpp"
#include "support/temp_dir.hpp"
#include "world_pass/extraction_prompt.hpp"
#include "world_pass/fill_prompt.hpp"
#include "world_pass/locale.hpp"

namespace talmosk::project_read_tools {
namespace project_language_prompts_test {

using core::Json;
using talmosk::testing::TempDir;
using talmosk::testing::write_file;

constexpr const char* kCustomStyle =
    "Project:\n<Novel title / arc name>\n\nGenre / Reader Experience:\n- The Burmese should read like <clear target "
    "prose feel>, not like a word-for-word translation.\n\nNarration:\n- Describe how narration should sound.\n- Use "
    "natural Burmese sentence order; drop repeated subjects when context is clear.\n\nGold Samples:\n- Narration: "
    "<one short Burmese sample line>";

constexpr const char* kFantasyWorkspace =
    "## World bible workspace \u2014 Fantasy (high / epic)\n\nUse **World** module entries for canon entities. Link "
    "**Glossary** terms to world entries after accept.\n\n### Locations\n- [Edit] Cities, dungeons, planes, sacred "
    "sites \u2014 one entry per important place.\n\n### Power system\n- [Edit] Ranks, costs, limits, cultivation "
    "stages \u2014 attach constraints to entries.\n\n---\nExtract proposals from chapters before translate when lore "
    "is dense. Accept only with source quote + chapter ref.";

// The Style Bible of an existing project: the stored default rules, a
// placeholder tone, the custom-style template as notes, a placeholder gold
// sample, and one rule the writer wrote.
Json stored_style_bible() {
  Json bible = default_style_bible_template();
  bible["project"] = "The Tide";
  bible["toneRegister"] = "<Overall tone: warm, sharp, dignified>";
  bible["freeformNotes"] = kCustomStyle;
  bible["narrationRules"] = Json::array({"Keep the harbour smell in every scene."});
  bible["goldSamples"] = Json::array({{{"label", "Narration"}, {"text", "<one short Burmese sample line>"}}});
  return bible;
}

Json world_bible(const char* memory) {
  return {{"promptMemory", memory},
          {"entries", Json::array({{{"id", "vel"}, {"type", "location"}, {"canonicalName", "Vel"}}})},
          {"changeRecords", Json::array()}};
}

// A project folder from English to `target`.
void write_project(const TempDir& project, const char* target, const char* memory) {
  write_file(project / "project.json", Json{{"name", "The Tide"},
                                            {"language_from", "English"},
                                            {"language_to", target},
                                            {"projectType", "translation"}}
                                           .dump());
  write_file(project / "style-bible.json", stored_style_bible().dump());
  write_file(project / "world-bible.json", world_bible(memory).dump());
  write_file(project / "settings.json", Json{{"style", "custom"}, {"customStyle", kCustomStyle}}.dump());
  write_file(project / "chapters.json",
             R"([{"id":"c1","title":"Vel","original":"The ferry reached Vel.","translated":"Die Fähre erreichte Vel."}])");
  project_host::invalidate_project_read_cache(project.path().string());
}

std::string prompt_text_of(const Json& prompt) {
  return prompt["systemPrompt"].get<std::string>() + "\n" + prompt["userPrompt"].get<std::string>();
}

Json production_request(const char* target, const char* memory) {
  return {{"languageFrom", "English"},
          {"languageTo", target},
          {"style", "custom"},
          {"customStyle", kCustomStyle},
          {"styleBible", stored_style_bible()},
          {"worldBible", world_bible(memory)},
          {"chapterNumber", 1},
          {"sourceText", "The ferry reached Vel."},
          {"draftText", "Die Fähre erreichte Vel."}};
}

// The chat's model-facing text: the compiled turn's messages and preflight
// blocks (project setup reads both bibles), and what the read tools answer.
std::string chat_text(const TempDir& project) {
  consult_compile::ConsultSessionStartInput input;
  input.project_id = "p-1";
  input.project_path = project.path().string();
  input.thread_id = "t-1";
  input.user_message = "Set up this project.";
  input.consult_template_id = "project-setup-proposals";
  const auto compiled = consult_compile::compile_consult_turn(input, "run-1");
  EXPECT_TRUE(compiled) << compiled.error();
  if (!compiled) return {};
  std::vector<std::string> parts;
  for (const Json& message : (*compiled)["messages"]) parts.push_back(message["content"].get<std::string>());
  for (const Json& block : (*compiled)["turnPlan"]["preflightCompileBlocks"]) parts.push_back(block.get<std::string>());
  const Json scope = load_project_read_scope(project.path().string(), "p-1").document;
  for (const char* section : {"doNotRules", "freeformNotes", "toneRegister", "goldSamples"}) {
    parts.push_back(read_style_section_text(scope, section).value_or(""));
  }
  parts.push_back(render_style_bible_sections(scope["styleBible"], scope_languages(scope)));
  parts.push_back(render_world_prompt_memory(scope["worldBible"]));
  return core::join_texts(parts, "\n");
}

std::string world_extraction_text(const TempDir& project, const char* memory) {
  const Json request = {{"projectPath", project.path().string()},
                        {"worldBible", world_bible(memory)},
                        {"chapterId", "c1"},
                        {"sourceText", "The ferry reached Vel."}};
  const world_pass::ExtractionPromptTexts prompt = world_pass::build_world_extraction_prompt(
      request, world_pass::resolve_world_locale(request), world_pass::build_extraction_style_guidance(request));
  return prompt.system_prompt + "\n" + prompt.user_prompt;
}

std::string world_fill_text(const TempDir& project, const char* memory) {
  const Json request = {
      {"projectPath", project.path().string()},
      {"state", {{"attempt", 0}, {"entry", world_bible(memory)["entries"][0]}}},
      {"worldEntries", world_bible(memory)["entries"]},
      {"chapters", Json::parse(R"([{"id":"c1","title":"Vel","original":"The ferry reached Vel.","translated":""}])")}};
  const auto prompt = world_pass::build_fill_pass_prompt(request);
  EXPECT_TRUE(prompt) << prompt.error();
  return prompt ? prompt_text_of((*prompt)["prompt"]) : std::string();
}

struct SentPrompt {
  std::string kind;
  std::string text;
};

std::vector<SentPrompt> sent_prompts(const char* target, const char* memory) {
  TempDir project;
  write_project(project, target, memory);
  const Json request = production_request(target, memory);
  const auto retrieved = production_graph::execute_retrieval_tool(project.path().string(), "attach_style_bible", {});
  return {
      {"translate", prompt_text_of(production_preview::compile_translate_preview(request)["prompt"])},
      {"revise", prompt_text_of(production_preview::compile_revision_preview(request)["prompt"])},
      {"production retrieval", retrieved.value_or(retrieved.error())},
      {"chat", chat_text(project)},
      {"world extraction", world_extraction_text(project, memory)},
      {"world fill", world_fill_text(project, memory)},
  };
}

// What no prompt may carry: the fixture's "<…>" placeholders, or a line of
// the custom-style template or the workspace scaffolds. (The prompts' own
// formats, such as "<existing-entry-id>", are no template text.)
void expect_no_template_text(const SentPrompt& sent) {
  for (const char* scaffold : {"<Novel title", "<clear target prose feel>", "<Overall tone", "sample line>", "dungeons",
                               "Power system", "[Edit]", "World bible workspace", "Maps and geography", "Describe how",
                               "sentence order"}) {
    EXPECT_EQ(sent.text.find(scaffold), std::string::npos) << sent.kind << " carries \"" << scaffold << "\"";
  }
}

TEST(ProjectLanguagePrompts, AGermanProjectNamesGermanAndSendsNoTemplateText) {
  const std::string default_workspace = core::string_at(default_world_bible_template(), "promptMemory").value_or("");
  for (const char* memory : {kFantasyWorkspace, default_workspace.c_str()}) {
    for (const SentPrompt& sent : sent_prompts("German", memory)) {
      for (const char* name : {"Burmese", "Myanmar"}) {
        EXPECT_EQ(sent.text.find(name), std::string::npos) << sent.kind << " names " << name << ":\n" << sent.text;
      }
      expect_no_template_text(sent);
      // The writer's own rule goes with the model wherever the Style Bible does.
      if (sent.kind != "world extraction" && sent.kind != "world fill") {
        EXPECT_NE(sent.text.find("Keep the harbour smell in every scene."), std::string::npos) << sent.kind;
      }
    }
  }
  const std::vector<SentPrompt> sent = sent_prompts("German", kFantasyWorkspace);
  for (std::size_t i : {0u, 1u, 2u}) {
    EXPECT_NE(sent[i].text.find("Do not echo long spans of English source in German output."), std::string::npos)
        << sent[i].kind;
  }
  EXPECT_NE(sent[3].text.find("focus on source meaning, German register"), std::string::npos);
}

TEST(ProjectLanguagePrompts, ABurmeseProjectKeepsItsBurmeseRules) {
  const std::vector<SentPrompt> sent = sent_prompts("Burmese", kFantasyWorkspace);
  for (const SentPrompt& prompt : sent) expect_no_template_text(prompt);
  for (std::size_t i : {0u, 1u, 2u}) {
    EXPECT_NE(sent[i].text.find("Do not echo long spans of English source in Burmese output."), std::string::npos)
        << sent[i].kind;
  }
  EXPECT_NE(sent[3].text.find("focus on source meaning, Burmese register"), std::string::npos);
}

TEST(ProjectLanguagePrompts, ANewProjectsDefaultRulesNameItsLanguages) {
  for (const auto& [target, rule] : {std::pair{"German", "Do not echo long spans of English source in German output."},
                                     std::pair{"Burmese", "Do not echo long spans of English source in Burmese output."}}) {
    projects::SaveProjectInput input;
    input.name = "The Tide";
    input.from = "English";
    input.to = target;
    for (const projects::ProjectDocument& document : projects::new_project_documents(input, "project-1", "1")) {
      if (document.file_name != "style-bible.json") continue;
      EXPECT_EQ(Json::parse(document.text)["doNotRules"][2], rule);
    }
  }
}

}  // namespace project_language_prompts_test
}  // namespace talmosk::project_read_tools
