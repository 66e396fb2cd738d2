// What the chat panel offers the person: the consult templates, the skill
// catalogue of the "/" menu and the side rail, and the project files the "@"
// menu can attach.
//
// The skill catalogue is the data file data/skill-catalog.json, compiled in
// and read once: one consult skill per consult template (its slug, category
// and description; its label is the template's), the six action skills, and
// the category of each consult template. The templates themselves are the
// consult compiler's embedded table, never a second copy.
//
// The three worker methods run in the back-end worker process and answer
// {"templates": [...]} or {"entries": [...]}. `query` matches without regard
// to case (blank matches everything); `limit` 0 answers no entry, a null or
// negative limit none is dropped. Safe from any thread.
#pragma once

#include <string>
#include <vector>

#include "backend_worker/worker_server.hpp"
#include "core/json.hpp"
#include "core/result.hpp"

namespace talmosk::chat {

struct TemplateCategoryRow {
  std::string template_id;
  std::string category;
};

struct ConsultSkillRow {
  std::string template_id;
  std::string slug;
  std::string category;
  std::string description;
};

struct ActionSkillRow {
  std::string action_tool;
  std::string slug;
  std::string label;
  std::string category;
  std::string description;
};

struct SkillCatalogDocument {
  std::vector<std::string> categories;  // the menu's group order
  std::vector<TemplateCategoryRow> template_categories;
  std::vector<ConsultSkillRow> consult_skills;
  std::vector<ActionSkillRow> action_skills;
};

// The embedded skill-catalog.json, read on first use; a document that does
// not read stops the process (a build fault, never the user's input).
const SkillCatalogDocument& skill_catalog_document();

}  // namespace talmosk::chat

namespace talmosk::chat::worker {

// {"templates": [{id, label, category, prompt, requiresChapterAttach}]} in
// the table's order, whatever the project type.
core::Result<core::Json> chat_list_consult_templates(backend_worker::MethodCall& call, const core::Json& payload);

// {"entries": [{id, slug, label, description, category, kind, consultTemplateId,
// actionTool}]} in the menu's category order.
core::Result<core::Json> chat_list_skill_catalog(backend_worker::MethodCall& call, const core::Json& payload);

// {"entries": [{id, group, label, detail, chapterId, disabled}]}: the chapters
// of `files.projectPath` in book order, then the filled Style Bible sections,
// then the World Bible entries. A document that cannot be read contributes
// nothing; a project path that is not an existing absolute folder is an error.
core::Result<core::Json> chat_list_file_catalog(backend_worker::MethodCall& call, const core::Json& payload);

}  // namespace talmosk::chat::worker
